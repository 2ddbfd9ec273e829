/*
 * Reads JSON text, writes it back in one canonical spelling and checks both directions. Text goes
 * through parse_json or parse_json_unique_names; the value then goes to write_canonical, or the
 * error is compared by its wording and position. Accepted table rows and the UUID texts are also
 * parsed with simdjson, which holds the functions in `written` to the answers of the contract's
 * own reader and writer. The tests share no state, and their tables name the failing row through
 * SCOPED_TRACE.
 */
#include "contract/json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "contract/reading.h"
#include "contract/written_form.h"

#include <gtest/gtest.h>

namespace velmari::contract {
namespace {

// A row with canonical set must be accepted and written exactly so. With canonical null it must be
// refused; if error is null as well, as for the empty text, the test asks only that the message
// carries a position.
struct ParseCase {
  const char* name;
  const char* text;
  const char* canonical;  // nullptr: refused
  const char* error;      // the full error text when refused
  bool unique_names = false;  // read by parse_json_unique_names
};

// Lines and columns in the expected errors count from 1. In {"p":{"m":1,"n":2,"m":3}} the second
// "m" opens at character 19, so a repeated name is reported at its own opening quote, not at its
// first use.
TEST(JsonReaderAndCanonicalWriter, Table) {
  const ParseCase cases[] = {
      {"keys_sorted_at_every_level", R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})",
       R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})", nullptr},
      {"keys_in_byte_order_not_locale", R"({"a":1,"B":2,"_":3,"é":4})", R"({"B":2,"_":3,"a":1,"é":4})", nullptr},
      {"white_space_dropped", " [ 1 , 2 ] \n", "[1,2]", nullptr},
      {"many_keys_sorted", R"({"k17":17,"k19":19,"k10":10,"k14":14,"k05":5,"k18":18,"k16":16,"k11":11,"k04":4,"k08":8,"k06":6,"k00":0,"k13":13,"k01":1,"k02":2,"k15":15,"k12":12,"k03":3,"k09":9,"k07":7})",
       R"({"k00":0,"k01":1,"k02":2,"k03":3,"k04":4,"k05":5,"k06":6,"k07":7,"k08":8,"k09":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":19})", nullptr},
      {"repeated_key_keeps_last", R"({"a":1,"a":2})", R"({"a":2})", nullptr},
      {"whole_float_gets_point", "[60.0, 6e1, 12.5, -0.0, 0.1]", "[60.0,60.0,12.5,-0.0,0.1]", nullptr},
      {"large_and_small_floats", "[1e20, 1.5e300, 1e-7, 0.001234, 1e16, 1e15]",
       "[1e20,1.5e300,1e-7,0.001234,1e16,1000000000000000.0]", nullptr},
      {"integers_stay_integers", "[18446744073709551615, -9223372036854775808, 0]",
       "[18446744073709551615,-9223372036854775808,0]", nullptr},
      {"escapes_only_required", R"(["\/ é \u00e9 \ud83d\ude00", "\u0001\u001f\b\f\n\r\t\"\\", "\u2028\u007f"])",
       "[\"/ é é 😀\",\"\\u0001\\u001f\\b\\f\\n\\r\\t\\\"\\\\\",\"\u2028\x7f\"]", nullptr},
      {"escapes_between_plain_runs", R"(["\nab\tcd\"", "x\u0000y", "\\", "plain"])",
       "[\"\\nab\\tcd\\\"\",\"x\\u0000y\",\"\\\\\",\"plain\"]", nullptr},
      {"overflowing_number_refused", "{\"a\":\n  1e400}", nullptr, "number out of range at line 2 column 3"},
      {"negative_overflow_refused", "[-1e400]", nullptr, "number out of range at line 1 column 2"},
      {"syntax_error_has_position", "{\"a\":1,\n\"b\" 2}", nullptr, nullptr},
      {"trailing_garbage", "[1] x", nullptr, nullptr},
      {"empty_text", "", nullptr, nullptr},
      // A member name given twice in one object, read by the reader that refuses it.
      {"unique_distinct_names", R"({"b":1,"a":{"b":2}})", R"({"a":{"b":2},"b":1})", nullptr, true},
      {"unique_same_name_in_sibling_objects", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])", nullptr, true},
      {"unique_same_name_after_a_nested_object_closed", R"({"x":{"a":1},"y":{"a":2,"b":{"a":3}}})",
       R"({"x":{"a":1},"y":{"a":2,"b":{"a":3}}})", nullptr, true},
      {"unique_a_name_as_a_string_value_is_no_name", R"({"a":"a","b":["a"]})", R"({"a":"a","b":["a"]})",
       nullptr, true},
      {"unique_top_level_twice", "{\"a\":1,\n \"a\":2}", nullptr, "repeated member name at line 2 column 2",
       true},
      {"unique_nested_twice", R"({"p":{"m":1,"n":2,"m":3}})", nullptr,
       "repeated member name at line 1 column 19", true},
      {"unique_twice_after_escapes", R"({"\"a":1, "b\\":2, "b\\" : 3})", nullptr,
       "repeated member name at line 1 column 20", true},
      {"unique_other_rules_hold", "{\"a\":1e400}", nullptr, "number out of range at line 1 column 6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The readers differ on a repeated name: parse_json keeps the last value, while
    // parse_json_unique_names refuses the text.
    auto r = c.unique_names ? parse_json_unique_names(c.text) : parse_json(c.text);
    if (c.canonical != nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(write_canonical(*r), c.canonical);
      // The writer over simdjson's parsed values gives the same text (for objects without
      // repeated keys, which it is not made for).
      if (std::string_view(c.name) != "repeated_key_keeps_last") {
        // The parser owns the memory that the element points into, so it has to outlive value.
        simdjson::dom::parser parser;
        simdjson::dom::element value;
        ASSERT_EQ(parser.parse(c.text, std::strlen(c.text)).get(value), simdjson::SUCCESS);
        // The writer must append: starting from "x" shows that text already in the string is kept.
        std::string text = "x";
        written::append_canonical(value, text);
        EXPECT_EQ(text, std::string("x") + c.canonical);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      if (c.error != nullptr) {
        EXPECT_EQ(r.error().to_string(), c.error);
      }
      EXPECT_NE(r.error().to_string().find(" at line "), std::string::npos);
    }
  }
}

