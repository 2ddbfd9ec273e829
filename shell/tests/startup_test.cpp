// Start-up: the order in which main configures the shell, the context thread, every path that
// ends start-up with status 101, and the second-instance callback.
#include "shell/app/startup.h"
#include "store/data_dir_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "media/convert.h"
#include "shell/app/app_state.h"
#include "shell/testing/doubles.h"
#include "store/memory_keychain.h"
#include "tests/support/temp_dir.h"

namespace velmari::shell {
namespace {

namespace fs = std::filesystem;

using velmari::testing::TempDir;

// Drives run_app with a shell builder that writes down each configuration call, then compares the
// steps, the exit status and the text on the error stream. A test adjusts the options from
// options_with, may put a loop callback on RecordingBuilder, and calls run_app; run then calls the
// stored setup hook on a FakeApp and after it the loop callback, so assertions inside the callback
// see an application that is already set up. What start-up registered stays in the builder's app
// and is read after run_app returns. The last two tests call run_on_sized_thread and
// on_second_instance directly.
class Context : public AppContext {
 public:
  const AppInfo& info() const override { return info_; }
  AppInfo info_{"velmari", "0.1.0", "app.velmari.desktop"};
};

// A shell that records how it was configured; `run` runs the setup hook on a FakeApp and then
// (as the event loop) `loop`, or fails with `run_error`.
class RecordingBuilder : public ShellBuilder {
 public:
  explicit RecordingBuilder(fs::path data_dir) : app(std::move(data_dir)) {}
  testing::FakeApp app;
  std::vector<std::string> steps;
  // When set, run returns this error before it calls the setup hook, so nothing that setup would
  // register exists afterwards.
  std::optional<std::string> run_error;
  // May stay empty: run then returns success right after setup, as a loop that ends at once.
  std::function<void(App&, const CommandHandler&)> loop;
  SecondInstanceHandler on_second;

  void add_single_instance(SecondInstanceHandler h) override {
    steps.push_back("single_instance");
    on_second = std::move(h);
  }
  void add_updater() override { steps.push_back("updater"); }
  void add_deep_link() override { steps.push_back("deep_link"); }
  void add_opener() override { steps.push_back("opener"); }
  // Each access through the builder adds a step, while the setup hook reaches the same registry
  // through app.state() and adds none. The single "state" in the expected order is therefore
  // run_app's own access.
  StateRegistry& state() override {
    steps.push_back("state");
    return app.state();
  }
  void set_command_handler(CommandHandler h) override {
    steps.push_back("command_handler");
    handler_ = std::move(h);
  }
  void set_setup(SetupHook s) override {
    steps.push_back("setup_hook");
    setup_ = std::move(s);
  }
  void set_page_ended(PageEndedHook h) override {
    steps.push_back("page_ended_hook");
    page_ended = std::move(h);
  }
  PageEndedHook page_ended;
  // Needs set_setup to have been called first, because an empty std::function throws when it is
  // called. The step is recorded before either failure, and the loop callback runs on the caller's
  // thread, so run returns only when the callback has.
  Status<std::string> run(std::unique_ptr<AppContext> context) override {
    steps.push_back("run " + context->info().identifier);
    if (run_error) return Err(*run_error);
    // setup_failure_text puts "Einrichtung beim Start fehlgeschlagen: " before the reason; the
    // failure cases further down expect that prefix for setup errors and not for run_error.
    if (auto s = setup_(app); !s) return Err(setup_failure_text(s.error()));
    if (loop) loop(app, handler_);
    return {};
  }

