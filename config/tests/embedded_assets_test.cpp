// The embedded file table of the release context against the web user interface's build output.
#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/app_context.h"
#include "tests/support/files.h"

namespace velmari::config {
namespace {

namespace fs = std::filesystem;

using velmari::testing::read_file;

// Checks the embedded table against the folder it was built from, in both directions, so a missing
// file fails as surely as a leftover one. That test needs VELMARI_WEBUI_DIST to name this folder;
// the others work from the generated context alone. They cover the document's asset references,
// damaged entries, lookup with MIME types, and script hashes.
TEST(EmbeddedAssetsTest, TableMatchesTheBuiltWebUi) {
  const char* dist = std::getenv("VELMARI_WEBUI_DIST");
  ASSERT_NE(dist, nullptr);
  AppContext c = generate_context();

  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // generic_string gives forward slashes on every platform, and the added "/" turns the relative
    // name into a request path. Collecting into a set makes the directory's listing order
    // irrelevant.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const EmbeddedFile& f : c.assets.files()) embedded.insert(f.path);
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.count("/index.html"));
  EXPECT_TRUE(embedded.count("/compat.js"));

  for (const EmbeddedFile& f : c.assets.files()) {
    auto bytes = decompress(f);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The leading "/" has to go: joining an absolute path to dist would discard dist.
    EXPECT_EQ(*bytes, read_file(fs::path(dist) / f.path.substr(1))) << f.path;
    EXPECT_EQ(bytes->size(), f.served_size) << f.path;
  }
}

TEST(EmbeddedAssetsTest, DocumentNamesOnlyEmbeddedAssets) {
  AppContext c = generate_context();
  const EmbeddedFile* index = c.assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  std::string html = *decompress(*index);
  // Every "/assets/..." the document refers to must be in the table, or the page breaks.
  size_t pos = 0;
  int refs = 0;
  // pos stands on the opening quote, so the path runs from pos + 1 up to the closing one. For
  // "/assets/a.js" in quotes with pos 0, end is 13 and the length is 12.
  while ((pos = html.find("\"/assets/", pos)) != std::string::npos) {
    size_t end = html.find('"', pos + 1);
    std::string path = html.substr(pos + 1, end - pos - 1);
    EXPECT_NE(c.assets.find(path), nullptr) << path;
    ++refs;
    pos = end;
  }
  // Without this, a document in which the search found nothing would pass with no path checked.
  EXPECT_GE(refs, 1);
}

TEST(EmbeddedAssetsTest, DamagedEntriesFailToDecompress) {
  AppContext c = generate_context();
  const EmbeddedFile* index = c.assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  struct Case {
    const char* name;
    EmbeddedFile file;
  };
  // Each case fails differently: half a stream is incomplete, a recorded length one too high
  // decodes but fails the size comparison, and one too low leaves the decoder a byte short of
  // room.
  const Case cases[] = {
      {"truncated stream", {"/index.html", index->brotli.first(index->brotli.size() / 2), index->served_size}},
      {"shorter than recorded", {"/index.html", index->brotli, index->served_size + 1}},
      {"longer than recorded", {"/index.html", index->brotli, index->served_size - 1}},
  };
  for (const Case& cs : cases) {
    EXPECT_FALSE(decompress(cs.file).has_value()) << cs.name;
  }
}

TEST(EmbeddedAssetsTest, LookupAndTypes) {
  AppContext c = generate_context();
  EXPECT_EQ(c.assets.find("/nope.js"), nullptr);
  // Lookup takes the path exactly as given, so a name without its leading slash is not found.
  EXPECT_EQ(c.assets.find("index.html"), nullptr);
  struct Case {
    const char* path;
    const char* mime;
  };
  // Includes an extension in capitals and a dot that belongs to a folder, which must not count as
  // an extension.
  const Case cases[] = {
      {"/index.html", "text/html"},     {"/assets/a-B.js", "text/javascript"},
      {"/assets/x.CSS", "text/css"},    {"/assets/f.woff2", "font/woff2"},
      {"/assets.d/noext", "application/octet-stream"}, {"/logo.svg", "image/svg+xml"},
  };
  for (const Case& cs : cases) EXPECT_EQ(mime_type_for(cs.path), cs.mime) << cs.path;
}

TEST(EmbeddedAssetsTest, ScriptHashesAreGlobalThenPerDocument) {
  AppContext c = generate_context();
  ASSERT_EQ(c.assets.global_script_hashes().size(), 2u);
  for (const std::string& h : c.assets.global_script_hashes()) {
    // 8 characters of "'sha256-", 44 of Base64 for a 32-byte digest and the closing quote make 53.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u) << h;
    EXPECT_EQ(h.back(), '\'');
  }
  // Equality means the document has no hashes of its own; adding some would append them after the
  // global ones and fail here.
  EXPECT_EQ(c.assets.script_hashes_for("/index.html"), c.assets.global_script_hashes());
}

}  // namespace
}  // namespace velmari::config
