// The command table and handler: exact name matching, parameter reading with its rejection texts,
// raw bodies with headers, the four kinds of answer, and calls that run side by side.
#include "shell/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/testing/doubles.h"

namespace velmari::shell {

namespace {

using testing::FakeApp;

// Registered as application state and changed from command bodies, which may run on several
// workers at once, hence the atomic.
struct Counter {
  std::atomic<int> calls{0};
};

}  // namespace

// A specialization has to sit in the namespace of its primary template, so the unnamed namespace
// is closed here and opened again below.
template <>
inline constexpr bool is_managed_state<Counter> = true;

namespace {
struct KeyError {
  std::string text;
};
}  // namespace

// Lets a command return its own error type: the table turns a KeyError into code "secret" with the
// text as message. The secret_remove case with an empty key goes through this conversion.
template <>
struct CommandErrorOf<KeyError> {
  static CommandError convert(const KeyError& e) { return {"secret", e.text}; }
};

namespace {

// The key "absent" gives an empty optional, which is answered as JSON null; other keys come back
// as a JSON string.
Result<std::optional<std::string>, CommandError> echo_key(std::string key) {
  if (key == "absent") return std::optional<std::string>();
  return std::optional<std::string>(key);
}
// Takes two arguments so that the tests can see which missing key is reported first.
Result<Unit, CommandError> set_pair(const std::string&, const std::string&) { return Unit{}; }
// Receives the state as a plain reference, while touch receives it as State<Counter>; both forms
// are filled from the registered state and not from the JSON arguments.
Result<bool, CommandError> count_call(Counter& counter) {
  counter.calls++;
  return true;
}
Result<std::int64_t, CommandError> take_revision(std::int64_t revision) { return revision; }
// Mixes state and a JSON argument, which makes the order visible: a missing state is reported even
// when id is missing too.
Result<std::string, CommandError> touch(State<Counter> counter, std::string id) {
  counter->calls++;
  return id;
}
// Covers a string_view parameter together with an error type other than CommandError. The empty
// key is present and is text, so it reaches the body and is refused there, not by the argument
// reader.
Result<std::size_t, KeyError> key_length(std::string_view key) {
  if (key.empty()) return Err(KeyError{"Schlüsselbund: leer"});
  return key.size();
}
Result<Unit, CommandError> always_fails() {
  return Err(CommandError{"store", "kein Konto geöffnet (profile_open)"});
}
Result<Unit, CommandError> throws() { throw std::runtime_error("kaputt"); }
// Reports in JSON how the body and the x-stage header arrived, so one command can serve the raw,
// JSON and unreadable cases. It takes the whole request, so no argument is read by name before it
// runs.
Result<JsonText, CommandError> describe_raw(RawRequest request) {
  nlohmann::json out;
  out["raw"] = request.body.is_raw();
  out["size"] = request.body.is_raw() ? request.body.as_raw().size() : 0;
  // An unreadable body holds no JSON value, so it is ruled out along with raw bytes before as_json
  // is called; both show up as null.
  out["json"] = request.body.is_raw() || request.body.is_unreadable() ? nlohmann::json()
                                                                       : request.body.as_json();
  // A header that is absent or not readable as text gives no value and is reported as null.
  auto stage = request.headers.text("x-stage");
  out["stage"] = stage ? nlohmann::json(*stage) : nlohmann::json();
  return JsonText{out.dump()};
}
// The answer is raw bytes instead of JSON: length 3 gives three 0x7f bytes.
Result<RawBytes, CommandError> give_bytes(std::uint64_t length) {
  return RawBytes{Bytes(length, '\x7f')};
}
// An account that is missing or null adds nothing. A present one is appended as its JSON text, so
// ids [] with account {"x":1} gives a list holding the single string {"x":1}.
Result<std::vector<std::string>, CommandError> take_list(std::vector<std::string> ids,
                                                        std::optional<nlohmann::json> account) {
  if (account) ids.push_back(account->dump());
  return ids;
}
// The text is taken by value so that it lives in the coroutine frame. The lambda refers to it from
// a blocking thread, and the frame stays suspended until that job is done.
Task<Result<std::string, CommandError>> awaits_blocking(std::string text) {
  auto to_upper = [&text] {
    std::string out = text;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  auto upper = co_await run_blocking(to_upper);
  // A job that ends abnormally arrives here as a text and not as an exception, so it is turned
  // into a command error by hand.
  if (!upper) co_return Err(CommandError{"internal", upper.error()});
  co_return std::move(upper).value();
}

// The names after each function belong to its JSON parameters in order. State and raw-request
// parameters get no name, so library_touch lists only "id" and media_stage lists none.
CommandTable make_table() {
  CommandTable t;
  t.add("secret_get", &echo_key, "key");
  t.add("secret_set", &set_pair, "key", "value");
  t.add("drafts_list", &count_call);
  t.add("backup_mark", &take_revision, "revision");
  t.add("library_touch", &touch, "id");
  t.add("library_list", &always_fails);
  t.add("secret_remove", &key_length, "key");
  t.add("claude_setup", &throws);
  t.add("media_stage", &describe_raw);
  t.add("media_read", &give_bytes, "length");
  t.add("bridge_busy_set", &take_list, "ids", "account");
  t.add("update_check", &awaits_blocking, "text");
  return t;
}

// Members are destroyed in reverse order, so the runtime goes first and waits for started work
// while the table and the application still exist. Keep it declared last.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTable table = make_table();
  FakeApp app;
  TaskRuntime runtime;

  Response json_call(const std::string& name, const std::string& args) {
    return testing::call_json(table, runtime, app, name, args);
  }
};

// The return value of handle_command tells whether the name was known. The near misses differ by
// case, by one character, or by a trailing byte.
TEST_F(CommandTableTest, NamesMatchExactlyByteForByte) {
  struct Case {
    const char* label;
    std::string name;
    bool taken;
  };
  // The NUL case gives the length 11 explicitly: ten letters plus the NUL. Built from the literal
  // alone, the string would end before the NUL and equal the valid name.
  const Case cases[] = {
      {"exact", "secret_get", true},
      {"one letter in capitals", "secret_Get", false},
      {"all capitals", "SECRET_GET", false},
      {"a letter added", "secret_gets", false},
      {"a letter missing", "secret_ge", false},
      {"trailing space", "secret_get ", false},
      {"trailing NUL byte", std::string("secret_get\0", 11), false},
      {"7 bytes", "secret_", false},
      {"23 bytes", "apple_calendar_disables", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    testing::AnswerSlot slot;
    // The arguments are valid for secret_get, so a refusal can only come from the name.
    Invoke call{c.name, InvokeBody::json(nlohmann::json{{"key", "k"}}), {}, slot.responder()};
    EXPECT_EQ(handle_command(table, runtime, app, std::move(call)), c.taken) << c.label;
    if (c.taken) {
      EXPECT_TRUE(slot.wait().has_value()) << c.label;
    } else {
      // For an unknown name the call helper's answer is checked too: it must repeat the name as it
      // was sent.
      EXPECT_EQ(testing::call(table, runtime, app, c.name).body,
                "Command " + c.name + " not found")
          << c.label;
    }
  }
}

// Each row pairs a command with an argument text and the full answer. Rejections name the argument
// and the command, then give the reason; errors returned by a body are answered with kind Error
// instead.
TEST_F(CommandTableTest, ArgumentsAreReadOrRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    Response expected;
  };
  // The integer rows probe the edges: 9223372036854775807 is the largest i64 and passes, one more
  // is an invalid value, and 1.0 is an invalid type although it has no fractional part. An array
  // instead of an object is reported as a missing key.
  const Case cases[] = {
      {"text argument", "secret_get", R"({"key":"session"})", Response::json(R"("session")")},
      {"null answer", "secret_get", R"({"key":"absent"})", Response::json("null")},
      {"extra keys are ignored", "secret_get", R"({"key":"a","other":1})",
       Response::json(R"("a")")},
      {"second key missing", "secret_set", R"({"key":"a"})",
       Response::rejected("invalid args `value` for command `secret_set`: command secret_set "
                          "missing required key value")},
      {"first missing key is reported first", "secret_set", R"({})",
       Response::rejected("invalid args `key` for command `secret_set`: command secret_set "
                          "missing required key key")},
      {"number for a text", "secret_get", R"({"key":5})",
       Response::rejected(
           "invalid args `key` for command `secret_get`: invalid type: integer `5`, expected a "
           "string")},
      {"null for a text", "secret_get", R"({"key":null})",
       Response::rejected(
           "invalid args `key` for command `secret_get`: invalid type: null, expected a string")},
      {"snake_case key is not the camelCase key", "bridge_busy_set", R"({"IDS":[]})",
       Response::rejected("invalid args `ids` for command `bridge_busy_set`: command "
                          "bridge_busy_set missing required key ids")},
      {"arguments not an object", "secret_get", R"(["key"])",
       Response::rejected("invalid args `key` for command `secret_get`: command secret_get "
                          "missing required key key")},
      {"list of texts", "bridge_busy_set", R"({"ids":["a","b"]})",
       Response::json(R"(["a","b"])")},
      {"list with a number", "bridge_busy_set", R"({"ids":["a",1]})",
       Response::rejected("invalid args `ids` for command `bridge_busy_set`: invalid type: "
                          "integer `1`, expected a string")},
      {"optional value present", "bridge_busy_set", R"({"ids":[],"account":{"x":1}})",
       Response::json(R"(["{\"x\":1}"])")},
      {"optional value null", "bridge_busy_set", R"({"ids":[],"account":null})",
       Response::json("[]")},
      {"signed 64-bit at its maximum", "backup_mark", R"({"revision":9223372036854775807})",
       Response::json("9223372036854775807")},
      {"signed 64-bit above its maximum", "backup_mark", R"({"revision":9223372036854775808})",
       Response::rejected("invalid args `revision` for command `backup_mark`: invalid value: "
                          "integer `9223372036854775808`, expected i64")},
      {"a fraction for an integer", "backup_mark", R"({"revision":1.0})",
       Response::rejected("invalid args `revision` for command `backup_mark`: invalid type: "
                          "floating point `1.0`, expected i64")},
      {"a text for an integer", "backup_mark", R"({"revision":"1"})",
       Response::rejected("invalid args `revision` for command `backup_mark`: invalid type: "
                          "string \"1\", expected i64")},
      {"negative for unsigned", "media_read", R"({"length":-1})",
       Response::rejected("invalid args `length` for command `media_read`: invalid value: "
                          "integer `-1`, expected u64")},
      {"command error keeps code then message", "library_list", "{}",
       Response::error(R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j")},
      {"text view argument", "secret_remove", R"({"key":"abcd"})", Response::json("4")},
      {"own error type converted", "secret_remove", R"({"key":""})",
       Response::error(R"({"code":"secret","message":"Schlüsselbund: leer"})")},
      {"raw answer", "media_read", R"({"length":3})", Response::raw("\x7f\x7f\x7f")},
      {"awaits the blocking pool", "update_check", R"({"text":"abc"})",
       Response::json(R"("ABC")")},
  };
  for (const auto& c : cases) {
    // Compares the whole Response, so the right text under the wrong kind of answer fails as well.
    EXPECT_EQ(json_call(c.command, c.args), c.expected) << c.label;
  }
}

// A body that was sent as JSON but does not parse: the name decides first, then the first
// argument read carries the reader's error; a command without arguments reads none.
TEST_F(CommandTableTest, AnUnreadableBodyIsRefusedWhereTheArgumentsAreRead) {
  // Any text would do: the reader's reason is expected unchanged at the end of the rejection.
  const std::string reason = "syntax error while parsing object at line 1 column 2";
  struct Case {
    const char* label;
    std::string name;
    bool taken;
    // Empty when there is no answer, as for the unknown name, or when it is enough that an answer
    // arrives, as for media_stage.
    std::optional<Response> expected;
  };
  const Case cases[] = {
      {"unknown name", "no_such_command", false, std::nullopt},
      {"known name with arguments", "secret_set", true,
       Response::rejected("invalid args `key` for command `secret_set`: " + reason)},
      {"raw-body command takes its body", "media_stage", true, std::nullopt},
      {"known name without arguments", "library_list", true,
       Response::error(R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j")},
  };
  for (const auto& c : cases) {
    testing::AnswerSlot slot;
    Invoke call{c.name, InvokeBody::unreadable(reason), {}, slot.responder()};
    // Stops at a mismatch, because the steps below rely on the call having been taken.
    ASSERT_EQ(handle_command(table, runtime, app, std::move(call)), c.taken) << c.label;
    if (!c.taken) continue;
    auto answer = slot.wait();
    ASSERT_TRUE(answer.has_value()) << c.label;
    if (c.expected) {
      EXPECT_EQ(*answer, *c.expected) << c.label;
    }
  }
}

// The steps build on each other: the same commands are called before and after the state is
// registered, and the counter at the end depends on how many bodies ran.
TEST_F(CommandTableTest, ManagedStateIsHandedFirstAndItsAbsenceRejectsTheCall) {
  EXPECT_EQ(json_call("drafts_list", "{}"),
            Response::rejected("state not managed for command `drafts_list`: the application "
                               "state is not registered"));
  // The state is fetched before any argument is read.
  EXPECT_EQ(json_call("library_touch", "{}"),
            Response::rejected("state not managed for command `library_touch`: the application "
                               "state is not registered"));
  // Registering succeeds once per type; the second attempt returns false, and the calls below
  // still find a state.
  ASSERT_TRUE(app.state().manage<Counter>());
  EXPECT_FALSE(app.state().manage<Counter>());
  EXPECT_EQ(json_call("drafts_list", "{}"), Response::json("true"));
  EXPECT_EQ(json_call("library_touch", R"({"id":"x"})"), Response::json(R"("x")"));
  EXPECT_EQ(json_call("library_touch", "{}"),
            Response::rejected("invalid args `id` for command `library_touch`: command "
                               "library_touch missing required key id"));
  // Only two bodies ran: drafts_list once and library_touch with an id once. The two calls made
  // before registration and the one without an id were rejected before their bodies could count.
  EXPECT_EQ(app.state().try_get<Counter>()->calls, 2);
}

// An exception is answered as an ordinary command error with code "internal", not as a rejection.
TEST_F(CommandTableTest, AnExceptionInTheBodyBecomesTheCommandError) {
  const Response r = json_call("claude_setup", "{}");
  EXPECT_EQ(r.kind, Response::Kind::Error);
  const auto error = nlohmann::json::parse(r.body);
  EXPECT_EQ(error["code"], "internal");
  // The task number depends on what ran before, so only its form is checked.
  EXPECT_THAT(error["message"].get<std::string>(),
              ::testing::MatchesRegex("task [0-9]+ panicked with message kaputt"));
  // The runtime is still serving.
  EXPECT_EQ(json_call("secret_get", R"({"key":"k"})"), Response::json(R"("k")"));
}

TEST_F(CommandTableTest, RawBodyCommandsGetTheBodyAndTheirHeaders) {
  // 40u << 20 is 41,943,040 bytes; the size reported by the command shows that none were lost.
  const Bytes big(40u << 20, 'x');  // media chunks are tens of MiB
  struct Case {
    const char* label;
    InvokeBody body;
    Headers headers;
    nlohmann::json expected;
  };
  // The header is sent as X-Stage and read as x-stage, so the first row also covers
  // case-insensitive lookup. The two UTF-8 bytes of é make a value unreadable as text, hence the
  // null stage. The JSON string "AAEC" must stay a string and not be decoded into bytes.
  const Case cases[] = {
      {"raw bytes with a header", InvokeBody::raw(big), Headers{{"X-Stage", "abc"}},
       {{"raw", true}, {"size", big.size()}, {"json", nullptr}, {"stage", "abc"}}},
      {"a header that is not text", InvokeBody::raw("ab"), Headers{{"x-stage", "caf\xc3\xa9"}},
       {{"raw", true}, {"size", 2}, {"json", nullptr}, {"stage", nullptr}}},
      {"JSON body handed on as JSON", InvokeBody::json("AAEC"), Headers{{"x-stage", "s"}},
       {{"raw", false}, {"size", 0}, {"json", "AAEC"}, {"stage", "s"}}},
  };
  for (const auto& c : cases) {
    const Response r = testing::call(table, runtime, app, "media_stage", c.body, c.headers);
    ASSERT_EQ(r.kind, Response::Kind::Json) << c.label << ": " << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body), c.expected) << c.label;
  }
  // The opposite direction: a command with named arguments refuses a bytes body, even if the bytes
  // spell the key's name.
  EXPECT_EQ(testing::call(table, runtime, app, "secret_get", InvokeBody::raw("key")),
            Response::rejected("invalid args `key` for command `secret_get`: command secret_get "
                               "expected a value for key key but the IPC call used a bytes "
                               "payload"));
}

// Two calls of one command run side by side: each waits until the other has started, which only
// works when the second is not queued behind the first.
TEST(CommandConcurrencyTest, TwoCallsOfOneCommandRunTogether) {
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
  };
  // Static because the lambda below is turned into a plain function pointer by the unary plus and
  // therefore cannot capture anything.
  static Rendezvous rendezvous;
  CommandTable table;
  table.add("drafts_list", +[]() -> Result<bool, CommandError> {
    std::unique_lock lock(rendezvous.mutex);
    ++rendezvous.arrived;
    rendezvous.cv.notify_all();
    // Waiting releases the mutex, which lets the second call enter and raise arrived to 2. If
    // calls were queued, the first would give up after 20 seconds and answer false instead of
    // hanging.
    return rendezvous.cv.wait_for(lock, std::chrono::seconds(20),
                                  [] { return rendezvous.arrived >= 2; });
  });
  FakeApp app;
  // Each body blocks its thread while it waits, so two workers are needed; the single blocking
  // thread could not hold both.
  TaskRuntime runtime(TaskRuntime::Options{.workers = 2, .blocking_threads = 1});
  testing::AnswerSlot first, second;
  ASSERT_TRUE(handle_command(table, runtime, app, Invoke{"drafts_list", {}, {}, first.responder()}));
  ASSERT_TRUE(handle_command(table, runtime, app, Invoke{"drafts_list", {}, {}, second.responder()}));
  EXPECT_EQ(first.wait(), Response::json("true"));
  EXPECT_EQ(second.wait(), Response::json("true"));
  // Each responder must be used exactly once, not merely at least once.
  EXPECT_EQ(first.answers(), 1);
  EXPECT_EQ(second.answers(), 1);
}

}  // namespace
}  // namespace velmari::shell
