// Crash safety of bringing a backup in: a child process opens a profile, saves drafts on one
// thread and runs the merge or restore command of one 500-draft envelope on another, and is
// killed with SIGKILL at a random moment of the command, 200 times, and more until the kills have
// landed on both sides of the commit (how many land where depends on how loaded the machine is,
// and a kill test must not fail by timing; at most 1,000 kills). After every kill the
// database must be intact, hold the whole merge or none of it, and every save the child saw
// committed. The envelope is sealed once per test; every round starts from the same profile.
//
// run_on_damaged kills the restore's way back instead: every round starts from the same damaged
// database (its header overwritten, with or without a write-ahead log beside it), which the open
// refuses, and the child restores onto it. After every kill the next open must either refuse the
// profile with the way-back text, the damaged file and its log in place byte for byte, or open
// every draft of the backup; and no kill may leave the damaged log beside another database.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <vector>
#include <algorithm>
#include <thread>

#include "backup/commands.h"
#include "backup/keys.h"
#include "backup/tests/helpers.h"
#include "contract/json.h"
#include "store/draft_commands.h"
#include "store/tests/damage.h"

namespace velmari::backup::testing {

namespace fs = std::filesystem;

inline constexpr const char* kCrashPassword = "richtig-langes-passwort";
inline constexpr int kEnvelopeDrafts = 500;
inline constexpr int kStatsDays = 60;
// A draft of the profile that the envelope's deletion mark removes.
inline constexpr const char* kDoomedDraft = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

// Ids by their family: 'e' for the envelope's drafts, 'c' for those the child saves.
inline std::string family_id(char family, long long n) {
  char id[40];
  std::snprintf(id, sizeof id, "%c0000000-0000-4000-8000-%012lld", family, n);
  return id;
}

// What the child tells the parent, one 8-byte value per write (atomic on a pipe): a saved
// draft's number (from 1 on), or one of these.
inline constexpr std::int64_t kCommandStarts = -1;
inline constexpr std::int64_t kCommandDone = -2;
inline constexpr std::int64_t kCommandFailed = -3;

// The command under test, run in the child on its own profile slot.
using BackupCommand = std::function<Result<std::string, CommandError>(BackupServices&)>;

class BackupCrashHarness {
 public:
  // Seals the envelope from a source profile under a key of the cheapest parameters, kept as
  // "backup-key" in the keychain the children inherit; writes the profile every round starts
  // from: an older copy of the doomed draft and nothing else.
  BackupCrashHarness() {
    source_.emplace();
    World& w = *source_;
    const std::string salt = "salt-of-16-bytes";
    auto bytes = system_key_derivation().derive(kCrashPassword, salt, kTestParams);
    std::string text = base64_encode(bytes->view());
    StoredKey key{kAccount, base64_encode(salt), kTestParams, Secret::adopt(text)};
    EXPECT_TRUE(store_key(w.secrets, "backup-key", key));
    std::string sql = "BEGIN;";
    for (int i = 1; i <= kEnvelopeDrafts; ++i) {
      const std::string id = family_id('e', i);
      sql += "INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('" + id +
             "', '" + contract::write_canonical(draft_record(id, "2025-02-01T09:00:00Z",
                                                             std::string(400, 'x'))["draft"]) +
             "', '[]', '2024-03-01T09:00:00Z', '2025-02-01T09:00:00Z');";
    }
    for (int d = 1; d <= kStatsDays; ++d) {
      char day[16];
      std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + (d - 1) / 28, 1 + (d - 1) % 28);
      sql += std::string("INSERT INTO account_stats (channel_id, day, followers, fetched_at) VALUES "
                         "('11111111-1111-4111-8111-111111111111', '") + day + "', " +
             std::to_string(100 + d) + ", '2025-03-01T09:00:00Z');";
    }
    sql += std::string("INSERT INTO draft_tombstones (id, deleted_at) VALUES ('") + kDoomedDraft +
           "', '2025-01-01T00:00:00Z');COMMIT;";
    w.exec(sql);
    auto s = w.services();
    auto sealed = seal_backup(s, kAccount, false);
    EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().message);
    if (sealed) envelope_ = json::parse(*sealed)["envelope"].get<std::string>();

