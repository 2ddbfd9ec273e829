// The window's add-on commands after the grant check, with a recording opener.
#include "platform/gtk/addons.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velmari::platform {
namespace {

// Takes the place of the desktop: each call is kept as one line of text, so a test can compare
// what reached the opener, and in which order, without starting a program.
class RecordingOpener : public Opener {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  // Has no effect unless `fail` is set as well, since open_url reads it only on the failing path.
  std::optional<OpenFailure::Ended> ended;  // with `fail`: the application ended at once
  Result<Unit, OpenFailure> open_url(const std::string& url, const std::optional<std::string>& with) override {
    // Recorded before the failure is decided, so a refused open shows up in `calls` too.
    calls.push_back("open " + url + (with ? " with " + *with : ""));
    if (fail) return Err(OpenFailure(ended ? "Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1)" : "kein Programm", ended));
    return Unit{};
  }
  Result<Unit, std::string> reveal_item_in_dir(const std::vector<std::filesystem::path>& paths) override {
    std::string s = "reveal";
    for (const auto& p : paths) s += " " + p.string();
    calls.push_back(s);
    return Unit{};
  }
};

// The environment and what it points to, together for one test. `env` holds the addresses of the
// two members beside it, so a Fixture must not be copied or moved: the copy's `env` would still
// point into the original.
struct Fixture {
  EventListeners listeners;
  RecordingOpener opener;
  AddonEnv env;
  Fixture() {
    env.version = "0.2.14";
    env.listeners = &listeners;
    env.opener = &opener;
  }
  // An outcome holds either an answer that is ready or a function that produces it. The function
  // is run here, on the test's own thread, so the opener's work is finished and its records can be
  // read without a lock once this returns. An outcome without `now` must have `later` set.
  Answer run(std::string_view set, std::string_view cmd, const nlohmann::json& args) {
    AddonOutcome out = run_addon_call(set, cmd, args, env);
    if (out.now) return *out.now;
    return out.later();
  }
};

// Pins the answer's kind and exact text together with the effect on the opener. The texts are
// compared in full, so a changed wording in the add-on code fails here.
TEST(AddonsTest, Calls) {
  struct Case {
    const char* name;
    const char* set;
    const char* command;
    nlohmann::json args;
    AnswerKind kind;
    std::string body;
    // Empty means that the opener must not have been called at all, which is how the rejected
    // cases show that bad arguments are stopped before it.
    std::string opened;  // what the opener saw, if anything
  };
  // Missing arguments are written as json::object() because a bare {} would make a JSON null,
  // which is not an object. A null `with` counts as no application named, so its record has no "
  // with " part.
  const Case cases[] = {
      {"version", "app", "version", nlohmann::json::object(), AnswerKind::Json, R"("0.2.14")", ""},
      {"no start links", "deep-link", "get_current", nlohmann::json::object(), AnswerKind::Json, "null", ""},
      {"open url", "opener", "open_url", {{"url", "https://example.org"}}, AnswerKind::Json, "null",
       "open https://example.org"},
      {"open url with null with", "opener", "open_url", {{"url", "mailto:a@b"}, {"with", nullptr}},
       AnswerKind::Json, "null", "open mailto:a@b"},
      {"open url with an app", "opener", "open_url", {{"url", "https://x"}, {"with", "firefox"}},
       AnswerKind::Json, "null", "open https://x with firefox"},
      {"open url missing url", "opener", "open_url", nlohmann::json::object(), AnswerKind::Rejected,
       "invalid args `url` for command `open_url`: command open_url missing required key url", ""},
      {"open url number", "opener", "open_url", {{"url", 5}}, AnswerKind::Rejected,
       "invalid args `url` for command `open_url`: invalid type: expected a string", ""},
      {"reveal", "opener", "reveal_item_in_dir", {{"paths", {"/tmp/a.zip"}}}, AnswerKind::Json, "null",
       "reveal /tmp/a.zip"},
      {"reveal relative path", "opener", "reveal_item_in_dir", {{"paths", {"a.zip"}}}, AnswerKind::Rejected,
       "invalid args `paths` for command `reveal_item_in_dir`: every path must be absolute", ""},
      {"reveal nothing", "opener", "reveal_item_in_dir", {{"paths", nlohmann::json::array()}},
       AnswerKind::Rejected,
       "invalid args `paths` for command `reveal_item_in_dir`: expected a non-empty list of paths", ""},
      {"unknown add-on command", "app", "name", nlohmann::json::object(), AnswerKind::Rejected,
       "Command plugin:app|name not found", ""},
      {"listen without handler", "event", "listen", {{"event", "drafts-changed"}}, AnswerKind::Rejected,
       "invalid args `handler` for command `listen`: command listen missing required key handler", ""},
      {"listen with a negative handler", "event", "listen", {{"event", "drafts-changed"}, {"handler", -1}},
       AnswerKind::Rejected,
       "invalid args `handler` for command `listen`: invalid type: expected an unsigned integer", ""},
      {"arguments not an object", "opener", "open_url", nlohmann::json::array(), AnswerKind::Rejected,
       "invalid args `url` for command `open_url`: the arguments are not an object", ""},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the calls of one case out of the comparison of the next.
    Fixture f;
    Answer a = f.run(c.set, c.command, c.args);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    // Comparing the whole list, not just its last entry, also catches an opener that was called
    // twice.
    EXPECT_EQ(f.opener.calls, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.name;
  }
}

// Without `ended` the failure has no parts, and the opener's text itself is the body: not JSON, so
// there are no quotes around it.
TEST(AddonsTest, OpenerFailureIsThePlainText) {
  Fixture f;
  f.opener.fail = true;
  Answer a = f.run("opener", "open_url", {{"url", "https://x"}});
  EXPECT_EQ(a.kind, AnswerKind::Rejected);
  EXPECT_EQ(a.body, "kein Programm");
}

// An application that ended at once is a command error with its parts, so that the page can say
// it in the language it shows; its text in the opener's language comes with them.
TEST(AddonsTest, OpenerFailureOfAnApplicationThatEndedIsAnErrorInParts) {
  Fixture f;
  f.opener.fail = true;
  // In order: the names by language, the status, whether it was a signal, and the last line
  // written. The curly quotes in that line check that text beyond ASCII survives the way through
  // JSON.
  f.opener.ended = OpenFailure::Ended{{{"de", "Chromium-Webbrowser"}, {"en", "Chromium Web Browser"}}, 1, false, "Running as root \u201Cno\u201D"};
  Answer a = f.run("opener", "open_url", {{"url", "https://x"}});
  EXPECT_EQ(a.kind, AnswerKind::Error);
  // The body is parsed before the comparison, so the order of its keys and its spacing do not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(a.body), (nlohmann::json{
                                               {"code", "handler_ended"},
                                               {"message", "Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1)"},
                                               {"names", {{"de", "Chromium-Webbrowser"}, {"en", "Chromium Web Browser"}}},
                                               {"status", 1},
                                               {"signal", false},
                                               {"line", "Running as root \u201Cno\u201D"},
                                           }));
}

