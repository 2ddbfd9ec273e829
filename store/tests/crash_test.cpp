// Crash safety of the profile database: a child process opens the profile and saves in a loop
// (one transaction per save: a draft row and the app_meta counter), and is killed with SIGKILL
// at a random moment — during the open, the housekeeping or a save — 200 times. Every reopen
// must find an intact database (integrity_check "ok"), the schema exactly as migrated, every
// save the child saw committed still there, and no save half applied.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "store/app_meta.h"
#include "store/profile.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

namespace fs = std::filesystem;
constexpr const char* kId = "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2c3";

Result<std::set<std::string>, StoreError> no_media(Connection&) { return std::set<std::string>{}; }

// One save: the next counter value and a draft row for it, committed together.
Status<StoreError> save(Connection& db, std::int64_t n) {
  VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
  auto insert = db.prepare_cached(
      "INSERT INTO drafts (id, body, send_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)");
  if (!insert) return Err(insert.error());
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n));
  std::string body = "{\"id\":\"" + std::string(id) + "\",\"text\":\"" + std::string(2000, 'x') + "\"}";
  VELMARI_TRY(insert->bind_text(1, id));
  VELMARI_TRY(insert->bind_text(2, body));
  VELMARI_TRY(insert->bind_text(3, "2025-01-01T00:00:00Z"));
  VELMARI_TRY(insert->bind_text(4, "2025-01-01T00:00:00Z"));
  VELMARI_TRY(insert->run());
  VELMARI_TRY(write_app_meta(db, "counter", std::to_string(n)));
  return db.execute_batch("COMMIT");
}

// The child: open as the application does, then save until killed, telling the parent each
// committed counter value.
[[noreturn]] void child(const fs::path& data_dir, int report_fd) {
  auto profile = load_profile(data_dir, kId, no_media);
  if (!profile) _exit(3);
  auto counter = read_app_meta(profile->db, "counter");
  if (!counter) _exit(4);
  std::int64_t n = *counter ? std::stoll(**counter) : 0;
  for (;;) {
    ++n;
    if (!save(profile->db, n)) _exit(5);
    if (write(report_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(6);
  }
}

std::string schema_of(Connection& db) {
  auto stmt = db.prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_schema ORDER BY name");
  std::string out;
  while (*stmt->step()) out += *stmt->column_text(0) + "\n";
  return out;
}

TEST(CrashSafety, KilledSavesLeaveAnIntactDatabase) {
  velmari::testing::TempDir dir;
  std::string schema;
  {
    auto profile = load_profile(dir.path(), kId, no_media);
    ASSERT_TRUE(profile) << profile.error().text();
    schema = schema_of(profile->db);
  }
  const fs::path db_path = dir / "accounts" / kId / "velmari.db";

  std::mt19937 random(20251216);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  std::int64_t acknowledged = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child(dir.path(), fds[1]);
    }
    close(fds[1]);
    // Every fourth round the kill waits for the child's first save, so that saves are cut into
    // however long the open takes on a busy machine; the other rounds may cut the open itself.
    if (round % 4 == 3) {
      std::int64_t first;
      if (read(fds[0], &first, sizeof first) == static_cast<ssize_t>(sizeof first)) acknowledged = first;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::int64_t value;
    while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) acknowledged = value;
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own with status " << WEXITSTATUS(status);

    auto db = Connection::open(db_path);
    ASSERT_TRUE(db);
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(*check->step());
    EXPECT_EQ(*check->column_text(0), "ok");
    EXPECT_EQ(*read_user_version(*db), kSchemaVersion);
    EXPECT_EQ(schema_of(*db), schema);
    auto counter = read_app_meta(*db, "counter");
    ASSERT_TRUE(counter);
    std::int64_t stored = *counter ? std::stoll(**counter) : 0;
    EXPECT_GE(stored, acknowledged) << "a committed save was lost";
    EXPECT_EQ(*query_int64(*db, "SELECT count(*) FROM drafts"), stored)
        << "a save was applied in part";
    acknowledged = stored;
  }
  EXPECT_GT(acknowledged, 0) << "no child ever got to save";
}

}  // namespace
}  // namespace velmari::store