    World base;
    base.exec("INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('" +
              std::string(kDoomedDraft) + "', '" +
              contract::write_canonical(draft_record(kDoomedDraft, "2024-06-01T09:00:00Z")["draft"]) +
              "', '[]', '2024-03-01T09:00:00Z', '2024-06-01T09:00:00Z')");
    base_db_ = base_dir_.path() / "velmari.db";
    EXPECT_TRUE(store::profile_close(base.slot));
    fs::copy_file(base.db_path(), base_db_);
  }

  const std::string& envelope() const { return envelope_; }

  // Kills `command` 200 times at random moments, and more until a kill landed before the commit
  // and one after it; `label` names the test in the figures it prints.
  void run(const char* label, const BackupCommand& command) {
    ASSERT_FALSE(envelope_.empty());
    const double command_ms = calibrate(command);
    std::fprintf(stderr, "%s takes %.0f ms unkilled\n", label, command_ms);
    // Half the kills land anywhere in the command, half in its last part, where the merge is
    // written and committed, or just after it, among the saves. Four children run at a time,
    // each on a profile of its own.
    int whole = 0, none = 0, acknowledged_commands = 0;
    int kills = 0;
    kill_rounds(
        label, command, command_ms, 20261216,
        [&](const Outcome& out, int lane) {
          const bool merged = check_database(out, lane);
          (merged ? whole : none) += 1;
          acknowledged_commands += out.done ? 1 : 0;
        },
        [&] { return none > 0 && whole > 0; }, kills);
    if (::testing::Test::HasFatalFailure()) return;
    std::printf("%s: %d kills in a command of %.0f ms: %d left the whole merge (%d after the "
                "command answered), %d none of it\n",
                label, kills, command_ms, whole, acknowledged_commands, none);
    EXPECT_GT(none, 0) << "no kill landed before the commit";
    EXPECT_GT(whole, 0) << "no kill landed after the commit";
  }

 private:
  static constexpr int kLanes = 4;
  static constexpr int kMaxKills = 1000;
  struct Child {
    pid_t pid;
    int fd;
    std::set<std::int64_t> saves;  // acknowledged before the command started
    std::chrono::steady_clock::time_point started;
  };
  struct Outcome {
    bool killed = false;
    bool done = false;    // the command answered before the kill
    bool failed = false;  // it answered a failure
    std::set<std::int64_t> saves;
  };

  // 200 kills of `command` of about `command_ms`, four children at a time, each on a profile of
  // its own, and more, up to kMaxKills, while `covered` says that the kills so far have not landed
  // everywhere they must: in every other child the kill lands anywhere in the command, in the
  // others in its last part or just after it. `seen` gets each killed child's outcome and lane.
  // `kills` counts them.
  template <typename Seen, typename Covered>
  void kill_rounds(const char* label, const BackupCommand& command, double command_ms,
                   unsigned seed, Seen seen, Covered covered, int& kills) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> anywhere(0, 1.05), late(0.75, 1.1);
    kills = 0;
    for (int& round = kills; round < 200 || (round < kMaxKills && !covered()); round += kLanes) {
      SCOPED_TRACE("rounds from " + std::to_string(round));
      std::vector<Child> children;
      std::vector<std::chrono::steady_clock::time_point> deadlines;
      for (int lane = 0; lane < kLanes; ++lane) {
        reset_target(lane);
        children.push_back(start(command, lane));
        const double share = (round / kLanes + lane) % 2 ? late(random) : anywhere(random);
        deadlines.push_back(children.back().started +
                            std::chrono::microseconds(static_cast<long>(share * command_ms * 1000)));
      }
      std::vector<int> order(kLanes);
      for (int lane = 0; lane < kLanes; ++lane) order[lane] = lane;
      std::sort(order.begin(), order.end(), [&](int a, int b) { return deadlines[a] < deadlines[b]; });
      for (int lane : order) {
        std::this_thread::sleep_until(deadlines[lane]);
        ASSERT_EQ(kill(children[lane].pid, SIGKILL), 0);
      }
      for (int lane = 0; lane < kLanes; ++lane) {
        Outcome out = reap(children[lane]);
        ASSERT_TRUE(out.killed) << "the child ended on its own";
        ASSERT_FALSE(out.failed) << "the command failed in the child";
        seen(out, lane);
      }
      if (round % 40 == 36) std::fprintf(stderr, "%s: %d rounds\n", label, round + kLanes);
    }
  }

  fs::path data_dir(int lane) const { return target_.path() / ("data-" + std::to_string(lane)); }
  fs::path db_path(int lane) const { return data_dir(lane) / "accounts" / kAccount / "velmari.db"; }

  void reset_target(int lane) {
    fs::remove_all(data_dir(lane));
    fs::create_directories(db_path(lane).parent_path());
    if (!damaged_) {
      fs::copy_file(base_db_, db_path(lane));
      return;
    }
    velmari::testing::write_file(db_path(lane), damaged_db_);
    if (!damaged_wal_.empty()) velmari::testing::write_file(db_path(lane).string() + "-wal", damaged_wal_);
  }

  // The damaged database every round of run_on_damaged starts from: the base profile, with a
  // write-ahead log of 17 frames beside it when `with_log`, and four bytes of its header
  // overwritten.
  void make_damaged(bool with_log) {
    const fs::path db = base_dir_.path() / (with_log ? "damaged-with-log.db" : "damaged.db");
    fs::copy_file(base_db_, db);
    if (with_log) {
      std::string frames = "CREATE TABLE later (x TEXT);";
      for (int i = 0; i < 16; ++i) frames += "INSERT INTO later VALUES (printf('%0900d', 1));";
      velmari::testing::sqlite_tool(db, frames, /*keep_log=*/true);
      damaged_wal_ = velmari::testing::read_file(db.string() + "-wal");
      ASSERT_GE(damaged_wal_.size(), 17u * 4096u);
    } else {
      damaged_wal_.clear();
    }
    std::string bytes = velmari::testing::read_file(db);
    bytes.replace(2, 4, "\xde\xad\xbe\xef");
    damaged_db_ = bytes;
    damaged_ = true;
  }

  // The child of run_on_damaged: the open refuses the profile, and the command runs on the slot
  // it left empty; after its answer the child waits for its kill.
  [[noreturn]] void damaged_child_main(const BackupCommand& command, int lane, int fd) {
    store::Secrets secrets(store::MemoryKeychain::opener(source_->keychain));
    secrets.init(kService);
    store::ProfileSlot slot([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
      return std::set<std::string>();
    });
    if (store::profile_open(slot, data_dir(lane), kAccount)) _exit(3);
    auto tell = [fd](std::int64_t v) {
      if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(4);
    };
    shell::testing::RecordingEmitter events;
    CountingDerivation kdf;
    FixedRandom random;
    BackupServices services{secrets, slot, events, kdf, random, data_dir(lane)};
    tell(kCommandStarts);
    auto answered = command(services);
    tell(answered ? kCommandDone : kCommandFailed);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  // The child: the profile opened in a slot of its own, a saver thread, and the command.
  [[noreturn]] void child_main(const BackupCommand& command, int lane, int fd) {
    store::Secrets secrets(store::MemoryKeychain::opener(source_->keychain));
    secrets.init(kService);
    store::ProfileSlot slot([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
      return std::set<std::string>();
    });
    if (!store::profile_open(slot, data_dir(lane), kAccount)) _exit(3);
    auto tell = [fd](std::int64_t v) {
      if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(4);
    };
    std::thread saver([&] {
      for (std::int64_t n = 1;; ++n) {
        const std::string id = family_id('c', n);
        {
          auto guard = slot.lock();
          if (!guard) _exit(5);
          auto profile = guard->open_profile();
          if (!profile) _exit(5);
          auto saved = store::draft_save((*profile)->db, kAccount, kAccount,
                                         draft_record(id, "2026-01-01T09:00:00Z")["draft"],
                                         std::nullopt);
          if (!saved) _exit(6);
        }
        tell(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    shell::testing::RecordingEmitter events;
    CountingDerivation kdf;
    FixedRandom random;
    BackupServices services{secrets, slot, events, kdf, random};
    tell(kCommandStarts);
    auto answered = command(services);
    tell(answered ? kCommandDone : kCommandFailed);
    saver.join();  // never returns: the saver runs until the kill
    _exit(7);
  }

  Child start(const BackupCommand& command, int lane) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (damaged_) damaged_child_main(command, lane, fds[1]);
      child_main(command, lane, fds[1]);
    }
    close(fds[1]);
    // The kill is timed from the command's start, not from the fork.
    Child child{pid, fds[0], {}, {}};
    std::int64_t v = 0;
    while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v != kCommandStarts) {
      child.saves.insert(v);
    }
    child.started = std::chrono::steady_clock::now();
    return child;
  }

  Outcome reap(Child& child) {
    Outcome out;
    out.saves = std::move(child.saves);
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::int64_t v = 0;
    while (read(child.fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
      if (v == kCommandDone) out.done = true;
      else if (v == kCommandFailed) out.failed = true;
      else if (v > 0) out.saves.insert(v);
    }
    close(child.fd);
    return out;
  }

  // The command's duration unkilled, as long as it takes with kLanes children at a time (the
  // children are killed after it answered): the longest of one such round.
  double calibrate(const BackupCommand& command) {
    std::vector<Child> children;
    for (int lane = 0; lane < kLanes; ++lane) {
      reset_target(lane);
      children.push_back(start(command, lane));
    }
    double ms = 0;
    for (Child& child : children) {
      std::int64_t v = 0;
      while (read(child.fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
        if (v == kCommandDone || v == kCommandFailed) {
          ms = std::max(ms, std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - child.started).count());
          EXPECT_EQ(v, kCommandDone) << "the command failed";
          break;
        }
      }
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
      close(child.fd);
    }
    return ms;
  }

  // The checks after a kill; whether the merge is there.
  bool check_database(const Outcome& out, int lane) {
    bool whole = false;
    {
      auto db = store::Connection::open(db_path(lane));
      EXPECT_TRUE(db);
      if (!db) return false;
      auto check = db->prepare("PRAGMA integrity_check");
      EXPECT_TRUE(check && *check->step());
      EXPECT_EQ(*check->column_text(0), "ok");
      const auto count = [&](const std::string& sql) { return *store::query_int64(*db, sql); };
      const std::int64_t merged = count("SELECT count(*) FROM drafts WHERE id LIKE 'e0000000-%'");
      const std::int64_t stats = count("SELECT count(*) FROM account_stats");
      const std::int64_t doomed =
          count(std::string("SELECT count(*) FROM drafts WHERE id = '") + kDoomedDraft + "'");
      whole = merged == kEnvelopeDrafts && stats == kStatsDays && doomed == 0;
      const bool none = merged == 0 && stats == 0 && doomed == 1;
      EXPECT_TRUE(whole || none) << "part of a merge: " << merged << " drafts, " << stats
                                 << " statistics rows, doomed draft " << doomed;
      if (out.done) {
        EXPECT_TRUE(whole) << "an answered merge is gone";
      }
      auto st = db->prepare("SELECT id FROM drafts WHERE id LIKE 'c0000000-%'");
      std::set<std::string> stored;
      while (*st->step()) stored.insert(*st->column_text(0));
      for (std::int64_t n : out.saves) {
        EXPECT_TRUE(stored.count(family_id('c', n))) << "the acknowledged save " << n << " is lost";
      }
    }
    // And the application opens it again.
    auto reopened = store::load_profile(data_dir(lane), kAccount, [](store::Connection&) {
      return Result<std::set<std::string>, store::StoreError>(std::set<std::string>());
    });
    EXPECT_TRUE(reopened) << (reopened ? "" : reopened.error().text());
    return whole;
  }

  // What a kill of the way back left, seen in the account folder before the next open.
  struct DamagedOutcome {
    bool midway = false;    // the way back had begun (an entry beyond the database and its
                            // log files) and the command had not answered
    bool restored = false;  // the next open showed the restored profile
  };

  // The checks after a kill of the way back.
  DamagedOutcome check_damaged(const Outcome& out, int lane) {
    DamagedOutcome result;
    const fs::path account = db_path(lane).parent_path();
    const std::string db = db_path(lane).string();
    std::set<std::string> extra;
    for (const auto& e : fs::directory_iterator(account)) {
      const std::string name = e.path().filename().string();
      if (name != "velmari.db" && name != "velmari.db-wal" && name != "velmari.db-shm") extra.insert(name);
    }
    result.midway = !extra.empty() && !out.done;
    std::string listing;
    for (const auto& name : extra) listing += name + " ";
    SCOPED_TRACE("left beside the database: " + listing);
    const auto bytes_at = [](const std::string& path) -> std::optional<std::string> {
      if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
      return velmari::testing::read_file(path);
    };
    const bool damaged_in_place = bytes_at(db) == damaged_db_;
    // The damaged log never stays beside any other database, nor beside none.
    if (!damaged_wal_.empty() && !damaged_in_place) {
      EXPECT_NE(bytes_at(db + "-wal"), damaged_wal_) << "the damaged log beside another database";
    }

    store::ProfileSlot slot([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
      return std::set<std::string>();
    });
    auto opened = store::profile_open(slot, data_dir(lane), kAccount);
    if (!opened) {
      EXPECT_TRUE(opened.error().message.ends_with(store::kDamagedWayBack)) << opened.error().message;
      EXPECT_EQ(bytes_at(db), damaged_db_) << "the refused database is not the damaged file";
      if (!damaged_wal_.empty()) {
        EXPECT_EQ(bytes_at(db + "-wal"), damaged_wal_) << "the damaged file lost its log";
      }
      EXPECT_FALSE(out.done) << "an answered restore is gone";
      return result;
    }
    result.restored = true;
    auto guard = slot.lock();
    EXPECT_TRUE(guard);
    if (!guard) return result;
    store::Connection& conn = guard->profile()->db;
    auto check = conn.prepare("PRAGMA integrity_check");
    EXPECT_TRUE(check && *check->step());
    EXPECT_EQ(*check->column_text(0), "ok");
    const auto count = [&](const std::string& sql) { return *store::query_int64(conn, sql); };
    EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE id LIKE 'e0000000-%'"), kEnvelopeDrafts)
        << "the open showed a profile the way back left empty or half filled";
    EXPECT_EQ(count("SELECT count(*) FROM account_stats"), kStatsDays);
    EXPECT_EQ(count("SELECT count(*) FROM drafts"), kEnvelopeDrafts);
    // The damaged file and its log are kept together under one name.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(account)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("velmari-beschaedigt-") && name.ends_with(".db")) kept.push_back(e.path());
    }
    EXPECT_EQ(kept.size(), 1u);
    if (kept.size() == 1) {
      EXPECT_EQ(bytes_at(kept[0].string()), damaged_db_);
      if (!damaged_wal_.empty()) {
        EXPECT_EQ(bytes_at(kept[0].string() + "-wal"), damaged_wal_);
      }
    }
    return result;
  }

 public:
  // Kills `command` 200 times at random moments of a restore onto a damaged database (see the
  // head comment), and more until at least `min_midway` kills landed after the way back began and
  // before the command answered, one before the restored database took its place and one after.
  void run_on_damaged(const char* label, const BackupCommand& command, bool with_log,
                      int min_midway) {
    ASSERT_FALSE(envelope_.empty());
    make_damaged(with_log);
    const double command_ms = calibrate(command);
    std::fprintf(stderr, "%s takes %.0f ms unkilled\n", label, command_ms);
    int midway = 0, refused = 0, restored = 0, midway_restored = 0;
    int kills = 0;
    kill_rounds(
        label, command, command_ms, with_log ? 20261217 : 20261218,
        [&](const Outcome& out, int lane) {
          const DamagedOutcome seen = check_damaged(out, lane);
          midway += seen.midway ? 1 : 0;
          midway_restored += seen.midway && seen.restored ? 1 : 0;
          (seen.restored ? restored : refused) += 1;
        },
        [&] { return midway >= min_midway && refused > 0 && restored > 0; }, kills);
    if (::testing::Test::HasFatalFailure()) return;
    std::printf("%s: %d kills in a command of %.0f ms: %d refused with the way back, %d restored "
                "whole; %d landed mid-way (%d of them restored whole)\n",
                label, kills, command_ms, refused, restored, midway, midway_restored);
    std::fflush(stdout);
    EXPECT_GE(midway, min_midway) << "too few kills landed while the way back was under way";
    EXPECT_GT(refused, 0) << "no kill landed before the restored database took its place";
    EXPECT_GT(restored, 0) << "no kill landed after the restored database took its place";
    damaged_ = false;
  }

 private:
  bool damaged_ = false;
  std::string damaged_db_;
  std::string damaged_wal_;

  std::optional<World> source_;
  std::string envelope_;
  velmari::testing::TempDir base_dir_;
  velmari::testing::TempDir target_;
  fs::path base_db_;
};

}  // namespace velmari::backup::testing
