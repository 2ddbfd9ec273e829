// What the drafts store's own layer costs over SQLite: listing 5,000 stored drafts of realistic
// size, and saving one draft into that table. Each figure has an anchor that runs the same
// statements with the same pragmas on a bare SQLite connection, without contract reading,
// cross-field rules or canonical writing; the ratio is the figure.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "contract/json.h"
#include "store/draft_commands.h"
#include "store/drafts.h"
#include "store/schema.h"
#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using velmari::store::Connection;

constexpr int kDrafts = 5000;

std::string uuid(int n, int group) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4000-8000-%012x", n, group, n * 7 + group);
  return buf;
}

std::string time_text(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + n % 12, 1 + n % 28,
                n % 24, n % 60, (n / 60) % 60, n % 1000);
  return buf;
}

// A time after every stored one that grows with `round`, so that no save meets a newer row.
std::string later_time(long round) {
  std::time_t t = 1735689600 + round;  // 2025-01-01T00:00:00Z
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

json media_item(int n, int k) {
  return {{"altText", "Ein Bild vom Messestand, Halle 4"},
          {"facts", {{"heightPx", 1080}, {"kind", "image"}, {"mimeType", "image/jpeg"},
                     {"sizeBytes", 245760 + n}, {"widthPx", 1920}}},
          {"fileName", uuid(n, 100 + k) + ".jpg"},
          {"id", uuid(n, 200 + k)}};
}

// A draft as the web user interface writes one: a post text of some 800 characters for two
// channels, a picture, a variant per channel with its own text, a reshare and a first comment.
json realistic_draft(int n, const std::string& updated) {
  std::string text;
  while (text.size() < 800) {
    text += "Wir freuen uns auf die Messe in Köln – besuchen Sie uns an Stand B12! ";
  }
  std::string ch_a = uuid(1, 1), ch_b = uuid(2, 2);
  json variants = json::array();
  variants.push_back({{"channelId", ch_a},
                      {"media", json::array({media_item(n, 1)})},
                      {"reshares", json::array({{{"channelId", ch_b}, {"delayMinutes", 60.0}}})},
                      {"text", text.substr(0, 400)}});
  variants.push_back({{"channelId", ch_b}, {"text", text.substr(0, 300)}});
  json draft = velmari::testing::draft_json(
      {.id = uuid(n, 0),
       .created_at = "2024-01-01T08:00:00Z",
       .updated_at = updated,
       .channel_ids = json::array({ch_a, ch_b}),
       .text = text,
       .media = json::array({media_item(n, 0)}),
       .send_time = json::object({{"at", "2024-09-01T07:30:00Z"}, {"timeZone", "Europe/Berlin"}}),
       .variants = variants});
  draft["firstComment"] = {{"channelIds", json::array({ch_a})}, {"delayMinutes", 5.0}, {"text", "Mehr dazu: Link"}};
  return draft;
}

// The round of the next save into the fixture. Every run of the two save benchmarks (each
// repetition, and the runs that find the iteration count) saves into the one fixture, so the count
// goes on across runs: starting again at 0 after more than kDrafts saves would give draft 0 a time
// older than the one stored, which the conflict rule refuses.
long next_round() {
  static long round = 0;
  return round++;
}

// A profile database holding kDrafts saved drafts, made once per process.
const fs::path& fixture_path() {
  // The folder of the fixture database; removed when the process ends.
  static const velmari::testing::TempDir dir("velmari-bench");
  static const fs::path path = [] {
    fs::path p = dir / "velmari.db";
    auto db = velmari::store::open_profile_database(p);
    if (!db) std::abort();
    if (!db->execute_batch("BEGIN")) std::abort();
    for (int n = 0; n < kDrafts; ++n) {
      auto st = db->prepare(
          "INSERT INTO drafts (id, body, send_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      std::string updated = time_text(n);
      if (!st->bind_text(1, uuid(n, 0)) ||
          !st->bind_text(2, velmari::contract::write_canonical(realistic_draft(n, updated))) ||
          !st->bind_text(3, "2024-09-01T07:30:00Z") || !st->bind_text(4, "2024-01-01T08:00:00Z") ||
          !st->bind_text(5, updated) || !st->run()) {
        std::abort();
      }
    }
    if (!db->execute_batch("COMMIT")) std::abort();
    return p;
  }();
  return path;
}

Connection open_store() {
  auto db = velmari::store::open_profile_database(fixture_path());
  if (!db) std::abort();
  return std::move(db).value();
}

sqlite3* open_bare() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fixture_path().c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, velmari::store::kProfilePragmas.data(), nullptr, nullptr, nullptr);
  return db;
}

