// The written-text checks (is_written_text, is_written_member_text), which take a stored text in
// one pass without parsing it, held to the two definitions they stand in for: the written-form
// check over simdjson's parsed value together with the canonical-text match (they must agree
// exactly), and the contract's reader and canonical writer (whatever the check takes, reading and
// conforming gives back byte for byte). Over the golden drafts, a draft that has every member,
// and many mutations of each.
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/conform.h"
#include "contract/contract_written.h"
#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/tests/golden.h"

namespace velmari::contract {
namespace {

using testing::load_golden;

// A draft with every member the contract knows, texts that need escapes and non-ASCII letters.
const char* const kFullDraft = R"({"channelIds":["11111111-1111-4111-8111-111111111111","22222222-2222-4222-8222-222222222222"],"createdAt":"2024-03-01T09:00:00.250Z","firstComment":{"channelIds":["11111111-1111-4111-8111-111111111111"],"delayMinutes":5.0,"text":"Erster \"Kommentar\"\n\\ mit Tab\t und \u0001"},"id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","logo":true,"media":[{"aiGenerated":false,"altText":"Ein Bild","contentCredentials":"kept","facts":{"heightPx":1080,"kind":"image","mimeType":"image/jpeg","sizeBytes":123456,"widthPx":1920},"fileName":"bild.jpg","id":"33333333-3333-4333-8333-333333333333","title":"Titel"}],"origin":{"app":"Claude","kind":"assistant"},"sendTime":{"at":"2024-03-02T10:30:00Z","timeZone":"Europe/Berlin"},"text":"Hallo Wélt 😀 – zweite Zeile\nund \"Zitat\"","updatedAt":"2024-03-01T09:05:00.000001Z","variants":[{"channelId":"11111111-1111-4111-8111-111111111111","collaborators":["sommer","a.b_c"],"media":[{"facts":{"durationSec":12.5,"heightPx":720,"kind":"video","mimeType":"video/mp4","sizeBytes":99,"widthPx":1280},"fileName":"film.mp4","id":"55555555-5555-4555-8555-555555555555"},{"facts":{"kind":"document","mimeType":"application/pdf","sizeBytes":7},"fileName":"doc.pdf","id":"66666666-6666-4666-8666-666666666666"}],"poll":{"duration":"THREE_DAYS","options":["Ja","Nein"],"question":"Gut?"},"reshares":[{"channelId":"22222222-2222-4222-8222-222222222222","delayMinutes":60.0},{"channelId":"11111111-1111-4111-8111-111111111111","delayMinutes":0.0}],"text":"Variante","trialReel":false}]})";

// Three answers to the same question about one member's text. The parser and the scratch strings
// are kept for many thousands of calls instead of being made anew; each check has a scratch string
// of its own.
struct Checks {
  simdjson::dom::parser parser;
  std::string scratch, scratch2;

  bool text_check(std::string_view key, const std::string& text) {
    return is_written_member_text<DraftRecord>(key, text, scratch);
  }
  // Two conditions are needed because parsing drops the spelling: "[ ]" and "[]" give the same
  // empty list, and only the comparison with the canonical text tells them apart. Text that
  // simdjson cannot parse counts as refused.
  bool parsed_check(std::string_view key, const std::string& text) {
    // The element points into the parser and is overwritten by the next parse, so it must not be
    // kept after this call.
    simdjson::dom::element value;
    if (parser.parse(text).get(value) != simdjson::SUCCESS) return false;
    return is_written_member<DraftRecord>(key, value) &&
           written::is_canonical_text(value, text, scratch2);
  }
  // The reader and conform step of a whole record give the member's text back unchanged.
  static bool conforms_unchanged(std::string_view key, const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed) return false;
    // conform_draft_record takes a whole record, so the member that is not under test gets a value
    // known to be good: the full draft or an empty list. A failure then comes from the member
    // under test, and only that member is compared.
    Json record = Json::object();
    record["draft"] = key == "draft" ? *parsed : *parse_json(kFullDraft);
    record["postIds"] = key == "postIds" ? *parsed : Json::array();
    auto conformed = conform_draft_record(record);
    return conformed && write_canonical((*conformed)[std::string(key)]) == text;
  }
};

