// Request headers: case-insensitive names and the rule for values readable as text.
#include "shell/invoke.h"

#include <gtest/gtest.h>

namespace velmari::shell {
namespace {

// Looks up one header under several spellings. text() applies the readability rule, while find()
// returns the stored value even when text() refuses it.
TEST(HeadersTest, ValuesAreTextOnlyWhenPrintableAsciiOrTab) {
  struct Case {
    const char* label;
    std::string value;
    std::optional<std::string> text;
  };
  // Tab is the one control character accepted; newline and DEL (0x7f) are not. An empty value is
  // still text.
  const Case cases[] = {
      {"digits", "1048576", "1048576"},
      {"space and tab", "a b\tc", "a b\tc"},
      {"empty", "", ""},
      {"non-ASCII", "caf\xc3\xa9", std::nullopt},
      {"DEL", "a\x7f", std::nullopt},
      {"newline", "a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    Headers headers{{"X-Offset", c.value}};
    EXPECT_EQ(headers.text("x-offset"), c.text) << c.label;
    EXPECT_EQ(headers.text("X-OFFSET"), c.text) << c.label;
    ASSERT_NE(headers.find("x-Offset"), nullptr) << c.label;
    EXPECT_EQ(*headers.find("x-Offset"), c.value) << c.label;
  }
  // An absent header gives no value, unlike a present but empty one, which gives "".
  EXPECT_EQ(Headers{}.text("x-offset"), std::nullopt);
}

}  // namespace
}  // namespace velmari::shell
