// What the backup's own layer costs: sealing a profile of 5,000 drafts and 10,000 statistics rows
// with a stored key (no derivation: read, check, canonical text, encryption, fingerprint) against
// libsodium's AEAD plus BLAKE2b over the same plaintext bytes; and merging a backup of 5,000
// drafts into an empty, an identical and a half-newer profile against a bare SQLite upsert of the
// same rows in one transaction.
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "backup/commands.h"
#include "backup/content.h"
#include "backup/crypto.h"
#include "backup/envelope.h"
#include "backup/keys.h"
#include "backup/merge.h"
#include "contract/json.h"
#include "store/drafts.h"
#include "store/memory_keychain.h"
#include "store/schema.h"
#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace velmari;

// The benchmarks time sealing and merging, each against an anchor that does the core work with the
// bare library. Ids and times are computed from row numbers, so the same draft has the same id in
// every database and the runs are repeatable. `SealWorld` sets up a profile with a stored key
// before the timed loop. The merge benchmarks share one fixture of prepared databases and copy one
// for each pass with the clock stopped, because a merge changes its target.
constexpr int kDrafts = 5000;
// Ten days for each of 1,000 posts.
constexpr int kStats = 10000;
constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

// `group` keeps the kinds of id apart: 0 for drafts, 1 for channels, 5 for the posts of the
// statistics, 9 for the posts of drafts. `uuid(1, 1)` is 00000001-0001-4000-8000-000000000008, the
// tail being 1 * 7 + 1.
std::string uuid(int n, int group) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4000-8000-%012x", n, group, n * 7 + group);
  return buf;
}

// Days stay within 1 to 28, so the date is valid in each month. `time_text(61)` is
// 2024-02-06T13:01:01Z.
std::string time_text(int n, int year = 2024) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, 1 + n % 12, 1 + n % 28,
                n % 24, n % 60, (n / 60) % 60);
  return buf;
}

// The text is repeated to at least 800 bytes. The creation time is fixed, so two versions of draft
// `n` differ only in `updated_at`, which decides the merge.
json draft(int n, const std::string& updated_at) {
  std::string text;
  while (text.size() < 800) text += "Neues vom Messestand in Halle 4, Stand " + std::to_string(n) + ". ";
  return velmari::testing::draft_json({.id = uuid(n, 0),
                                       .created_at = "2024-01-01T00:00:00Z",
                                       .updated_at = updated_at,
                                       .channel_ids = json::array({uuid(1, 1), uuid(2, 1)}),
                                       .text = text});
}

store::Connection open_db(const fs::path& path) { return std::move(store::open_profile_database(path)).value(); }

// Every save is a transaction of its own; the fixture is written without syncing.
void save_all(store::Connection& db, int year, bool newer_half = false) {
  (void)db.execute_batch("PRAGMA synchronous = OFF");
  for (int n = 0; n < kDrafts; ++n) {
    // With `newer_half` and 2024, even numbers get 2025 and odd ones 2023, on both sides of the
    // backup's year.
    const int y = !newer_half ? year : (n % 2 == 0 ? year + 1 : year - 1);
    auto saved = store::save_draft(db, draft(n, time_text(n, y)), std::nullopt);
    // A missing draft would make the measured work smaller without notice, so the run ends here.
    if (!saved) {
      std::fprintf(stderr, "fixture: %s\n", saved.error().text().c_str());
      std::abort();
    }
    (void)db.execute_batch("UPDATE drafts SET post_ids = '[\"" + uuid(n, 9) + "\"]' WHERE id = '" +
                           uuid(n, 0) + "'");
  }
  (void)db.execute_batch("PRAGMA synchronous = FULL");
}

void fill(store::Connection& db, int year) {
  save_all(db, year);
  (void)db.execute_batch("BEGIN");
  // Row 19 is post 1 on day 10. Post and day together are different for each row, so no insert
  // meets an earlier one.
  for (int n = 0; n < kStats; ++n) {
    (void)db.execute_batch("INSERT INTO post_stats (post_id, day, views, reach, fetched_at) VALUES ('" +
                           uuid(n / 10, 5) + "', '2024-01-" + (n % 10 < 9 ? "0" : "") +
                           std::to_string(n % 10 + 1) + "', " + std::to_string(n) + ", NULL, '" +
                           time_text(n) + "')");
  }
  (void)db.execute_batch("COMMIT");
}

// A profile with the fixture, a key in the keychain double and the slot, for seal_backup.
struct SealWorld {
  // Declared first because `dir` is read from it, and destroyed last, after the slot that works in
  // the directory.
  velmari::testing::TempDir tmp{"velmari-backup-bench"};
  fs::path dir = tmp.path();
  std::shared_ptr<store::MemoryKeychain> keychain = std::make_shared<store::MemoryKeychain>();
  store::Secrets secrets{store::MemoryKeychain::opener(keychain)};
  store::ProfileSlot slot{[](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
    return std::set<std::string>();
  }};
  struct NoEvents : shell::EventEmitter {
    Status<std::string> emit(std::string_view, std::string) override { return {}; }
  } events;
  SealWorld() {
    secrets.init("bench");
    (void)store::profile_open(slot, dir, kAccount);
    {
      // The block gives the lock back before `seal_backup` takes it for itself.
      auto guard = slot.lock();
      fill((*guard->open_profile())->db, 2024);
    }
    // Storing 32 ready key bytes keeps the password derivation out of the measurement.
    std::string key = backup::base64_encode(std::string(32, 'k'));
    (void)backup::store_key(secrets, "backup-key",
                            backup::StoredKey{kAccount, backup::base64_encode("0123456789abcdef"),
                                              backup::kNewKeyParams, backup::Secret::adopt(key)});
  }
};