// Pieces a mutation puts in: escapes the canonical writer does and does not write, other number
// forms, white space, bytes that are not UTF-8, members that repeat or are unknown.
const char* const kPieces[] = {
    "\\u0041", "\\/",    "\\u001f", "\\u001F", "\\n",  "\\u000a", "\\u0000", "\\\"", "\\\\",
    "\\ud83d\\ude00",    " ",       ",",       "\"",   "null",    "1.0",     "-0.0", "1e2",
    "15",      "60.00",  "0",       "01",      "-1",   "A",       "\xC3\xA4", "\xFF", "\x01",
    "\x7F",    "\xED\xA0\x80",      "\"text\":\"x\",", "\"zz\":1,", "[]",  "{}",     "true",
    "18446744073709551615",         "18446744073709551616",       "1.5e300", "4E",  "T",
    ".000",    ".100",   "Z",       "+01:00",  "-",    "F",       "00:00:60"};

// Makes one change in two thirds of the calls and two or three in the rest. The result may still
// be valid, or even equal to the input, since a byte or digit can be replaced by itself; callers
// must not take a mutant for a refused text.
std::string mutate(std::string text, std::mt19937& rng) {
  const int rounds = rng() % 3 == 0 ? 2 + static_cast<int>(rng() % 2) : 1;
  // The loop also ends when the text has become empty, as the remainder by its size below would
  // divide by zero.
  for (int r = 0; r < rounds && !text.empty(); ++r) {
    // Half of the places are at or next to a structural character, where most checks decide.
    std::size_t at = rng() % text.size();
    if (rng() % 2 == 0) {
      std::vector<std::size_t> marks;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (std::string_view("{}[],:\".-").find(text[i]) != std::string_view::npos) marks.push_back(i);
      if (!marks.empty()) at = marks[rng() % marks.size()] + rng() % 3;
      // A mark near the end plus an offset of up to 2 can lie beyond the text. At the size itself
      // insert still works, while erasing and overwriting test for it.
      if (at > text.size()) at = text.size();
    }
    switch (rng() % 5) {
      case 0:
        if (at < text.size()) text.erase(at, 1 + rng() % 2);
        break;
      case 1:
        // Any byte value may come out, so control characters and broken UTF-8 arise here as well.
        if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
        break;
      case 2: {
        // A digit changed: other numbers, days, hours, hexadecimal digits.
        if (at < text.size() && text[at] >= '0' && text[at] <= '9')
          text[at] = static_cast<char>('0' + rng() % 10);
        else
          text.insert(at, 1, static_cast<char>('0' + rng() % 10));
        break;
      }
      default:
        // Reached for two of the five numbers, so putting in a piece is the most frequent change.
        text.insert(at, kPieces[rng() % std::size(kPieces)]);
    }
  }
  return text;
}

TEST(WrittenForm, TextCheckAgreesWithTheParsedCheckAndTheCanonicalWriter) {
  const Json doc = load_golden();
  ASSERT_TRUE(doc.contains("rows"));
  struct Seed {
    std::string key, text;
  };
  // Three fixed seeds come first; the golden document adds the drafts and post id lists found in
  // its rows.
  std::vector<Seed> seeds = {{"draft", kFullDraft},
                             {"postIds", R"(["11111111-1111-4111-8111-111111111111"])"},
                             {"postIds", "[]"}};
  for (const auto& row : doc["rows"]) {
    for (const char* side : {"input", "output"}) {
      if (!row.contains(side)) continue;
      const Json& v = row[side];
      // In a row of type Draft the side itself is the draft. In other rows the draft and the post
      // ids are looked up as members of the side, and a side without them adds nothing.
      if (row["type"] == "Draft") {
        // Seeds are spelled canonically even where their content is not in the written form, so a
        // golden input may rightly be refused by both checks.
        seeds.push_back({"draft", write_canonical(v)});
      } else if (v.is_object()) {
        for (const char* key : {"draft", "postIds"})
          if (v.contains(key)) seeds.push_back({key, write_canonical(v[key])});
      }
    }
  }

  Checks checks;
  // The full draft must be taken before anything is mutated. Two checks that refused everything
  // would agree on every mutant and prove nothing.
  ASSERT_TRUE(checks.text_check("draft", kFullDraft));
  ASSERT_TRUE(Checks::conforms_unchanged("draft", kFullDraft));
  // A fixed seed, so that a mutant that fails comes up again on the next run.
  std::mt19937 rng(20240301);
  std::size_t taken_seeds = 0, taken_mutants = 0, refused_mutants = 0;
  auto check = [&](const Seed& s, const std::string& text, bool mutant) {
    const bool by_text = checks.text_check(s.key, text);
    const bool by_value = checks.parsed_check(s.key, text);
    EXPECT_EQ(by_text, by_value) << s.key << ": " << text;
    // This holds in one direction only: a text that is taken must come back unchanged, but nothing
    // is asked of the reader for a text that is refused.
    if (by_text) {
      EXPECT_TRUE(Checks::conforms_unchanged(s.key, text)) << s.key << ": " << text;
    }
    if (!mutant) {
      taken_seeds += by_text;
    } else {
      // The conditional gives the counter itself, so the increment goes to one of the two.
      ++(by_text ? taken_mutants : refused_mutants);
    }
  };
  for (const auto& s : seeds) {
    // The trace is cut to 200 characters because a draft can be long; the messages in check print
    // the whole mutant.
    SCOPED_TRACE(s.text.substr(0, 200));
    check(s, s.text, false);
    for (int i = 0; i < 200; ++i) check(s, mutate(s.text, rng), true);
  }
  // The mutations reach both answers, and most golden outputs are in the written form.
  EXPECT_GT(taken_seeds, seeds.size() / 3);
  // With 200 mutants for each seed, this bound and the next need at least 1502 mutants, so eight
  // seeds or more. The three fixed seeds give 600, and the test therefore fails if the golden rows
  // yield too few drafts.
  EXPECT_GT(taken_mutants, 500u);
  EXPECT_GT(refused_mutants, 1000u);
}

