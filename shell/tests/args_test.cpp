// The JSON texts the command interface writes: the command error object and JSON strings.
#include "shell/command_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmari::shell {
namespace {

// Compares the exact text, so key order, escaping and the lack of spaces are all fixed, not only
// the parsed value.
TEST(CommandErrorJsonTest, WritesCodeThenMessageAsValidJson) {
  struct Case {
    const char* label;
    CommandError error;
    std::string expected;
  };
  // Ill-formed UTF-8 is replaced, not refused. Each bad byte here gives one U+FFFD (ef bf bd): ff
  // fe gives two, a lone lead byte c3 gives one, and the surrogate ed a0 80 gives three because a0
  // may not follow ed.
  const Case cases[] = {
      {"plain", {"secret", "Schlüsselbund: Dienst nicht gesetzt (secrets::init)"},
       R"j({"code":"secret","message":"Schlüsselbund: Dienst nicht gesetzt (secrets::init)"})j"},
      {"quotes and backslashes", {"invalid", R"(Datei "a\b")"},
       R"({"code":"invalid","message":"Datei \"a\\b\""})"},
      {"control characters", {"store", "a\nb\x01"},
       R"({"code":"store","message":"a\nb\u0001"})"},
      {"bytes that are not UTF-8 become U+FFFD", {"store", "Datei \xff\xfe fehlt"},
       "{\"code\":\"store\",\"message\":\"Datei \xef\xbf\xbd\xef\xbf\xbd fehlt\"}"},
      {"a truncated sequence", {"store", "x\xc3"},
       "{\"code\":\"store\",\"message\":\"x\xef\xbf\xbd\"}"},
      {"an encoded surrogate", {"store", "\xed\xa0\x80"},
       "{\"code\":\"store\",\"message\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    const std::string text = command_error_to_json(c.error);
    EXPECT_EQ(text, c.expected) << c.label;
    // Parsing separately guards against an expected text that is itself not valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(text)) << c.label;
  }
}

}  // namespace
}  // namespace velmari::shell