// The world is built once outside the loop. Each pass covers the whole command, including the key
// lookup and the read of the database.
void BM_Seal(benchmark::State& state) {
  SealWorld w;
  backup::BackupServices s{w.secrets, w.slot, w.events, backup::system_key_derivation(),
                           backup::system_random()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto sealed = backup::seal_backup(s, kAccount, false);
    if (!sealed) state.SkipWithError(sealed.error().message.c_str());
    bytes = sealed->size();
    benchmark::DoNotOptimize(sealed);
  }
  state.counters["envelope_mib"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

void BM_Seal_Anchor(benchmark::State& state) {
  SealWorld w;
  std::string plaintext;
  {
    auto guard = w.slot.lock();
    // Made once, before the loop, so the anchor's time holds neither the database read nor the
    // writing of the text.
    plaintext = contract::write_canonical(
        *backup::read_backup_content((*guard->open_profile())->db, "2025-01-01T00:00:00.000Z"));
  }
  (void)sodium_init();
  unsigned char key[32] = {1}, nonce[24] = {2}, digest[32];
  // The AEAD appends a tag of 16 bytes to the ciphertext.
  std::string out(plaintext.size() + 16, '\0');
  for (auto _ : state) {
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(out.data()), &n,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), nullptr, 0,
        nullptr, nonce, key);
    // Hashes the plaintext, not the ciphertext, as the counterpart of the content's fingerprint.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(plaintext.data()),
                       plaintext.size(), nullptr, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_Seal_Anchor)->Unit(benchmark::kMillisecond);

// The backup: 5,000 drafts of 2024. Profiles: 0 empty, 1 the same drafts, 2 every other draft
// stored with a later time (those stay) and the others with an earlier one (rewritten).
struct MergeFixture {
  velmari::testing::TempDir tmp{"velmari-backup-bench"};
  fs::path dir = tmp.path();
  json content;
  fs::path templates[3];
  MergeFixture() {
    {
      // The block closes the source before the templates are built; only `content` is kept.
      store::Connection source = open_db(dir / "source.db");
      fill(source, 2024);
      content = *backup::read_backup_content(source, "2025-01-01T00:00:00Z");
      if (content["drafts"].size() != kDrafts) std::abort();
    }
    for (int k = 0; k < 3; ++k) {
      templates[k] = dir / ("template" + std::to_string(k) + ".db");
      // Closed at the end of each pass, before the file is copied anywhere. Template 0 gets the
      // schema but no rows.
      store::Connection db = open_db(templates[k]);
      if (k != 0) save_all(db, 2024, k == 2);
    }
  }
};

// Built on first use and shared by both merge benchmarks and all their arguments, so the slow
// saves happen once.
MergeFixture& merge_fixture() {
  static MergeFixture f;
  return f;
}

// Runs `work` on a fresh copy of the template that the benchmark's argument selects. Only `work`
// is timed.
template <class Work>
void run_on_copies(benchmark::State& state, Work work) {
  MergeFixture& f = merge_fixture();
  const fs::path target = f.dir / "target.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    fs::copy_file(f.templates[state.range(0)], target);
    {
      store::Connection db = open_db(target);
      state.ResumeTiming();
      work(db, f);
      // Stops the clock before the brace below closes the connection.
      state.PauseTiming();
    }
    // The library expects a running clock when a pass ends, so each pause needs its resume.
    state.ResumeTiming();
  }
}

void BM_Merge(benchmark::State& state) {
  run_on_copies(state, [&](store::Connection& db, MergeFixture& f) {
    auto counts = backup::merge_backup_content(db, f.content);
    if (!counts) state.SkipWithError(counts.error().text().c_str());
    benchmark::DoNotOptimize(counts);
  });
}
BENCHMARK(BM_Merge)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same rows upserted by bare SQLite in one transaction, bodies written by nlohmann.
void BM_Merge_Anchor(benchmark::State& state) {
  run_on_copies(state, [&](store::Connection& conn, MergeFixture& f) {
    sqlite3* db = conn.handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // The upsert does not compare times, so for profile 2 it overwrites all 5,000 rows, where the
    // merge leaves the newer half alone.
    sqlite3_prepare_v2(db,
                       "INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES "
                       "(?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET body = excluded.body, "
                       "post_ids = excluded.post_ids, updated_at = excluded.updated_at",
                       -1, &st, nullptr);
    for (const auto& item : f.content["drafts"]) {
      const auto& d = item["draft"];
      const std::string id = d["id"], body = d.dump(), ids = item["postIds"].dump(),
                        created = d["createdAt"], updated = d["updatedAt"];
      // SQLITE_TRANSIENT makes SQLite copy the text, since these strings live only for one pass of
      // the loop.
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, ids.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, created.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, updated.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      // A statement that has been stepped must be reset before new values can be bound.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  });
}
BENCHMARK(BM_Merge_Anchor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