 private:
  CommandHandler handler_;
  SetupHook setup_;
};

// Defaults for a start that succeeds in memory. The options keep a pointer to err, so the stream
// must outlive run_app.
StartupOptions options_with(std::ostringstream& err) {
  StartupOptions o;
  o.generate_context = [] { return std::make_unique<Context>(); };
  o.keychain = store::MemoryKeychain::opener(std::make_shared<store::MemoryKeychain>());
  o.runtime = TaskRuntime::Options{.workers = 2, .blocking_threads = 1};
  o.err = &err;
  // run_app has to return its status to the test here; with true it ends the whole process, which
  // the death test relies on.
  o.exit_when_loop_ends = false;
  o.start_bridge = {};
  return o;
}

TEST(StartupTest, ConfiguresTheShellInOrderAndRunsSetupBeforeTheLoop) {
  TempDir tmp;
  // Neither "nested" nor the folder below it exists yet, so the later is_directory check also
  // shows that missing parents are created.
  const fs::path data_dir = tmp.path() / "nested" / "app.velmari.desktop";
  RecordingBuilder builder(data_dir);
  std::ostringstream err;
  auto options = options_with(err);
  std::vector<std::string> thread_calls;
  // Records the request and then passes it to the real run_on_sized_thread, so the context is
  // still generated on a thread of its own.
  options.run_context_thread = [&](const char* name, std::size_t stack,
                                   const std::function<void()>& body) {
    thread_calls.push_back(std::string(name) + " " + std::to_string(stack));
    builder.steps.push_back("context");
    return run_on_sized_thread(name, stack, body);
  };
  options.start_bridge = [&](App& app, const AppState& state) -> Status<std::string> {
    // A missing bridge gives a different step text, which makes the comparison of the whole list
    // fail.
    builder.steps.push_back(state.bridge ? "bridge" : "bridge without state");
    // The state is registered once the bridge has started.
    EXPECT_EQ(app.state().try_get<AppState>(), nullptr);
    return {};
  };
  std::string answer;
  builder.loop = [&](App& app, const CommandHandler& handler) {
    testing::AnswerSlot slot;
    // ASSERT_TRUE leaves just this callback; run_app still finishes and the checks after it still
    // run.
    ASSERT_TRUE(handler(app, Invoke{"secret_get", InvokeBody::json({{"key", "session"}}), {},
                                    slot.responder()}));
    // wait blocks until the command has answered. Nothing was stored under "session", so a working
    // keychain answers with JSON null.
    answer = slot.wait()->body;
  };
  EXPECT_EQ(run_app(builder, std::move(options)), 0);
  // The hooks and plugins are all in place before the context is generated, and the bridge starts
  // inside run, from the setup hook.
  EXPECT_EQ(builder.steps,
            (std::vector<std::string>{"single_instance", "updater", "state", "deep_link", "opener",
                                      "command_handler", "setup_hook", "page_ended_hook", "context",
                                      "run app.velmari.desktop", "bridge"}));
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(thread_calls, (std::vector<std::string>{"gen-context 8388608"}));
  EXPECT_TRUE(fs::is_directory(data_dir));
  auto* state = builder.app.state().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, data_dir);
  ASSERT_NE(state->store, nullptr);
  ASSERT_NE(state->bridge, nullptr);
  EXPECT_FALSE(*state->bridge->running.lock());
  EXPECT_FALSE(state->bridge->secret.lock()->has_value());
  auto* update = builder.app.state().try_get<update::UpdateState>();
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->pending_update.has_value());
  EXPECT_FALSE(update->installing.load());
  EXPECT_EQ(answer, "null");  // the keychain service name was set by the setup hook
  EXPECT_EQ(err.str(), "");
}

// Counts the cancellations of every running export.
class CountingExporter : public media::VideoExporter {
 public:
  std::string_view library_name() const override { return "none"; }
  // Refuses every export, so the tests can observe nothing but the calls to cancel_all.
  Result<std::unique_ptr<media::VideoExport>, media::ExportRefusal> start(const fs::path&,
                                                                           int) override {
    return Err(media::ExportRefusal{media::ExportRefusal::Kind::unreadable, "none"});
  }
  void cancel_all() override { ++cancelled; }
  // A plain int is enough because the test reads it right after page_ended returns, on the same
  // thread.
  int cancelled = 0;
};