// Texts that differ from a written one in a single place the canonical writer decides.
TEST(WrittenForm, TextCheckRefusesEveryOtherSpelling) {
  const std::string ids = R"(["11111111-1111-4111-8111-111111111111"])";
  // The full draft is a raw string, so \t in it is a backslash and a letter, written "\\t" in this
  // table. Some literals are split, as in "\x7F" "ante", because the a would otherwise be read as
  // a further hexadecimal digit. The rows for doubles follow the canonical writer: below 1e16 a
  // whole number ends in .0, from there on it takes an exponent, and 0.0001 is written out while
  // 1e-7 is not.
  const struct {
    const char* name;
    const char* from;  // replaced once in the full draft
    const char* to;
    // The answer that both checks must give for the changed draft.
    bool taken;
  } cases[] = {
      {"unchanged", "\"logo\":true", "\"logo\":true", true},
      {"space_after_colon", "\"logo\":true", "\"logo\": true", false},
      {"keys_out_of_order", R"("heightPx":1080,"kind":"image")", R"("kind":"image","heightPx":1080)", false},
      {"repeated_member", "\"logo\":true", "\"logo\":true,\"logo\":true", false},
      {"unknown_member", "\"logo\":true", "\"logo\":true,\"loho\":true", false},
      {"optional_as_null", "\"logo\":true", "\"logo\":null", false},
      {"whole_double_without_point", "\"delayMinutes\":60.0", "\"delayMinutes\":60", false},
      {"double_with_exponent", "\"delayMinutes\":60.0", "\"delayMinutes\":6e1", false},
      {"interval_not_allowed", "\"delayMinutes\":60.0", "\"delayMinutes\":61.0", false},
      {"negative_zero_interval", "\"delayMinutes\":0.0", "\"delayMinutes\":-0.0", true},
      {"whole_double", "\"durationSec\":12.5", "\"durationSec\":12.0", true},
      {"whole_double_of_sixteen_digits", "\"durationSec\":12.5", "\"durationSec\":1234567890123456.0", true},
      {"whole_double_written_with_exponent", "\"durationSec\":12.5", "\"durationSec\":12345678901234568.0", false},
      {"double_in_exponent_form", "\"durationSec\":12.5", "\"durationSec\":1.2345678901234568e16", true},
      {"double_with_leading_zero", "\"durationSec\":12.5", "\"durationSec\":012.0", false},
      {"double_with_trailing_zero", "\"durationSec\":12.5", "\"durationSec\":12.50", false},
      {"small_double", "\"durationSec\":12.5", "\"durationSec\":0.0001", true},
      {"small_double_with_exponent", "\"durationSec\":12.5", "\"durationSec\":1e-4", false},
      {"tiny_double", "\"durationSec\":12.5", "\"durationSec\":1e-7", true},
      {"integer_with_leading_zero", "\"sizeBytes\":99", "\"sizeBytes\":099", false},
      {"integer_as_double", "\"sizeBytes\":99", "\"sizeBytes\":99.0", false},
      {"zero_where_nonzero", "\"sizeBytes\":99", "\"sizeBytes\":0", false},
      {"largest_u64", "\"sizeBytes\":99", "\"sizeBytes\":18446744073709551615", true},
      {"beyond_u64", "\"sizeBytes\":99", "\"sizeBytes\":18446744073709551616", false},
      {"upper_case_uuid", "6f1c2b9e-0d3a", "6F1C2B9E-0D3A", false},
      {"escaped_letter", "Variante", "V\\u0061riante", false},
      {"escaped_slash", "Variante", "Vari/ante", true},
      {"escaped_slash_escape", "Variante", "Vari\\/ante", false},
      {"upper_case_control_escape", "\\u0001", "\\u0001", true},
      {"upper_case_hex_in_escape", "mit Tab\\t", "mit Tab\\u0009", false},
      {"raw_delete_character", "Variante", "Vari\x7F" "ante", true},
      {"escaped_delete_character", "Variante", "Vari\\u007fante", false},
      {"surrogate_pair_escape", "Variante", "Vari\\ud83d\\ude00ante", false},
      {"invalid_utf8", "Variante", "Vari\xC3" "ante", false},
      {"encoded_surrogate", "Variante", "Vari\xED\xA0\x80" "ante", false},
      {"timestamp_with_offset", "2024-03-02T10:30:00Z", "2024-03-02T11:30:00+01:00", false},
      {"timestamp_zero_fraction", "2024-03-02T10:30:00Z", "2024-03-02T10:30:00.000Z", false},
      {"timestamp_long_fraction", "09:00:00.250Z", "09:00:00.250000Z", false},
      {"timestamp_no_day", "2024-03-02T10:30:00Z", "2023-02-29T10:30:00Z", false},
      {"leap_day", "2024-03-02T10:30:00Z", "2024-02-29T10:30:00Z", true},
      {"unknown_enumeration", "THREE_DAYS", "THREE_DAYZ", false},
      {"self_with_app", R"({"app":"Claude","kind":"assistant"})", R"({"app":"Claude","kind":"self"})", false},
      {"self", R"({"app":"Claude","kind":"assistant"})", R"({"kind":"self"})", true},
      {"assistant_without_app", R"({"app":"Claude","kind":"assistant"})", R"({"kind":"assistant"})", false},
      {"union_tag_unknown", "\"kind\":\"document\"", "\"kind\":\"dokument\"", false},
      {"union_tag_of_another_variant", "\"kind\":\"document\"", "\"kind\":\"image\"", false},
      {"empty_optional_list", R"("collaborators":["sommer","a.b_c"])", R"("collaborators":[])", false},
      {"pattern_not_matched", R"("collaborators":["sommer","a.b_c"])", R"("collaborators":["som mer"])", false},
      {"interval_of_the_first_comment", "\"delayMinutes\":5.0", "\"delayMinutes\":15.0", false},
      {"trailing_space", "\"trialReel\":false}]}", "\"trialReel\":false}]} ", false},
  };
  Checks checks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kFullDraft;
    const auto at = text.find(c.from);
    // Keeps the table in step with the full draft: if a text to replace is no longer in it, the
    // row fails here, and replace is not called with a position that would make it throw.
    ASSERT_NE(at, std::string::npos);
    // Only the first occurrence is replaced, so a text that occurs more than once changes in its
    // first place alone.
    text.replace(at, std::strlen(c.from), c.to);
    EXPECT_EQ(checks.text_check("draft", text), c.taken);
    EXPECT_EQ(checks.parsed_check("draft", text), c.taken);
    if (c.taken) {
      EXPECT_TRUE(Checks::conforms_unchanged("draft", text));
    }
  }
  EXPECT_TRUE(checks.text_check("postIds", ids));
  // An empty list is the written form for the post ids, unlike the optional collaborators above,
  // where an empty list is refused.
  EXPECT_TRUE(checks.text_check("postIds", "[]"));
  EXPECT_FALSE(checks.text_check("postIds", "[ ]"));
  EXPECT_FALSE(checks.text_check("postIds", "null"));
  // The text is fine for postIds; it is refused because the record has no member of this name.
  EXPECT_FALSE(checks.text_check("nothing", ids));
}

