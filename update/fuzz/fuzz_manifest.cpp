// libFuzzer target: a release manifest body read against the running version, and the version
// reader on the same text. Reading answers no update, an update strictly newer than the running
// version with its address and signature, or a failure; it never crashes or throws.
#include <cstdio>
#include <cstdlib>

#include "update/manifest.h"

using namespace velmari::update;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Version current = *parse_version("0.2.14");
  for (const Platform& platform :
       {Platform{"linux", "x86_64", "folder"}, Platform{"linux", "aarch64", ""}}) {
    auto read = read_manifest(text, current, platform);
    if (!read || !*read) continue;
    const UpdateRecord& record = **read;
    auto offered = parse_version(record.version);
    if (!offered) {
      // The manifest may write leading "v" characters before the version.
      std::string_view v = record.version;
      while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
      offered = parse_version(v);
    }
    if (!offered) fail("an update was offered under a version that does not read");
    if (compare_versions(*offered, current) <= 0) fail("an update not newer than the running version");
  }
  if (auto version = parse_version(text)) {
    if (compare_versions(*version, *version) != 0) fail("a version ranks apart from itself");
    auto again = parse_version(version->text());
    if (!again || compare_versions(*again, *version) != 0) fail("a version's text reads as another");
  }
  return 0;
}
