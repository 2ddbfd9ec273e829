// Admission of the page's calls and the replies they get, without a window.
#include "platform/gtk/ipc_protocol.h"

#include <gtest/gtest.h>

namespace velmari::platform {
namespace {

// Every admission case is judged against this one gate: the first value must match the
// x-invoke-key header, the second the origin header.
const IpcGate kGate{"k3y", "app://localhost"};

// Header names pass through lower_case_headers, so the case written with "X-Invoke-Key" and those
// with "x-invoke-key" look the same to the gate.
IpcRequest request(std::string method, std::string path, std::map<std::string, std::string> headers) {
  return IpcRequest{std::move(method), std::move(path), lower_case_headers(std::move(headers)), ""};
}

// Each refused case differs from an admissible call in one respect, so its status shows which
// check answered: 401 for the key, 403 for the origin, 405 for the method, 400 for the path. Which
// status wins when several are wrong is not pinned here.
TEST(IpcProtocolTest, Admission) {
  struct Case {
    const char* name;
    IpcRequest req;
    const char* command;  // admitted command, or null
    int status;           // refusal status otherwise
  };
  // The command is the path without its leading slash, percent-decoded: %3A becomes ":" and %7C
  // becomes "|". An escape cut short ("%2") or without hex digits ("%zz") refuses the call instead
  // of passing as literal text.
  const Case cases[] = {
      {"plain command", request("POST", "/drafts_list", {{"Origin", "app://localhost"}, {"X-Invoke-Key", "k3y"}}),
       "drafts_list", 0},
      {"add-on command percent-encoded",
       request("POST", "/plugin%3Aopener%7Copen_url", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y"}}),
       "plugin:opener|open_url", 0},
      {"missing key", request("POST", "/drafts_list", {{"origin", "app://localhost"}}), nullptr, 401},
      {"wrong key", request("POST", "/drafts_list", {{"origin", "app://localhost"}, {"x-invoke-key", "k3z"}}),
       nullptr, 401},
      {"key with a suffix", request("POST", "/drafts_list", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y1"}}),
       nullptr, 401},
      {"foreign origin", request("POST", "/drafts_list", {{"origin", "https://evil.example"}, {"x-invoke-key", "k3y"}}),
       nullptr, 403},
      {"no origin", request("POST", "/drafts_list", {{"x-invoke-key", "k3y"}}), nullptr, 403},
      {"GET", request("GET", "/drafts_list", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y"}}), nullptr, 405},
      {"no command", request("POST", "/", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y"}}), nullptr, 400},
      {"bad escape", request("POST", "/a%2", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y"}}), nullptr, 400},
      {"bad escape digits", request("POST", "/a%zz", {{"origin", "app://localhost"}, {"x-invoke-key", "k3y"}}), nullptr, 400},
  };
  for (const Case& c : cases) {
    auto r = admit_ipc_request(c.req, kGate);
    if (c.command) {
      // ASSERT ends the test before *r is read from a result that holds none. The message's
      // r.error() is evaluated only on failure, when there is an error to read.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().body;
      EXPECT_EQ(*r, c.command) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().status, c.status) << c.name;
      EXPECT_EQ(r.error().content_type, "text/plain; charset=utf-8") << c.name;
    }
  }
}

// The answer's kind alone picks the status and content type, and the body passes through
// unchanged. A command's own error (422, JSON) stays distinct from a refused call (400, plain
// text).
TEST(IpcProtocolTest, Replies) {
  struct Case {
    const char* name;
    Answer answer;
    HttpReply want;
  };
  // The explicit length 2 keeps the raw bytes: built from the literal alone, the string would end
  // at the leading zero byte and be empty.
  const Case cases[] = {
      {"json", {AnswerKind::Json, "[1]"}, {200, "application/json", "[1]"}},
      {"raw", {AnswerKind::Raw, std::string("\0\xff", 2)}, {200, "application/octet-stream", std::string("\0\xff", 2)}},
      {"command error", {AnswerKind::Error, R"({"code":"store","message":"x"})"},
       {422, "application/json", R"({"code":"store","message":"x"})"}},
      {"refused", {AnswerKind::Rejected, "Command x not found"},
       {400, "text/plain; charset=utf-8", "Command x not found"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_for(c.answer), c.want) << c.name;
}

// Checks results only, not the time taken. Different lengths compare unequal, even when one text
// is a prefix of the other or empty.
TEST(IpcProtocolTest, ConstantTimeCompare) {
  EXPECT_TRUE(equal_in_constant_time("", ""));
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
  EXPECT_FALSE(equal_in_constant_time("", "a"));
}

// The key goes into the transport's text in place of its one marker, and nowhere else.
TEST(IpcProtocolTest, TransportWithKey) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::string> want;
  };
  // Two markers give no script at all rather than a first replacement, and a marker lacking its
  // closing "@" counts as none. The quotes belong to the script; only the marker between them is
  // replaced.
  const Case cases[] = {
      {"one marker", "var key = '@VELMARI_INVOKE_KEY@'; go(key);", "var key = 'ab12'; go(key);"},
      {"no marker", "var key = window.k;", std::nullopt},
      {"two markers", "'@VELMARI_INVOKE_KEY@' + '@VELMARI_INVOKE_KEY@'", std::nullopt},
      {"a partial marker only", "'@VELMARI_INVOKE_KEY'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_with_key(c.script, "ab12"), c.want) << c.name;
}

// The page's `lang` becomes the web view's locale only in the language-REGION form; anything else
// (the page's text is the page's, not the shell's) leaves the locale alone.
TEST(IpcProtocolTest, WebViewLanguage) {
  struct Case {
    const char* lang;
    std::optional<std::string> want;
  };
  // Case is normalised, so "EN-gb" gives "en-GB", and a bare language or a script subtag is
  // accepted too. The language needs two or three letters here: "ast" passes, "d" and "deut" do
  // not.
  const Case cases[] = {
      {"de-DE", "de-DE"},
      {"en-GB", "en-GB"},
      {"de", "de"},
      {"EN-gb", "en-GB"},
      {"zh-Hant-TW", "zh-Hant-TW"},
      {"ast-ES", "ast-ES"},
      {"", std::nullopt},
      {"d", std::nullopt},
      {"deut-DE", std::nullopt},
      {"de-", std::nullopt},
      {"-DE", std::nullopt},
      {"de_DE", std::nullopt},
      {"de-DE-x-a", std::nullopt},
      {"de-abcdefghi", std::nullopt},
      {"de-DE;q=1", std::nullopt},
      {"de DE", std::nullopt},
      {"C", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_view_language(c.lang), c.want) << c.lang;
}

}  // namespace
}  // namespace velmari::platform

#include "platform/gtk/seam.h"

namespace velmari::platform {
namespace {

// Follows a call through to_invoke and its response back through the call's own respond function;
// both the kind and the body must survive.
TEST(InvokeBridgeTest, CallsAndAnswersKeepTheirKinds) {
  struct Case {
    const char* name;
    shell::Response response;
    AnswerKind kind;
  };
  const Case cases[] = {
      {"json", shell::Response::json("[1]"), AnswerKind::Json},
      {"raw", shell::Response::raw(std::string("\0x", 2)), AnswerKind::Raw},
      {"command error", shell::Response::error(R"({"code":"store","message":"m"})"), AnswerKind::Error},
      {"refused", shell::Response::rejected("invalid args `id` for command `draft_get`: x"), AnswerKind::Rejected},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an earlier answer cannot satisfy a later check. The responder
    // captures it by reference and it is read right after invoke.respond, so the answer must
    // arrive before that returns.
    std::optional<Answer> got;
    Call call;
    call.command = "draft_get";
    call.args = {{"id", "a"}};
    call.headers = {{"x-offset", "12"}};
    call.respond = [&](Answer a) { got = std::move(a); };
    shell::Invoke invoke = to_invoke(std::move(call));
    EXPECT_EQ(invoke.command, "draft_get") << c.name;
    ASSERT_FALSE(invoke.body.is_raw()) << c.name;
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(invoke.body.as_json(), (nlohmann::json{{"id", "a"}})) << c.name;
    // Stored as "x-offset" and asked for as "X-Offset": the lookup must ignore case.
    EXPECT_EQ(invoke.headers.text("X-Offset"), std::optional<std::string>("12")) << c.name;
    invoke.respond(c.response);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->kind, c.kind) << c.name;
    EXPECT_EQ(got->body, c.response.body) << c.name;
  }
}

TEST(InvokeBridgeTest, RawBodiesStayBytes) {
  Call call;
  call.command = "media_stage";
  // With raw set, the invoke's body must come from bytes, not args.
  call.raw = true;
  call.bytes = std::string("\x00\x01\xff", 3);
  call.respond = [](Answer) {};
  shell::Invoke invoke = to_invoke(std::move(call));
  ASSERT_TRUE(invoke.body.is_raw());
  EXPECT_EQ(invoke.body.as_raw(), std::string("\x00\x01\xff", 3));
}

}  // namespace
}  // namespace velmari::platform