// The timestamp's written form is decided by its form; it must agree with reading and writing.
TEST(WrittenForm, TimestampFormAgreesWithReadingAndWriting) {
  // No expected answers are listed, as by_reading works them out. The dates include 29 February of
  // 1900, which was no leap year, and of 2000, which was one.
  const char* const cases[] = {
      "2024-03-01T09:00:00Z",      "2024-03-01T09:00:00.5Z",       "2024-03-01T09:00:00.500Z",
      "2024-03-01T09:00:00.000Z",  "2024-03-01T09:00:00.123456Z",  "2024-03-01T09:00:00.123000Z",
      "2024-03-01T09:00:00.000001Z", "2024-03-01T09:00:00.123456789Z", "2024-03-01T09:00:00.123456000Z",
      "2024-03-01t09:00:00Z",      "2024-03-01 09:00:00Z",         "2024-03-01T09:00:00z",
      "2024-03-01T09:00:00+00:00", "2024-03-01T09:00:00UTC",       "2024-02-29T00:00:00Z",
      "2023-02-29T00:00:00Z",      "1900-02-29T00:00:00Z",         "2000-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",      "2024-13-01T00:00:00Z",         "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",      "2024-01-01T24:00:00Z",         "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",      "0000-01-01T00:00:00Z",         "9999-12-31T23:59:59.999999999Z",
      "2024-1-01T00:00:00Z",       "2024-01-01T00:00:00",          "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00.1234Z", "2024-01-01T00:00:00.1234567890Z", "+2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00ZZ",     "２024-01-01T00:00:00Z",         "2024-01-01T0a:00:00Z",
  };
  // The slow definition: a text is in the written form if it can be read and is written back the
  // same. "09:00:00.5Z" can be read but comes back with .500, so the answer is false.
  auto by_reading = [](std::string_view s) {
    auto t = parse_timestamp(s);
    return t && t->to_string() == s;
  };
  for (const char* c : cases) EXPECT_EQ(is_written_timestamp(c), by_reading(c)) << c;
  // Fields around and beyond their ranges, fractions of every length with and without zeros.
  std::mt19937 rng(7);
  // Gives a number from 0 to limit - 1 with zeros in front, so 7 becomes "07". The callers choose
  // limits that reach one past the valid range: month 13, day 32, hour 24, minute and second 60.
  // Month and day can also be 0.
  auto field = [&](unsigned limit, int width) {
    std::string f = std::to_string(rng() % limit);
    // Taking the smaller of size and width keeps the unsigned subtraction from wrapping if a
    // number has more digits than the field.
    return std::string(static_cast<std::size_t>(width) - std::min<std::size_t>(f.size(), width), '0') + f;
  };
  for (int i = 0; i < 200000; ++i) {
    // Seven years around the leap year rule and the ends of the range, and one drawn anew in each
    // pass. All are at most 9999, so the padding to four digits below cannot wrap.
    const unsigned years[] = {0, 1900, 2000, 2023, 2024, 2100, 9999, static_cast<unsigned>(rng() % 10000)};
    std::string s = std::to_string(years[rng() % 8]);
    s = std::string(4 - s.size(), '0') + s + "-" + field(14, 2) + "-" + field(33, 2) + "T" +
        field(25, 2) + ":" + field(61, 2) + ":" + field(61, 2);
    // From 0 to 10 digits: 0 leaves out the point as well, and 10 is one more than the nine that
    // can be written.
    const unsigned length = rng() % 11;
    if (length > 0) {
      s += ".";
      // A digit is zero in 55 of 100 cases, half by choice and a tenth of the other half by
      // chance. Fractions that end in zeros, where the written length is decided, are therefore
      // frequent.
      for (unsigned k = 0; k < length; ++k) s += rng() % 2 ? '0' : static_cast<char>('0' + rng() % 10);
    }
    s += "Z";
    // One text in eight gets a character that belongs elsewhere in a timestamp, or a small t or a
    // space, at a random place. The literal has eight characters, so the index does not reach its
    // terminating null.
    if (rng() % 8 == 0) s[rng() % s.size()] = "T-:.Z1 t"[rng() % 8];
    // Stops at the first disagreement, so that a broken check does not print up to 200,000
    // failures.
    ASSERT_EQ(is_written_timestamp(s), by_reading(s)) << s;
  }
}

}  // namespace
}  // namespace velmari::contract
