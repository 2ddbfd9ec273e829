// What opening a profile costs: profile_open of an account with 20,000 stored drafts (about
// 23 MB), each naming one photo of its media folder, with everything an open does (the checks
// of the file, the schema steps, the draft id upkeep, the media and library clean-ups), then
// closing it again. The anchor opens the same file on a bare SQLite connection, runs the
// integrity check and reads every drafts row once: the least any sound open has to do. Beside it,
// the open's check of the file alone against SQLite's integrity check on a bare connection.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "contract/json.h"
#include "media/references.h"
#include "store/profile.h"
#include "store/schema.h"
#include "store/tests/sample_draft.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kDrafts = 20000;
constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

// The n-th id of a kind of thing (draft, photo, medium).
std::string uuid(int n, int kind) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-%04x-4000-8000-000000000000", n, kind);
  return id;
}

// A draft of some 0.9 KB: a post text for two channels and one photo.
json stored_draft(int n) {
  std::string text;
  while (text.size() < 200) text += "Wir freuen uns auf die Messe in Köln – besuchen Sie uns! ";
  json photo = {{"altText", "Ein Bild vom Messestand"},
                {"facts", {{"heightPx", 1080}, {"kind", "image"}, {"mimeType", "image/jpeg"},
                           {"sizeBytes", 245760 + n}, {"widthPx", 1920}}},
                {"fileName", uuid(n, 100) + ".jpg"},
                {"id", uuid(n, 200)}};
  return velmari::testing::draft_json({.id = uuid(n, 0),
                                       .created_at = "2024-01-01T08:00:00Z",
                                       .updated_at = "2024-06-01T08:00:00Z",
                                       .channel_ids = json::array({uuid(1, 1), uuid(2, 2)}),
                                       .text = text,
                                       .media = json::array({photo})});
}

// A data folder holding the profile, made once per process; removed when the process ends.
const fs::path& data_dir() {
  static const velmari::testing::TempDir dir("velmari-bench");
  static const bool made = [] {
    const fs::path account = dir / "accounts" / kAccount;
    fs::create_directories(account / "media");
    auto db = velmari::store::open_profile_database(account / "velmari.db");
    if (!db || !db->execute_batch("BEGIN")) std::abort();
    for (int n = 0; n < kDrafts; ++n) {
      auto st = db->prepare_cached(
          "INSERT INTO drafts (id, body, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
      if (!st || !st->bind_text(1, uuid(n, 0)) ||
          !st->bind_text(2, velmari::contract::write_canonical(stored_draft(n))) ||
          !st->bind_text(3, "2024-01-01T08:00:00Z") || !st->bind_text(4, "2024-06-01T08:00:00Z") ||
          !st->run()) {
        std::abort();
      }
      if (n % 10 == 0) velmari::testing::touch(account / "media" / (uuid(n, 100) + ".jpg"));
    }
    if (!db->execute_batch("COMMIT")) std::abort();
    return true;
  }();
  (void)made;
  return dir.path();
}

// SQLite's integrity check on a bare connection.
void integrity_check(benchmark::State& state, sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &st, nullptr);
  if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("check failed");
  sqlite3_finalize(st);
}

void BM_ProfileOpen(benchmark::State& state) {
  const fs::path& data = data_dir();
  velmari::store::ProfileSlot slot(&velmari::media::media_references_for_cleaning);
  for (auto _ : state) {
    auto opened = velmari::store::profile_open(slot, data, kAccount);
    if (!opened) state.SkipWithError(opened.error().message.c_str());
    if (!velmari::store::profile_close(slot)) state.SkipWithError("close failed");
  }
  state.counters["bytes"] =
      static_cast<double>(fs::file_size(data / "accounts" / kAccount / "velmari.db"));
}
BENCHMARK(BM_ProfileOpen)->Unit(benchmark::kMillisecond);

void BM_ProfileOpen_Anchor(benchmark::State& state) {
  const fs::path path = data_dir() / "accounts" / kAccount / "velmari.db";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError("open failed");
    }
    sqlite3_exec(db, velmari::store::kProfilePragmas.data(), nullptr, nullptr, nullptr);
    integrity_check(state, db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, body, post_ids FROM drafts", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_ProfileOpen_Anchor)->Unit(benchmark::kMillisecond);

// The open's check of the file alone: the entries beside it, its header, SQLite's integrity
// check and the schema against the version, on a connection of its own that writes nothing.
void BM_ProfileCheck(benchmark::State& state) {
  const fs::path path = data_dir() / "accounts" / kAccount / "velmari.db";
  for (auto _ : state) {
    auto checked = velmari::store::check_database_file(path);
    if (!checked) state.SkipWithError(checked.error().text().c_str());
  }
}
BENCHMARK(BM_ProfileCheck)->Unit(benchmark::kMillisecond);

void BM_ProfileCheck_Anchor(benchmark::State& state) {
  const fs::path path = data_dir() / "accounts" / kAccount / "velmari.db";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError("open failed");
    }
    integrity_check(state, db);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_ProfileCheck_Anchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
