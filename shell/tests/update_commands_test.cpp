// The update commands over a scripted updater: the check's answer and what it keeps, the install's
// refusals, its progress events and its failures, and the restart after a verified install.
#include <gtest/gtest.h>

#include <thread>

#include "config/app_context.h"
#include "shell/app/commands.h"
#include "shell/testing/doubles.h"
#include "update/testing/fake_updater.h"

namespace velmari::shell {
namespace {

using update::FailureKind;
using update::UpdateFailure;
using update::UpdateRecord;
using update::testing::FakeUpdaters;
using update::testing::UpdaterScript;

// Calls update_check and update_install through the application's command table, with a fake
// updater whose outcome is scripted beforehand, and compares whole answers. The commands share one
// UpdateState: a check stores what it found in pending_update, an install downloads that update,
// and installing marks one that is running. The fixture registers this state, the updater settings
// and the fake backend before a command is called. Progress takes a separate path, as
// update-progress events collected by the application's recording emitter.
UpdateRecord record(std::string version, std::optional<std::string> published = std::nullopt) {
  return UpdateRecord{std::move(version), std::move(published), std::nullopt,
                      "https://r.example/velmari.tar.gz", "c2ln"};
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.app_info.version = "0.2.14";
    app_.state().manage<update::UpdateState>();
    app_.state().manage<config::UpdaterConfig>(config::UpdaterConfig{
        {"https://r.example/updates/{{target}}-{{arch}}.json"}, "a2V5", true, false});
    // The backend shares fakes_ with the test, so a script set later applies to the next command
    // and the recorded calls can be read back.
    app_.state().manage<update::UpdaterBackend>(FakeUpdaters::backend(fakes_));
  }
  Response call(const std::string& name) { return testing::call_json(table_, runtime_, app_, name, "{}"); }
  update::UpdateState& state() { return *app_.state().try_get<update::UpdateState>(); }
  // Copies the record under the mutex, so callers can look at it after the lock is gone.
  std::optional<UpdateRecord> pending() {
    std::lock_guard lock(state().mutex);
    return state().pending_update;
  }
  // Returns the events of the whole test so far, not just those of the last call, and checks the
  // name of each on the way.
  std::vector<std::string> progress_events() {
    std::vector<std::string> out;
    // The cast is unchecked and holds only while the fake application's emitter is a
    // RecordingEmitter.
    for (const auto& e : static_cast<testing::RecordingEmitter&>(*app_.emitter).events()) {
      EXPECT_EQ(e.name, "update-progress");
      out.push_back(e.payload_json);
    }
    return out;
  }
  void script(UpdaterScript s) { fakes_->set_script(std::move(s)); }

