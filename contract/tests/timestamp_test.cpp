/*
 * Reads timestamps and dates from text and checks how they are written back, compared and refused.
 * A timestamp is turned into an instant in UTC, so the offset it was read with is lost on writing
 * and two spellings of one instant compare equal. Refusals are held to their exact wording, which
 * tells a field out of range from a date that does not exist.
 */
#include "contract/timestamp.h"

#include <gtest/gtest.h>

namespace velmari::contract {
namespace {

// The fraction is written with no digits, three, six or nine, whichever is the shortest that loses
// nothing: .5 becomes .500 and .1234567 becomes .123456700. Digits after the ninth are cut, not
// rounded: .1234567899 gives .123456789. An offset can move the date: 00:30 at +05:30 on 1 March
// 2024 is 19:00 on 29 February.
TEST(Timestamp, ReadAndWrittenInUtc) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  } cases[] = {
      {"offset_to_utc", "2024-03-01T10:00:00+01:00", "2024-03-01T09:00:00Z"},
      {"space_and_no_colon", "2024-03-01 10:00:00+0100", "2024-03-01T09:00:00Z"},
      {"lower_case_t_z", "2024-03-01t09:00:00z", "2024-03-01T09:00:00Z"},
      {"utc_word_any_case", "2024-03-01T09:00:00uTc", "2024-03-01T09:00:00Z"},
      {"half_second_three_digits", "2024-03-01T09:00:00.5Z", "2024-03-01T09:00:00.500Z"},
      {"zero_fraction_left_out", "2024-03-01T09:00:00.000Z", "2024-03-01T09:00:00Z"},
      {"seven_digits_written_nine", "2024-03-01T09:00:00.1234567Z", "2024-03-01T09:00:00.123456700Z"},
      {"micro_written_six", "2024-03-01T09:00:00.000001Z", "2024-03-01T09:00:00.000001Z"},
      {"digits_after_ninth_ignored", "2024-03-01T09:00:00.1234567899Z", "2024-03-01T09:00:00.123456789Z"},
      {"day_change_backwards", "2024-03-01T00:30:00+05:30", "2024-02-29T19:00:00Z"},
      {"negative_offset", "1969-12-31T23:00:00-01:00", "1970-01-01T00:00:00Z"},
      {"first_writable", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"last_writable", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"leap_day", "2028-02-29T10:00:00Z", "2028-02-29T10:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_timestamp(c.text);
    // The streamed error is evaluated only when the assertion fails, so error() is not called on a
    // timestamp that was read.
    ASSERT_TRUE(t.has_value()) << c.name << ": " << t.error();
    EXPECT_EQ(t->to_string(), c.written) << c.name;
  }
}

// Hour 24 and month 13 are out of range by themselves. In 2026-02-29 each field is in range and
// only the combination is impossible, which has its own message. A text that stops early is also
// told apart from one with a wrong character.
TEST(Timestamp, Refused) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      // The UTC form would fall outside 0000-9999 and could not be written back readably.
      {"utc_before_year_0", "0000-01-01T00:30:00+01:00", "input is out of range"},
      {"utc_after_year_9999", "9999-12-31T23:30:00-01:00", "input is out of range"},
      {"no_seconds", "2024-03-01T10:00Z", "input contains invalid characters"},
      {"no_offset", "2024-03-01T10:00:00", "premature end of input"},
      {"trailing", "2024-03-01T10:00:00Zx", "trailing input"},
      {"hour_24", "2024-03-01T24:00:00Z", "input is out of range"},
      {"month_13", "2024-13-01T10:00:00Z", "input is out of range"},
      {"feb_29_non_leap", "2026-02-29T10:00:00Z", "no possible date and time matching input"},
      {"letters", "yesterday", "input contains invalid characters"},
      {"empty_fraction", "2024-03-01T10:00:00.Z", "input contains invalid characters"},
      {"offset_hours_24", "2024-03-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = parse_timestamp(c.text);
    ASSERT_FALSE(t.has_value()) << c.name << " gave " << t->to_string();
    EXPECT_EQ(t.error(), c.error) << c.name;
  }
}

TEST(Timestamp, ComparedAsInstantsToTheNanosecond) {
  auto a = parse_timestamp("2024-03-01T10:00:00.000000001+01:00");
  auto b = parse_timestamp("2024-03-01T09:00:00.000000001Z");
  auto c = parse_timestamp("2024-03-01T09:00:00.000000002Z");
  ASSERT_TRUE(a && b && c);
  // 10:00 at +01:00 and 09:00 in UTC are the same instant, so a equals b; c is later by a single
  // nanosecond.
  EXPECT_EQ(*a, *b);
  EXPECT_LT(*b, *c);
  // Midnight of 1 January 10000 is the first second past the last writable timestamp, so from_unix
  // keeps the same limit as the reader.
  EXPECT_FALSE(Timestamp::from_unix(days_from_civil(10000, 1, 1) * 86400, 0).has_value());
}

TEST(Date, ReadAndWritten) {
  EXPECT_EQ(parse_date("2024-02-29")->to_string(), "2024-02-29");
  EXPECT_EQ(parse_date("2023-02-29").error(), "no possible date and time matching input");
  EXPECT_EQ(parse_date("2023-1-01").error(), "input contains invalid characters");
  EXPECT_EQ(parse_date("2023-01-01T").error(), "trailing input");
  EXPECT_EQ(parse_date("2023-00-01").error(), "input is out of range");
}

}  // namespace
}  // namespace velmari::contract