// The listing as the drafts_list command answers it: the canonical text of every record.
void BM_DraftsList(benchmark::State& state) {
  Connection db = open_store();
  for (auto _ : state) {
    auto list = velmari::store::drafts_list_text(db);
    if (!list || list->size() < kDrafts * 2000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_DraftsList)->Unit(benchmark::kMillisecond);

// The listing as JSON trees, the store's tree reader (list_drafts).
void BM_DraftsListTrees(benchmark::State& state) {
  Connection db = open_store();
  for (auto _ : state) {
    auto list = velmari::store::list_drafts(db);
    if (!list || list->size() != kDrafts) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_DraftsListTrees)->Unit(benchmark::kMillisecond);

// The listing's statement on a bare connection: every row's two texts copied out.
void BM_DraftsList_Anchor(benchmark::State& state) {
  sqlite3* db = open_bare();
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT body, post_ids FROM drafts ORDER BY updated_at DESC, id", -1,
                       &st, nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    if (rows.size() != kDrafts) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_DraftsList_Anchor)->Unit(benchmark::kMillisecond);

// The floor under the listing while its answer is a JSON tree: the anchor's loop with every body
// parsed by nlohmann into a tree that is kept, without contract reading or rewriting.
void BM_DraftsListNlohmannOnly(benchmark::State& state) {
  sqlite3* db = open_bare();
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT body, post_ids FROM drafts ORDER BY updated_at DESC, id", -1,
                       &st, nullptr);
    std::vector<json> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const char* body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      rows.push_back(json::parse(body, body + sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    if (rows.size() != kDrafts) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_DraftsListNlohmannOnly)->Unit(benchmark::kMillisecond);

// Saving over one of the stored drafts, each time with a later updatedAt (no base time).
void BM_DraftSave(benchmark::State& state) {
  Connection db = open_store();
  for (auto _ : state) {
    long round = next_round();
    int n = static_cast<int>(round % kDrafts);
    json draft = realistic_draft(n, later_time(round));
    auto saved = velmari::store::save_draft(db, draft, std::nullopt);
    if (!saved) state.SkipWithError(saved.error().text().c_str());
  }
}
BENCHMARK(BM_DraftSave)->Unit(benchmark::kMicrosecond);

// The save's statements on a bare connection: BEGIN, the stored time, the upsert of a body
// serialised by nlohmann, COMMIT.
void BM_DraftSave_Anchor(benchmark::State& state) {
  sqlite3* db = open_bare();
  for (auto _ : state) {
    long round = next_round();
    int n = static_cast<int>(round % kDrafts);
    std::string updated = later_time(round);
    std::string id = uuid(n, 0);
    std::string body = realistic_draft(n, updated).dump();
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT updated_at FROM drafts WHERE id = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db,
                       "INSERT INTO drafts (id, body, send_at, created_at, updated_at) VALUES (?1, "
                       "?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET body = excluded.body, "
                       "send_at = excluded.send_at, updated_at = excluded.updated_at",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, "2024-09-01T07:30:00Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, "2024-01-01T08:00:00Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, updated.data(), static_cast<int>(updated.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("upsert failed");
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_DraftSave_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
