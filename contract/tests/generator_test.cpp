// The generator refuses what it does not understand, so a changed document cannot silently
// produce wrong types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using velmari::testing::CommandRun;

// Runs the generator on the given text in a temporary directory that stays in scope until the
// command has returned. Standard error is joined to standard output, so a refusal can be found in
// the output whichever stream it was printed to.
CommandRun generate(const std::string& document) {
  const velmari::testing::TempDir dir("velmari-gen");
  velmari::testing::write_file(dir / "contract.json", document);
  const auto script = velmari::testing::source_path("contract/gen/generate.py");
  const auto native = velmari::testing::source_path("contract/contract-native.json");
  return velmari::testing::run_command("python3 " + script.string() + " " + (dir / "contract.json").string() +
                                       " " + native.string() + " " + (dir / "out").string() + " 2>&1");
}

std::string committed_document() {
  return velmari::testing::read_file(velmari::testing::source_path("contract/contract.json"));
}

// The counterpart of the refusals below: the unedited document passes through the same call, so a
// failure there comes from the edit.
TEST(Generator, AcceptsTheCommittedDocument) {
  CommandRun r = generate(committed_document());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Generator, RefusesUnknownKeywords) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"unknown_keyword", "\"minLength\": 1,\n", "\"minLength\": 1,\n\"uniqueItems\": true,\n", "unknown schema keyword 'uniqueItems'"},
      {"unknown_format", "\"format\": \"uri\"", "\"format\": \"hostname\"", "unknown format 'hostname'"},
      {"open_object", "\"additionalProperties\": false", "\"additionalProperties\": true", "objects must be closed"},
  };
  const std::string doc = committed_document();
  for (const auto& c : cases) {
    std::string changed = doc;
    // Only the first occurrence is changed; one bad spot has to be enough for a refusal.
    auto at = changed.find(c.from);
    // replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, std::strlen(c.from), c.to);
    CommandRun r = generate(changed);
    EXPECT_NE(r.status, 0) << c.name;
    // A non-zero status alone could also mean that the script never ran, so the message must match
    // too.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
  }
}

}  // namespace
