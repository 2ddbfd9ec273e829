// The native matchers against JavaScript's RegExp: node evaluates the same patterns on the same
// inputs and the answers must agree.
#include "contract/text.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/json.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace velmari::contract {
namespace {

// Each string goes unchanged to both engines, so a pattern may use only syntax that both
// understand. The doubled backslashes are C++ escapes: "\\d" is the pattern \d.
const char* const kPatterns[] = {
    "\\S",
    "^[A-Za-z0-9._]{1,30}$",
    "^\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?$",
    "^$|^(?:[0-9a-zA-Z+/]{4})*(?:(?:[0-9a-zA-Z+/]{2}==)|(?:[0-9a-zA-Z+/]{3}=))?$",
    "^\\d{1,30}$",
    "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.(jpg|png|gif)$",
    "^(?:[A-Za-z0-9_'+\\-]+\\.)*[A-Za-z0-9_'+\\-]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9\\-]*\\.)+[A-Za-z]{2,}$",
    "^\\?k=[0-9a-f]{12}$",
    "^server\\/[0-9a-f-]{36}\\.[a-z0-9]{2,4}$",
};

// The inputs sit where engines differ. In JavaScript, $ without the m flag does not match before a
// final newline, \d takes ASCII digits only, and \S counts U+FEFF as white space but not U+0085.
// They travel as JSON, so they must be valid UTF-8; broken bytes have their own test below.
const char* const kInputs[] = {
    "", " ", "   ", "\t\n\r\v\f", "\xC2\xA0", "\xE3\x80\x80", "\xEF\xBB\xBF", "\xC2\x85",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE1\x9A\x80", "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE1\xA0\x8E",
    " x ", "abc", "abc\n", "a.b_c", "a-b", "a b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "\xF0\x9F\x98\x80", "1.2.3", "1.2.3-beta.1", "1.2.3\n",
    "\xD9\xA1.\xD9\xA2.\xD9\xA3", "\xD9\xA1\xD9\xA2", "123", "12345678901234567890123456789012",
    "QUJD", "QUI=", "QQ==", "QQ=", "Q===", "QUJDRA==", "QUJD\n", "+/+/", "ab=c",
    "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.png", "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.PNG",
    "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.png\n", "max.mustermann@example.de", "a@b.c", "a@b.co\n",
    "?k=0123456789ab", "?k=0123456789AB", "server/6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.jpg",
    "x\xF0\x9F\x98\x80", "\xE3\x80\x80\xE3\x80\x80y",
};

TEST(PatternMatchers, AgreeWithJavaScriptRegExp) {
  Json input = {{"patterns", Json::array()}, {"inputs", Json::array()}};
  for (const char* p : kPatterns) input["patterns"].push_back(p);
  for (const char* s : kInputs) input["inputs"].push_back(s);
  const velmari::testing::TempDir dir("velmari-patterns");
  const std::string data_path = (dir / "pattern_cases.json").string();
  const std::string script_path = (dir / "pattern_cases.mjs").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before node opens it. The script below is written the same way.
  std::ofstream(data_path) << input.dump();
  std::ofstream(script_path)
      << "import { readFileSync } from 'node:fs';\n"
         "const { patterns, inputs } = JSON.parse(readFileSync(process.argv[2], 'utf8'));\n"
         "console.log(JSON.stringify(patterns.map(p => inputs.map(s => new RegExp(p).test(s)))));\n";
  const std::string out = velmari::testing::run_command("node " + script_path + " " + data_path).output;
  auto expected = parse_json(out);
  // If node cannot run or the script fails, its output is not the expected JSON, and the message
  // shows what came instead.
  ASSERT_TRUE(expected.has_value()) << "node gave: " << out;
  for (std::size_t p = 0; p < std::size(kPatterns); ++p) {
    const Pattern& matcher = pattern(kPatterns[p]);
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
      auto got = matcher.find(kInputs[i]);
      ASSERT_TRUE(got.has_value()) << got.error();
      // The script maps over patterns first and inputs second, so row p, column i belongs to the
      // same pair as here.
      EXPECT_EQ(*got, (*expected)[p][i].get<bool>())
          << "pattern " << kPatterns[p] << " on input #" << i << " \"" << kInputs[i] << "\"";
    }
  }
}

TEST(PatternMatchers, MatcherErrorIsNotNoMatch) {
  // The byte 0xFF cannot occur in UTF-8, and 0xC3 below lacks its second byte. Both must give an
  // error, not the answer false.
  auto r = pattern("\\S").find("\xFF");
  EXPECT_FALSE(r.has_value());
  auto q = pattern("^[A-Za-z0-9._]{1,30}$").find("a\xC3");
  EXPECT_FALSE(q.has_value());
}

TEST(PatternMatchers, SameMatcherForEveryUse) {
  // Equal addresses for a literal and a std::string show that the lookup goes by the characters,
  // not by the pointer passed in.
  EXPECT_EQ(&pattern("^\\d{1,30}$"), &pattern(std::string("^\\d{1,30}$")));
}

TEST(PatternMatchers, Base64OfSixtyFourMebibytes) {
  // 64 * 2^20 characters make 16,777,216 groups of four, so the matcher must cope with that many
  // repetitions.
  std::string big(64u << 20, 'A');
  EXPECT_TRUE(*pattern("^$|^(?:[0-9a-zA-Z+/]{4})*(?:(?:[0-9a-zA-Z+/]{2}==)|(?:[0-9a-zA-Z+/]{3}=))?$").find(big));
  big[big.size() - 2] = '=';
  big[big.size() - 1] = '=';
  EXPECT_TRUE(is_base64(big));
  // Padding is allowed only in the last group. Further down the length becomes one more than a
  // multiple of four, which is refused as well.
  big[100] = '=';
  EXPECT_FALSE(is_base64(big));
  big[100] = 'A';
  big.push_back('A');
  EXPECT_FALSE(is_base64(big));
}

TEST(CodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(code_points(""), 0u);
  EXPECT_EQ(code_points("abc"), 3u);
  // Two bytes and four bytes: 6 bytes, 2 characters.
  EXPECT_EQ(code_points("\xC3\xA9\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace velmari::contract