TEST(StartupTest, AnEndedPageLetsGoOfWhatTheApplicationHeldForIt) {
  TempDir tmp;
  RecordingBuilder builder(tmp.path() / "app.velmari.desktop");
  std::ostringstream err;
  auto options = options_with(err);
  // The test keeps its own reference, since the options are moved into run_app and the count is
  // read later.
  auto exporter = std::make_shared<CountingExporter>();
  options.video_exporter = exporter;
  builder.loop = [&](App& app, const CommandHandler&) {
    ASSERT_TRUE(builder.page_ended);
    // Fills account, busy and pending as if a page were in use. What lock() returns is a temporary
    // that ends with its statement, so no lock is still held when page_ended is called.
    auto* state = app.state().try_get<AppState>();
    ASSERT_NE(state, nullptr);
    *state->bridge->account.lock() = nlohmann::json::object();
    *state->bridge->busy.lock() = {"draft"};
    // Shared between the pending entry and the test, so the test can still wait on the channel
    // whatever happens to the entry.
    auto channel = std::make_shared<bridge::ReplyChannel>();
    (*state->bridge->pending.lock())["call"] = bridge::PendingCall{channel, std::nullopt, false};
    builder.page_ended(app);
    EXPECT_FALSE(state->bridge->account.lock()->has_value());
    EXPECT_TRUE(state->bridge->busy.lock()->empty());
    // The call's wait ends at once without a reply; its relay removes the entry itself.
    EXPECT_FALSE(channel->receive_for(std::chrono::hours(1)).has_value());
    EXPECT_EQ(exporter->cancelled, 1);
  };
  EXPECT_EQ(run_app(builder, std::move(options)), 0);
  EXPECT_EQ(err.str(), "");
}

