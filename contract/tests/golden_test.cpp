// The golden table (golden/drafts.json): input, then the canonical output or the exact failure
// text. The same file feeds the contract package's test, which reads the native outputs back.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "contract/conform.h"
#include "contract/tests/golden.h"

namespace velmari::contract {
namespace {

using testing::load_golden;

ReadResult<Json> conform_as(const std::string& type, const Json& v) {
  if (type == "Draft") return conform_draft(v);
  if (type == "DraftRecord") return conform_draft_record(v);
  return Err(std::string("unknown type in golden table: ") + type);
}

TEST(GoldenDrafts, EveryRow) {
  Json doc = load_golden("drafts.json");
  ASSERT_TRUE(doc.contains("rows"));
  for (const auto& row : doc["rows"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    const Json input = row["input"];
    auto got = conform_as(row["type"], input);
    EXPECT_EQ(input, row["input"]) << "conform changed its input";
    if (row.contains("error")) {
      ASSERT_FALSE(got.has_value()) << "accepted: " << write_canonical(*got);
      EXPECT_EQ(got.error(), row["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(write_canonical(*got), write_canonical(row["output"]));
    // Conforming is idempotent: what the step writes reads back to itself.
    auto again = conform_as(row["type"], *got);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(write_canonical(*again), write_canonical(*got));
    // The written text parses back to the same value.
    auto reparsed = parse_json(write_canonical(*got));
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(write_canonical(*reparsed), write_canonical(*got));
  }
}

}  // namespace
}  // namespace velmari::contract