TEST(JsonReaderAndCanonicalWriter, SyntaxErrorNamesLineAndColumn) {
  auto r = parse_json("{\"a\":1,\n\"b\" 2}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 5u);
}

TEST(JsonReaderAndCanonicalWriter, NestingIsBounded) {
  // 128 open brackets are the deepest nesting accepted; one level more is refused below.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  ASSERT_TRUE(parse_json(ok).has_value());
  EXPECT_EQ(write_canonical(*parse_json(ok)), ok);
  // Deep enough to overflow the stack of any recursive walk, were it accepted.
  std::string deep = "{\"a\":\"[[\",\"b\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  auto r = parse_json(deep);
  ASSERT_FALSE(r.has_value());
  // The text before the long run of brackets is 14 characters, so column 142 is the 128th bracket
  // of the run. The enclosing object already counts as one level, which makes that bracket level
  // 129. The two brackets inside the string "[[" do not count; if they did, the error would come
  // at column 140.
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 142");
  EXPECT_EQ(parse_json_unique_names(deep).error().to_string(),
            "recursion limit exceeded at line 1 column 142");
}

TEST(JsonReaderAndCanonicalWriter, NonFiniteNeverReachesTheText) {
  // Built directly, because the reader refuses numbers such as 1e400 and so cannot deliver an
  // infinity.
  Json v = {{"nan", std::numeric_limits<double>::quiet_NaN()},
            {"inf", std::numeric_limits<double>::infinity()},
            {"ninf", -std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(write_canonical(v), R"({"inf":null,"nan":null,"ninf":null})");
}

TEST(JsonReaderAndCanonicalWriter, EveryWrittenDoubleReadsBack) {
  // The list holds the smallest and largest positive finite doubles. 9007199254740993 is 2^53 + 1,
  // which no double can hold, so the value tested is already the rounded 9007199254740992.
  const double values[] = {60.0, 0.1, 1.0 / 3, 5e-324, 1.7976931348623157e308, 123456789.125,
                           1e21, 1e-5, 1e-4, 9007199254740993.0, -2.5e-8};
  for (double v : values) {
    std::string text = format_double(v);
    auto r = parse_json(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->get<double>(), v) << text;
    // Without a point or an exponent, 60.0 would be written as 60 and read back as an integer.
    EXPECT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
  }
}

TEST(JsonReaderAndCanonicalWriter, MessageFormOfDoubles) {
  EXPECT_EQ(format_double_for_message(1.0), "1.0");
  // 2^64 is written with its shortest digits that read back, 18446744073709552, and then zeros up
  // to the point. This form uses no exponent: 1e-7 becomes 0.0000001 here, while the canonical
  // writer keeps 1e-7.
  EXPECT_EQ(format_double_for_message(18446744073709551616.0), "18446744073709552000.0");
  EXPECT_EQ(format_double_for_message(1e-7), "0.0000001");
  EXPECT_EQ(format_double_for_message(-12.5), "-12.5");
}

// The written form of a UUID is what the reader and writer give back unchanged; the check
// decides it without reading, so it must agree with reading and writing for every form.
TEST(WrittenForm, UuidAgreesWithReadingAndWriting) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"lower_case", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70"},
      {"upper_case", "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70"},
      {"one_capital", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f7A"},
      {"thirty_two_digits", "6f1c2b9e0d3a4c5e9f7a2b3c4d5e6f70"},
      {"braces", "{6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70}"},
      {"urn", "urn:uuid:6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70"},
      {"hyphen_moved", "6f1c2b9e0-d3a-4c5e-9f7a-2b3c4d5e6f70"},
      {"not_hex", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f7g"},
      {"hyphen_for_digit", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f7-"},
      {"six_groups", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c-d5e6f70"},
      {"too_short", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = parse_uuid(c.text);
    // The table has no expected column; the answer is worked out here. Upper-case digits are read
    // but written in lower case, so that text does not survive the round trip and written::uuid
    // must say no.
    const bool round_trip = id && id->to_string() == c.text;
    const std::string json = std::string("\"") + c.text + "\"";
    simdjson::dom::parser parser;
    simdjson::dom::element value;
    ASSERT_EQ(parser.parse(json).get(value), simdjson::SUCCESS);
    EXPECT_EQ(written::uuid(value), round_trip);
  }
}

// Text bounds count code points; the byte count settles most of them without counting.
TEST(WrittenForm, TextBoundsCountCodePoints) {
  const std::string e = "\xC3\xA4";          // ä: 2 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const struct {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> min, max;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"ascii_at_max", "abc", std::nullopt, 3, nullptr},
      {"ascii_over_max", "abcd", std::nullopt, 3, "longer than 3 characters"},
      {"two_byte_at_max_beyond_it_in_bytes", e + e + e, std::nullopt, 3, nullptr},
      {"two_byte_over_max", e + e + e + e, std::nullopt, 3, "longer than 3 characters"},
      {"four_byte_at_min", smile + smile + smile, 3, std::nullopt, nullptr},
      {"four_byte_under_min_with_enough_bytes", smile + smile, 3, std::nullopt,
       "shorter than 3 characters"},
      {"two_byte_under_min", e + e, 3, std::nullopt, "shorter than 3 characters"},
      {"mixed_within_both", "a" + e + smile, 3, 3, nullptr},
  };
  // Both bounds are inclusive. Three two-byte letters are 6 bytes but 3 characters, so a maximum
  // of 3 takes them although the byte count is beyond it. Two four-byte characters are 8 bytes but
  // 2 characters, so a minimum of 3 refuses them although there are bytes enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_text(c.text, c.min, c.max, nullptr);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
    // The yes-or-no form must agree with check_text, which also gives the reason.
    EXPECT_EQ(written::text_value(c.text, c.min, c.max, nullptr), c.error == nullptr);
  }
}

}  // namespace
}  // namespace velmari::contract