  std::shared_ptr<FakeUpdaters> fakes_ = std::make_shared<FakeUpdaters>();
  testing::FakeApp app_;
  CommandTable table_ = app_commands();
  // Declared last and so destroyed first, before the application and the table that its tasks may
  // use.
  TaskRuntime runtime_;
};

using testing::command_error;

TEST_F(UpdateCommandsTest, CheckAnswersAndKeepsWhatItFound) {
  struct Case {
    const char* label;
    Result<std::optional<UpdateRecord>, UpdateFailure> check;
    Response answer;
    // Depends on the cases before it, since all run on the same state: "0.2.15" is kept by the
    // third case and must survive the four failures after it.
    std::optional<std::string> pending_after;  // version kept, none: empty
  };
  // The order of the cases is part of the test. A date is converted to UTC, so 10:00 at +02:00
  // becomes 08:00Z. "0.3.0+build.1" fails the pattern because a "+" is not allowed, and "0.3"
  // because the third number is missing.
  const Case cases[] = {
      {"an update with its time in UTC", std::optional(record("0.3.0", "2026-05-01T10:00:00+02:00")),
       Response::json(R"({"available":{"publishedAt":"2026-05-01T08:00:00Z","version":"0.3.0"},)"
                      R"("currentVersion":"0.2.14","updatedBy":"app"})"),
       "0.3.0"},
      {"a later check that finds nothing empties it", std::optional<UpdateRecord>{},
       Response::json(R"({"available":null,"currentVersion":"0.2.14","updatedBy":"app"})"), std::nullopt},
      {"an update without a date", std::optional(record("0.2.15")),
       Response::json(R"({"available":{"publishedAt":null,"version":"0.2.15"},)"
                      R"("currentVersion":"0.2.14","updatedBy":"app"})"),
       "0.2.15"},
      {"a version outside the pattern keeps the previous update", std::optional(record("0.3.0+build.1")),
       command_error("invalid", R"(doesn't match pattern "^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$")"), "0.2.15"},
      {"a short version likewise", std::optional(record("0.3")),
       command_error("invalid", R"(doesn't match pattern "^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$")"), "0.2.15"},
      {"unreachable storage", Err(UpdateFailure{FailureKind::Network, "error sending request"}),
       command_error("network", "error sending request"), "0.2.15"},
      {"no manifest", Err(UpdateFailure{FailureKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote"}),
       command_error("invalid", "Could not fetch a valid release JSON from the remote"), "0.2.15"},
  };
  for (const auto& c : cases) {
    UpdaterScript s;
    s.check = c.check;
    script(s);
    EXPECT_EQ(call("update_check"), c.answer) << c.label;
    const auto kept = pending();
    EXPECT_EQ(kept ? std::optional(kept->version) : std::nullopt, c.pending_after) << c.label;
  }
  // The updater is built from the configured settings and the running version.
  const auto settings = fakes_->calls().settings.back();
  EXPECT_EQ(settings.endpoints.at(0), "https://r.example/updates/{{target}}-{{arch}}.json");
  EXPECT_EQ(settings.current_version, "0.2.14");
  EXPECT_TRUE(settings.require_signed_version);
}

TEST_F(UpdateCommandsTest, AnUpdaterThatCannotBeBuiltAnswersThroughTheErrorMap) {
  UpdaterScript s;
  s.make_failure = UpdateFailure{FailureKind::NoEndpoint, "Updater does not have any endpoints set."};
  script(s);
  EXPECT_EQ(call("update_check"), command_error("install", "Updater does not have any endpoints set."));
  {
    // Filled by hand, as the failed check above stored nothing. The block releases the mutex
    // before the command runs and needs it.
    std::lock_guard lock(state().mutex);
    state().pending_update = record("0.2.15");
  }
  EXPECT_EQ(call("update_install"), command_error("install", "Updater does not have any endpoints set."));
  // A failure while building the updater must clear the flag, or each later install would be
  // refused.
  EXPECT_FALSE(state().installing);
}

TEST_F(UpdateCommandsTest, InstallRefusalsBeforeTheDownload) {
  EXPECT_EQ(call("update_install"), command_error("not_found", "kein Update gefunden (update_check)"));
  EXPECT_FALSE(state().installing);

  // Set by hand to stand for a running install. No update is pending either, yet the answer names
  // the running install, so this flag is looked at first.
  state().installing = true;  // another install runs
  EXPECT_EQ(call("update_install"), command_error("install", "ein Update wird schon installiert"));
  // The refused call must not clear a flag that belongs to the other install.
  EXPECT_TRUE(state().installing);
  EXPECT_EQ(fakes_->calls().downloads, 0);
}

TEST_F(UpdateCommandsTest, InstallFailuresKeepTheUpdateAndReportProgress) {
  UpdaterScript found;
  // One check serves all four cases, because a failed install leaves the pending update in place.
  found.check = std::optional(record("0.2.15"));
  script(found);
  ASSERT_EQ(call("update_check").kind, Response::Kind::Json);

  struct Case {
    const char* label;
    UpdaterScript script;
    Response answer;
    std::vector<std::string> events;
    // Calls this case adds, not totals.
    int verifies, installs;
  };
  auto with = [](std::vector<std::uint64_t> pieces, std::optional<std::uint64_t> size) {
    UpdaterScript s;
    s.pieces = std::move(pieces);
    s.size = size;
    return s;
  };
  // With 3 pieces of 1000 the first reports, 2000 follows too soon to report, and 3000 reports
  // because it reaches the total. Without a size the second piece stays silent; with a size of 0
  // both pieces report and the total is null.
  Case cases[] = {
      {"download answered 404", with({}, std::nullopt),
       command_error("invalid", "`Download request failed with status: 404 Not Found`"), {}, 0, 0},
      {"three quick pieces of a known size: the first and the last report", with({1000, 1000, 1000}, 3000),
       command_error("signature", "The signature verification failed"),
       {R"({"downloaded":1000,"total":3000})", R"({"downloaded":3000,"total":3000})"}, 1, 0},
      {"no size: the first piece reports, without a total", with({10, 10}, std::nullopt),
       command_error("signature", "The signature was created with a different key than the one provided"),
       {R"({"downloaded":10,"total":null})"}, 1, 0},
      {"a size of 0: every piece, without a total", with({5, 5}, 0), command_error("install", "failed to create temporary directory"),
       {R"({"downloaded":5,"total":null})", R"({"downloaded":10,"total":null})"}, 1, 1},
  };
  // The failures are assigned by index, so they must follow the order of the cases. Where one
  // strikes decides the counts: a failed download reaches neither verify nor install, a bad
  // signature stops before install, and a failed install has passed both.
  cases[0].script.download_failure =
      UpdateFailure{FailureKind::DownloadStatus, "`Download request failed with status: 404 Not Found`"};
  cases[1].script.verify_failure = UpdateFailure{FailureKind::Signature, "The signature verification failed"};
  cases[2].script.verify_failure =
      UpdateFailure{FailureKind::Signature, "The signature was created with a different key than the one provided"};
  cases[3].script.install_failure = UpdateFailure{FailureKind::TempDirNotCreated, "failed to create temporary directory"};

  // The fake counts across the whole test, so the expected numbers are summed up in the same way.
  int verifies = 0, installs = 0;
  for (auto& c : cases) {
    const auto events_before = progress_events().size();
    script(c.script);
    EXPECT_EQ(call("update_install"), c.answer) << c.label;
    const auto events = progress_events();
    // Skips the events of earlier cases and compares only those this install raised.
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(events_before), events.end()), c.events)
        << c.label;
    verifies += c.verifies;
    installs += c.installs;
    EXPECT_EQ(fakes_->calls().verifies, verifies) << c.label;
    EXPECT_EQ(fakes_->calls().installs, installs) << c.label;
    EXPECT_FALSE(state().installing) << c.label;
    ASSERT_TRUE(pending()) << c.label;  // a retry needs no new check
  }
  // The download that failed is recorded as well, so four installs give four entries.
  EXPECT_EQ(fakes_->calls().downloaded_versions, (std::vector<std::string>(4, "0.2.15")));
}

TEST_F(UpdateCommandsTest, AVerifiedInstallRestarts) {
  // The child starts the test binary again and repeats the test from the top, so it does its own
  // check before it installs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UpdaterScript s;
  s.check = std::optional(record("0.2.15"));
  s.pieces = {10};
  // Equal to the single piece, so the download is complete.
  s.size = 10;
  script(s);
  ASSERT_EQ(call("update_check").kind, Response::Kind::Json);
  // The fake application's restart ends the process with status 0; no answer comes first.
  EXPECT_EXIT(
      {
        (void)call("update_install");
        std::fprintf(stderr, "answered instead of restarting\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmari::shell
