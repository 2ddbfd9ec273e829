/*
 * Reads UUIDs in their accepted spellings and checks that they are written in one form, lower case
 * with hyphens. Texts that are no UUID must be refused with an exact reason, which names the first
 * problem found and where it is.
 */
#include "contract/uuid.h"

#include <gtest/gtest.h>

namespace velmari::contract {
namespace {

TEST(Uuid, AcceptedFormsAllWriteTheSame) {
  const char* expected = "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";
  const char* forms[] = {
      "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70", "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70",
      "6f1c2b9e0d3a4c5e9f7a2b3c4d5e6f70",     "{6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70}",
      "urn:uuid:6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70",
  };
  for (const char* f : forms) {
    auto u = parse_uuid(f);
    ASSERT_TRUE(u.has_value()) << f << ": " << u.error();
    EXPECT_EQ(u->to_string(), expected) << f;
  }
  // Any version and variant digit: the reader is not the contract's pattern.
  EXPECT_TRUE(parse_uuid("6f1c2b9e-0d3a-dc5e-0f7a-2b3c4d5e6f70").has_value());
}

// Character positions count from 1 and groups from 0. In bad_character, 24 characters come before
// the last group and 10 good digits follow, so x is at 35; the g after it is not reported. In
// too_many_groups the fifth group is also too short, but the count of groups is what gets
// reported. A hyphen at the end opens an empty last group, hence "found 0".
TEST(Uuid, RefusedWithReason) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  } cases[] = {
      {"bad_character", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6fxg", "invalid character: found `x` at 35"},
      {"empty", "", "invalid length: found 0"},
      {"short_simple", "6f1c2b9e0d3a", "invalid length: found 12"},
      {"too_many_groups", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c-4d5e6f70", "invalid group count: expected 5, found 6"},
      {"group_length", "6f1c2b9e0-d3a-4c5e-9f7a-2b3c4d5e6f70", "invalid group length in group 0: expected 8, found 9"},
      {"last_group_short", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f7", "invalid group length in group 4: expected 12, found 11"},
      {"middle_group_empty", "6f1c2b9e-0d3a--9f7a4c5e-2b3c4d5e6f70", "invalid group length in group 2: expected 4, found 0"},
      {"trailing_hyphen", "6f1c2b9e-0d3a-4c5e-9f7a-", "invalid group length in group 4: expected 12, found 0"},
      {"braces_only_around_hyphenated", "{6f1c2b9e0d3a4c5e9f7a2b3c4d5e6f70}", "invalid character: found `{` at 1"},
  };
  for (const auto& c : cases) {
    auto u = parse_uuid(c.text);
    ASSERT_FALSE(u.has_value()) << c.name;
    EXPECT_EQ(u.error(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace velmari::contract