TEST(AddonsTest, ListenUnlistenAndStartLinks) {
  Fixture f;
  f.env.start_urls = std::vector<std::string>{"velmari://connected?code=1"};
  // The {} here is a JSON null, so get_current must answer without looking at its arguments. With
  // start links set it gives a list; without them, as in the table above, null.
  EXPECT_EQ(f.run("deep-link", "get_current", {}).body, R"(["velmari://connected?code=1"])");
  // Two handlers listen to one event and a third to another, so that removing one can be told from
  // removing by event.
  Answer first = f.run("event", "listen", {{"event", "drafts-changed"}, {"handler", 7}});
  Answer second = f.run("event", "listen", {{"event", "drafts-changed"}, {"handler", 9}});
  f.run("event", "listen", {{"event", "deep-link://new-url"}, {"handler", 8}});
  ASSERT_EQ(first.kind, AnswerKind::Json);
  // The answer to listen is the bare number of the listener as JSON, which std::stoull reads
  // directly; it throws when the body does not start with a number.
  auto id1 = std::stoull(first.body), id2 = std::stoull(second.body);
  EXPECT_NE(id1, id2);
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Each pair is the page's handler and then the id that listen answered, in the order of
  // registration.
  EXPECT_EQ(f.listeners.of("drafts-changed"), (Pairs{{7, id1}, {9, id2}}));
  // unlisten names the event as well: the wrong event removes nothing
  f.run("event", "unlisten", {{"event", "deep-link://new-url"}, {"eventId", id1}});
  EXPECT_EQ(f.listeners.of("drafts-changed").size(), 2u);
  EXPECT_EQ(f.run("event", "unlisten", {{"event", "drafts-changed"}, {"eventId", id1}}).body, "null");
  // Only the pair with id1 goes; the second listener of the same event stays.
  EXPECT_EQ(f.listeners.of("drafts-changed"), (Pairs{{9, id2}}));
  // Handler 8 of the other event was never removed, so an empty list afterwards shows that clear
  // covers every event.
  f.listeners.clear();
  EXPECT_TRUE(f.listeners.empty());
}

TEST(AddonsTest, StartLinksThatAreNotUtf8StillAnswer) {
  // Arguments are bytes: a link with a stray byte must not take the window down.
  Fixture f;
  // The literal is split because a hex escape takes in all hex digits that follow: "\xff1" would
  // be read as one value too large for a char.
  f.env.start_urls = std::vector<std::string>{"velmari://connected?code=\xff" "1"};
  Answer a = f.run("deep-link", "get_current", {});
  EXPECT_EQ(a.kind, AnswerKind::Json);
  // The stray byte 0xff comes back as the three bytes of U+FFFD and the "1" behind it is kept.
  // nlohmann's dump throws on invalid UTF-8 by default, so the answer depends on replacement being
  // chosen.
  EXPECT_EQ(a.body, "[\"velmari://connected?code=\xef\xbf\xbd" "1\"]");
}

TEST(AddonsTest, EventNames) {
  for (const char* ok : {"drafts-changed", "deep-link://new-url", "a_b:C9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "ä", "x\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace velmari::platform