TEST(StartupTest, EveryFailureBeforeTheLoopEndsWithStatus101) {
  TempDir tmp;
  // A regular file where a later case needs a folder: creating "a-file/app" below it fails with
  // ENOTDIR, which is error 20.
  std::ofstream(tmp.path() / "a-file") << "x";
  // The data folder an instance already runs on (here, elsewhere or on another machine).
  const fs::path taken = tmp.path() / "taken";
  // Declared outside the cases so that the lock taken in arrange is still held while run_app tries
  // to take it.
  std::shared_ptr<store::DataDirLock> first_instance;
  struct Case {
    const char* label;
    fs::path data_dir;
    std::function<void(StartupOptions&, RecordingBuilder&)> arrange;
    // The whole text, compared exactly. Thread and context failures stand alone, run errors start
    // with "velmari konnte nicht starten: ", and setup errors carry the setup prefix after that.
    std::string err;
  };
  const Case cases[] = {
      {"the context thread cannot be started", tmp.path() / "d",
       [](StartupOptions& o, RecordingBuilder&) {
         // Reports EAGAIN without calling the body, just as a failed thread creation would, so no
         // context is ever generated.
         o.run_context_thread = [](const char*, std::size_t, const std::function<void()>&) {
           return std::error_code(EAGAIN, std::generic_category());
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
      {"the context fails inside its thread", tmp.path() / "d",
       [](StartupOptions& o, RecordingBuilder&) {
         o.generate_context = []() -> std::unique_ptr<AppContext> {
           // The expected output is the fixed line alone: the text of the exception does not reach
           // the user.
           throw std::runtime_error("Konfiguration kaputt");
         };
       },
       std::string(kContextFailedLine) + "\n"},
      {"the application cannot be built", tmp.path() / "d",
       [](StartupOptions&, RecordingBuilder& b) { b.run_error = "kein Fenster"; },
       "velmari konnte nicht starten: kein Fenster\n"},
      {"the data folder cannot be resolved", fs::path(),
       [](StartupOptions&, RecordingBuilder&) {},
       "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Datenordner "
       "unbekannt\n"},
      {"the data folder cannot be created", tmp.path() / "a-file" / "app",
       [](StartupOptions&, RecordingBuilder&) {},
       "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Not a directory (os "
       "error 20)\n"},
      {"another instance runs on the data folder", taken,
       [&](StartupOptions&, RecordingBuilder&) {
         fs::create_directories(taken);
         first_instance = store::DataDirLock::acquire(taken).value();
       },
       "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Der Datenordner " +
           taken.string() +
           " wird schon von einer anderen laufenden velmari-Instanz benutzt (auf diesem oder einem "
           "anderen Rechner); beende sie zuerst\n"},
      {"the bridge thread cannot be created", tmp.path() / "d",
       [](StartupOptions& o, RecordingBuilder&) {
         // Uses the real start_bridge_thread with a spawn function that fails, so its own error
         // text is tested and no thread starts.
         o.start_bridge = [](App& app, const AppState& state) {
           return start_bridge_thread(app, state, [](std::function<void()>) {
             return std::error_code(EAGAIN, std::generic_category());
           });
         };
       },
       "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Lokale Schnittstelle: "
       "Thread nicht startbar: Resource temporarily unavailable\n"},
  };
  for (const auto& c : cases) {
    // A fresh builder for each case keeps registered state from one case out of the next.
    RecordingBuilder builder(c.data_dir);
    std::ostringstream err;
    auto options = options_with(err);
    // Must come before the options are moved into run_app.
    c.arrange(options, builder);
    EXPECT_EQ(run_app(builder, std::move(options)), 101) << c.label;
    EXPECT_EQ(err.str(), c.err) << c.label;
    // AppState is registered only after the last step that can fail, so none of these paths leaves
    // one behind.
    EXPECT_EQ(builder.app.state().try_get<AppState>(), nullptr) << c.label;
  }
}

// Closing the window ends the process: it exits with status 0 as soon as the loop has ended, also
// while a command is still running (here one waiting for a keychain prompt that never comes).
TEST(StartupDeathTest, TheProcessEndsWithTheLoopWithoutWaitingForRunningCommands) {
  // The threadsafe style runs the test binary again for the child instead of only forking, which
  // matters here because the body starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start_and_close = [] {
    TempDir tmp;
    RecordingBuilder builder(tmp.path() / "data");
    std::ostringstream err;
    auto options = options_with(err);
    options.exit_when_loop_ends = true;
    auto keychain = std::make_shared<store::MemoryKeychain>();
    // A std::promise cannot be copied, so the rule and the loop callback share one through a
    // pointer.
    auto entered = std::make_shared<std::promise<void>>();
    keychain->set_failure_rule([entered](store::MemoryKeychain::Op, std::string_view) {
      // A promise accepts one value and throws on a second, so this works for a single keychain
      // access.
      entered->set_value();
      // The temporary promise lives until the full expression ends, so it is not destroyed during
      // the wait and the wait cannot end with a broken promise.
      std::promise<void>().get_future().wait();  // never answered
      return std::optional<std::string>();
    });
    options.keychain = store::MemoryKeychain::opener(keychain);
    testing::AnswerSlot slot;
    builder.loop = [&](App& app, const CommandHandler& handler) {
      handler(app, Invoke{"secret_get", InvokeBody::json({{"key", "session"}}), {},
                          slot.responder()});
      // Ends the loop only once the command is known to be blocked in the keychain; otherwise the
      // process might exit before the command had begun.
      entered->get_future().wait();
    };
    run_app(builder, std::move(options));
    // A status other than 0 makes the test fail if run_app returns.
    std::_Exit(3);  // not reached
  };
  EXPECT_EXIT(start_and_close(), ::testing::ExitedWithCode(0), "");
}

TEST(StartupTest, TheContextThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  // A false error code means the thread ran. The body writes stack and name by reference and they
  // are read straight afterwards, so run_on_sized_thread must return only when the body has
  // finished.
  ASSERT_FALSE(run_on_sized_thread("gen-context", kContextThreadStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  }));
  EXPECT_EQ(stack, kContextThreadStack);
  EXPECT_STREQ(name, "gen-context");
}

TEST(SecondInstanceTest, BringsTheMainWindowBackUnlessTheOpenLinkStartedIt) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> requests;
  };
  // The order matters: the window is unminimized before it gets the focus.
  const std::vector<std::string> shown = {"unminimize", "set_focus"};
  const Case cases[] = {
      {"no arguments", {}, shown},
      {"the open link", {"velmari://open"}, {}},
      {"a longer link with the open prefix", {"/usr/bin/velmari", "velmari://opened?x"}, {}},
      {"a connection link", {"velmari://connected?code=1"}, shown},
      {"13 bytes of the prefix", {"velmari://ope"}, shown},
  };
  for (const auto& c : cases) {
    testing::FakeApp app;
    auto window = app.add_window("main");
    on_second_instance(app, c.args, "/home");
    EXPECT_EQ(window->requests(), c.requests) << c.label;
  }
  testing::FakeApp no_window;
  on_second_instance(no_window, {}, "/");  // nothing to bring back, nothing happens
}

}  // namespace
}  // namespace velmari::shell
