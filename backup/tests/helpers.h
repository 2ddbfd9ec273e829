// Shared pieces of the backup tests: a profile opened in the slot the commands use, the keychain
// double behind real Secrets, the shell's recording emitter, a derivation that counts its runs, a
// random source with fixed bytes, the independent JavaScript implementation, and a dump of the
// database for "nothing changed".
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/commands.h"
#include "backup/crypto.h"
#include "shell/testing/doubles.h"
#include "store/memory_keychain.h"
#include "store/profile.h"
#include "store/secrets.h"
#include "store/tests/sample_draft.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace velmari::backup::testing {

using nlohmann::json;

inline constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";
inline constexpr const char* kOtherAccount = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr const char* kService = "app.velmari.test";
// Cheap parameters for tests that derive many keys; within the envelope's ranges.
inline constexpr KdfParams kTestParams{8192, 1, 1};

// The real derivation, counted.
class CountingDerivation : public KeyDerivation {
 public:
  Result<Secret, std::string> derive(std::string_view password, std::string_view salt,
                                     const KdfParams& params) override {
    ++runs;
    return system_key_derivation().derive(password, salt, params);
  }
  std::atomic<int> runs{0};
};

// Bytes 0, 1, 2, ... on every call (so a fixed nonce), or the failure text when set.
class FixedRandom : public RandomSource {
 public:
  Status<std::string> fill(unsigned char* out, std::size_t size) override {
    if (!failure.empty()) return Err(failure);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i);
    return {};
  }
  std::string failure;
};

// An application's backup world: keychain, slot with the profile of `account` open, events.
class World {
 public:
  explicit World(const char* account = kAccount)
      : keychain(std::make_shared<store::MemoryKeychain>()),
        secrets(store::MemoryKeychain::opener(keychain)),
        slot([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
          return std::set<std::string>();
        }) {
    secrets.init(kService);
    if (account) open(account);
  }
  void open(const char* account) {
    auto done = store::profile_open(slot, dir.path(), account);
    if (!done) {
      std::fprintf(stderr, "profile_open: %s\n", done.error().message.c_str());
      std::abort();
    }
  }
  // Runs SQL on the open profile (fixtures and read-backs).
  void exec(const std::string& sql) {
    auto guard = slot.lock();
    ASSERT_TRUE(guard);
    auto p = guard->open_profile();
    ASSERT_TRUE(p);
    auto done = (*p)->db.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text();
  }
  std::filesystem::path db_path(const char* account = kAccount) const {
    return dir.path() / "accounts" / account / "velmari.db";
  }
  // The database as sqlite3's .dump writes it.
  std::string dump(const char* account = kAccount) const {
    return velmari::testing::run_command("sqlite3 " + velmari::testing::shell_quote(db_path(account).string()) +
                                         " .dump")
        .output;
  }
  // The events emitted so far, each as "name:payload".
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events.events()) names.push_back(e.name + ":" + e.payload_json);
    return names;
  }
  std::map<std::string, std::string> items() const { return keychain->items(kService); }
  BackupServices services() { return {secrets, slot, events, kdf, random, dir.path()}; }

  velmari::testing::TempDir dir;
  std::shared_ptr<store::MemoryKeychain> keychain;
  store::Secrets secrets;
  store::ProfileSlot slot;
  shell::testing::RecordingEmitter events;
  CountingDerivation kdf;
  FixedRandom random;
};

using velmari::testing::read_file;

// One request to the JavaScript implementation of the envelope (backup/tests/js/backup-peer.mjs).
inline json js_peer(const json& request) {
  const auto script = velmari::testing::source_path("backup/tests/js/backup-peer.mjs");
  const std::string out =
      velmari::testing::run_with_input("node " + velmari::testing::shell_quote(script.string()), request.dump())
          .output;
  return json::parse(out, nullptr, false);
}

// A draft record in the contract's written form.
inline json draft_record(const std::string& id, const std::string& updated_at,
                         const std::string& text = "Hallo", json post_ids = json::array()) {
  return json{{"draft", velmari::testing::draft_json({.id = id,
                                                      .created_at = "2024-03-01T09:00:00Z",
                                                      .updated_at = updated_at,
                                                      .channel_ids = json::array({"11111111-1111-4111-8111-111111111111"}),
                                                      .text = text})},
              {"postIds", std::move(post_ids)}};
}

inline json empty_content(const std::string& exported_at = "2025-03-01T09:30:00Z") {
  return json{{"accountStats", json::array()}, {"deletedDrafts", json::array()},
              {"drafts", json::array()},       {"exportedAt", exported_at},
              {"format", 1},                   {"postStats", json::array()}};
}

}  // namespace velmari::backup::testing
