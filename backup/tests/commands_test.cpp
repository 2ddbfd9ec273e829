// The backup commands on a real profile and the keychain double: the key matrix of seal and
// merge, nothing lost for envelopes that do not open, restore, activate and discard, and the
// bookkeeping of status, mark and forget.
#include "backup/commands.h"

#include <gtest/gtest.h>

#include "backup/content.h"
#include "backup/envelope.h"
#include "backup/keys.h"
#include "backup/tests/helpers.h"
#include "contract/json.h"
#include "store/drafts.h"
#include "store/schema.h"
#include "store/tests/damage.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <set>
#include <vector>

namespace velmari::backup {
namespace {

using testing::json;
using testing::kAccount;
using testing::kOtherAccount;
using testing::kTestParams;
using testing::World;
namespace fs = std::filesystem;

constexpr const char* kPassword = "richtig-langes-passwort";
constexpr const char* kActive = "backup-key";
constexpr const char* kPending = "backup-key-pending";
constexpr const char* kDraft = "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";

StoredKey make_key(const char* account, const std::string& salt_bytes,
                   const char* password = kPassword) {
  auto bytes = system_key_derivation().derive(password, salt_bytes, kTestParams);
  std::string text = base64_encode(bytes->view());
  return StoredKey{account, base64_encode(salt_bytes), kTestParams, Secret::adopt(text)};
}

void put_key(World& w, const char* item, const StoredKey& key) {
  ASSERT_TRUE(store_key(w.secrets, item, key));
}

void save_draft(World& w, const char* updated_at = "2024-03-01T09:00:00Z") {
  w.exec(std::string("INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('") +
         kDraft + "', '" + contract::write_canonical(testing::draft_record(kDraft, updated_at)["draft"]) +
         "', '[]', '2024-03-01T09:00:00Z', '" + updated_at + "')");
}

TEST(BackupSeal, KeyMatrix) {
  const StoredKey mine = make_key(kAccount, "salt-of-16-bytes");
  const StoredKey foreign = make_key(kOtherAccount, "salt-of-16-bytes");
  struct Case {
    const char* label;
    const StoredKey* active;
    const StoredKey* pending;
    bool seal_pending;
    bool profile_open;
    std::string code;  // "" for success
  };
  const Case cases[] = {
      {"active key", &mine, nullptr, false, true, ""},
      {"staged key", nullptr, &mine, true, true, ""},
      {"pending asked, only active", &mine, nullptr, true, true, "password_needed"},
      {"active asked, only pending", nullptr, &mine, false, true, "password_needed"},
      {"another account's key", &foreign, nullptr, false, true, "password_needed"},
      {"no key, no profile: the key first", nullptr, nullptr, false, false, "password_needed"},
      {"a key, no profile", &mine, nullptr, false, false, "store"},
  };
  for (const auto& c : cases) {
    World w(c.profile_open ? kAccount : nullptr);
    if (c.active) put_key(w, kActive, *c.active);
    if (c.pending) put_key(w, kPending, *c.pending);
    auto s = w.services();
    auto sealed = seal_backup(s, kAccount, c.seal_pending);
    if (c.code.empty()) {
      ASSERT_TRUE(sealed) << c.label << ": " << sealed.error().message;
      const json answer = json::parse(*sealed);
      auto content = open_with_stored_key(answer["envelope"].get<std::string>(), mine, kAccount);
      ASSERT_TRUE(content) << c.label;
      EXPECT_EQ(answer["fingerprint"], fingerprint_backup_content(*content)) << c.label;
    } else {
      ASSERT_FALSE(sealed) << c.label;
      EXPECT_EQ(sealed.error().code, c.code) << c.label;
    }
  }
  // Another account's profile open, with this account's key.
  World w(kOtherAccount);
  put_key(w, kActive, mine);
  auto s = w.services();
  auto other = seal_backup(s, kAccount, false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), (CommandError{"store", std::string("offen ist der Bestand eines anderen Kontos als ") + kAccount}));
}

TEST(BackupSeal, TwoSealsOfUnchangedDataShareTheFingerprint) {
  World w;
  put_key(w, kActive, make_key(kAccount, "salt-of-16-bytes"));
  save_draft(w);
  auto s = w.services();
  const json first = json::parse(*seal_backup(s, kAccount, false));
  const json second = json::parse(*seal_backup(s, kAccount, false));
  EXPECT_NE(first["envelope"], second["envelope"]);
  EXPECT_EQ(first["fingerprint"], second["fingerprint"]);
}

// An envelope of this account's data sealed with `key`, made in a second world.
std::string envelope_from(const StoredKey& key, const char* account = kAccount) {
  World source(account);
  save_draft(source);
  put_key(source, kActive,
          StoredKey{account, key.salt, key.params, Secret::copy_of(key.key.view())});
  auto s = source.services();
  return json::parse(*seal_backup(s, account, false))["envelope"].get<std::string>();
}

TEST(BackupMerge, KeyMatrix) {
  const StoredKey sealing = make_key(kAccount, "salt-of-16-bytes");
  const StoredKey other_salt = make_key(kAccount, "another-16-bytes");
  const StoredKey same_salt_other_key = make_key(kAccount, "salt-of-16-bytes", "ganz-anderes-passwort");
  const std::string envelope = envelope_from(sealing);
  struct Case {
    const char* label;
    const StoredKey* active;
    const StoredKey* pending;
    std::string code;
    bool promoted;
  };
  const Case cases[] = {
      {"active key opens", &sealing, nullptr, "", false},
      {"active of another salt, staged fits: promoted", &other_salt, &sealing, "", true},
      {"only a staged key: promoted", nullptr, &sealing, "", true},
      {"active of another salt, no staged", &other_salt, nullptr, "password_needed", false},
      {"same salt, another key: staged not tried", &same_salt_other_key, &sealing, "invalid", false},
      {"no keys", nullptr, nullptr, "password_needed", false},
      {"staged of another salt", nullptr, &other_salt, "password_needed", false},
  };
  for (const auto& c : cases) {
    World w;
    if (c.active) put_key(w, kActive, *c.active);
    if (c.pending) put_key(w, kPending, *c.pending);
    auto s = w.services();
    auto merged = merge_backup(s, kAccount, envelope);
    if (c.code.empty()) {
      ASSERT_TRUE(merged) << c.label << ": " << merged.error().message;
      const json summary = json::parse(*merged);
      EXPECT_EQ(summary["drafts"], 1) << c.label;
      EXPECT_EQ(w.event_names(), std::vector<std::string>{"drafts-changed:null"}) << c.label;
      EXPECT_EQ(merged->rfind("{\"drafts\":1,\"deleted\":0,\"stats\":0,\"skipped\":0,\"fingerprint\":\"", 0), 0u);
    } else {
      ASSERT_FALSE(merged) << c.label;
      EXPECT_EQ(merged.error().code, c.code) << c.label;
      if (c.code == "invalid") {
        EXPECT_EQ(merged.error().message, "Sicherung unlesbar: Prüfwert passt nicht") << c.label;
      }
    }
    const auto items = w.items();
    EXPECT_EQ(items.count(kPending) == 0, c.promoted || !c.pending) << c.label;
    if (c.promoted) {
      EXPECT_EQ(*read_stored_key(items.at(kActive))->key.view().data(), *sealing.key.view().data());
      EXPECT_EQ(items.at(kActive), std::string(write_stored_key(sealing).view())) << c.label;
    }
  }
  // Promotion happens before the profile is looked at.
  World closed(nullptr);
  put_key(closed, kPending, sealing);
  auto s = closed.services();
  auto no_profile = merge_backup(s, kAccount, envelope);
  ASSERT_FALSE(no_profile);
  EXPECT_EQ(no_profile.error().code, "store");
  EXPECT_EQ(closed.items().count(kPending), 0u);
  EXPECT_EQ(closed.items().at(kActive), std::string(write_stored_key(sealing).view()));
  // A keychain failure reading the staged key ends the merge although the active key would open.
  World failing;
  put_key(failing, kActive, sealing);
  failing.keychain->set_failure_rule([](store::MemoryKeychain::Op op, std::string_view account)
                                         -> std::optional<std::string> {
    if (op == store::MemoryKeychain::Op::Read && account == kPending) return "gesperrt";
    return std::nullopt;
  });
  auto fs = failing.services();
  auto secret = merge_backup(fs, kAccount, envelope);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().code, "secret");
}

TEST(BackupCommands, NothingIsLostForEnvelopesThatDoNotOpen) {
  const StoredKey key = make_key(kAccount, "salt-of-16-bytes");
  const std::string good = envelope_from(key);
  std::string truncated = good.substr(0, good.size() / 2);
  json flipped_json = json::parse(good);
  {
    std::string c = *base64_decode(flipped_json["ciphertext"].get<std::string>());
    c[c.size() / 2] ^= 1;
    flipped_json["ciphertext"] = base64_encode(c);
  }
  const std::string flipped = contract::write_canonical(flipped_json);
  const std::string foreign = envelope_from(key, kOtherAccount);
  // Poison: a content this version would store and fail on (a negative statistic), sealed well.
  json poison = testing::empty_content();
  poison["postStats"] = json::array({{{"day", "2024-01-01"}, {"postId", "p"},
                                      {"stats", {{"clicks", -1}, {"comments", nullptr},
                                                 {"fetchedAt", "2024-01-01T00:00:00Z"}, {"reach", nullptr},
                                                 {"reactions", nullptr}, {"saves", nullptr},
                                                 {"shares", nullptr}, {"views", nullptr}}}}});
  std::string poison_text = poison.dump();
  const std::string poisoned = *seal_envelope(Secret::adopt(poison_text), key, kAccount, system_random());

  struct Case {
    const char* label;
    std::string envelope;
    const char* password;
    std::string merge_code;
    std::string restore_code;
  };
  const Case cases[] = {
      {"flipped", flipped, kPassword, "invalid", "wrong_password"},
      {"truncated", truncated, kPassword, "invalid", "invalid"},
      {"wrong password", good, "falsches-passwort", "", "wrong_password"},
      {"another account's", foreign, kPassword, "invalid", "wrong_password"},
      {"poison", poisoned, kPassword, "invalid", "invalid"},
  };
  for (const auto& c : cases) {
    World w;
    save_draft(w, "2020-01-01T00:00:00Z");
    w.exec("INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('q', '2024-01-01', 4, '2024-01-01T00:00:00Z')");
    put_key(w, kActive, key);
    const std::string before = w.dump();
    const auto keys_before = w.items();
    auto s = w.services();
    if (!c.merge_code.empty()) {
      auto merged = merge_backup(s, kAccount, c.envelope);
      ASSERT_FALSE(merged) << c.label;
      EXPECT_EQ(merged.error().code, c.merge_code) << c.label << ": " << merged.error().message;
    }
    auto restored = restore_backup(s, c.password, kAccount, c.envelope);
    ASSERT_FALSE(restored) << c.label;
    EXPECT_EQ(restored.error().code, c.restore_code) << c.label << ": " << restored.error().message;
    EXPECT_EQ(w.dump(), before) << c.label;
    EXPECT_EQ(w.items(), keys_before) << c.label;
    EXPECT_TRUE(w.event_names().empty()) << c.label;
  }
}

TEST(BackupRestore, KeepsTheDerivedKeyAndTellsOnlyOfDraftChanges) {
  const StoredKey key = make_key(kAccount, "salt-of-16-bytes");
  const std::string envelope = envelope_from(key);
  World w;
  put_key(w, kPending, make_key(kAccount, "another-16-bytes"));
  const std::string pending_before = w.items().at(kPending);
  auto s = w.services();
  auto restored = restore_backup(s, kPassword, kAccount, envelope);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(json::parse(*restored)["drafts"], 1);
  EXPECT_EQ(w.items().at(kActive), std::string(write_stored_key(key).view()));
  EXPECT_EQ(w.items().at(kPending), pending_before);
  EXPECT_EQ(w.event_names().size(), 1u);
  // The same again merges nothing: no event, the fingerprint all the same.
  auto again = restore_backup(s, kPassword, kAccount, envelope);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again)["drafts"], 0);
  EXPECT_EQ(json::parse(*again)["fingerprint"], json::parse(*restored)["fingerprint"]);
  EXPECT_EQ(w.event_names().size(), 1u);
  // A short wrong password is a wrong password, not a short one.
  auto short_one = restore_backup(s, "abc", kAccount, envelope);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().code, "wrong_password");
  // Another account's profile open: no key written.
  World other(kOtherAccount);
  auto os = other.services();
  auto refused = restore_backup(os, kPassword, kAccount, envelope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "store");
  EXPECT_TRUE(other.items().empty());
}

// The envelope of a backup of one saved draft, sealed with a stored key that the restore's
// password opens.
std::string sealed_draft(World& w, BackupServices& s) {
  const StoredKey key = make_key(kAccount, "salt-of-16-bytes");
  save_draft(w);
  put_key(w, kActive, StoredKey{kAccount, key.salt, key.params, Secret::copy_of(key.key.view())});
  return json::parse(*seal_backup(s, kAccount, false))["envelope"].get<std::string>();
}

// Four bytes of a database's header overwritten: the open refuses it.
void damage_header(const fs::path& db_path) {
  std::fstream db(db_path, std::ios::in | std::ios::out | std::ios::binary);
  db.seekp(2);
  db.write("\xde\xad\xbe\xef", 4);
}

// The envelope of a backup of one saved draft, the profile then closed and its database's header
// damaged.
std::string sealed_then_damaged(World& w, BackupServices& s) {
  const std::string envelope = sealed_draft(w, s);
  EXPECT_TRUE(store::profile_close(w.slot));
  damage_header(w.db_path());
  return envelope;
}

// A profile whose database is damaged (the open refuses it) comes back with its latest backup:
// the restore sets the damaged file aside, byte for byte and beside the new one, restores the
// drafts into a new database and leaves the profile open; the media folder stays as it was. Only
// a password that opens the envelope moves anything, and a sound database is never set aside.
TEST(BackupRestore, ADamagedProfileComesBackWithItsBackup) {
  World w;
  auto s = w.services();
  const std::string envelope = sealed_draft(w, s);
  const fs::path account = w.db_path().parent_path();
  const fs::path photo = account / "media" / "0f8fad5b-d9cb-469f-a165-70867728950e.jpg";
  fs::create_directories(photo.parent_path());
  std::ofstream(photo) << "photo bytes";
  auto folder = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(account)) names.insert(e.path().filename().string());
    return names;
  };

  // A sound database with no profile open is not touched: there is nothing to restore onto.
  ASSERT_TRUE(store::profile_close(w.slot));
  const auto sound = folder();
  auto not_open = restore_backup(s, kPassword, kAccount, envelope);
  ASSERT_FALSE(not_open);
  EXPECT_EQ(not_open.error(), (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
  EXPECT_EQ(folder(), sound);

  // Four bytes of the header overwritten: the open refuses the profile and says the way back.
  damage_header(w.db_path());
  const std::string damaged = testing::read_file(w.db_path());
  auto refused = store::profile_open(w.slot, w.dir.path(), kAccount);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Datenbank beschädigt: ")) << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with(store::kDamagedWayBack)) << refused.error().message;

  // The device cannot back up now; its keys stay for the restore to replace.
  const auto keys = w.items();
  EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount, w.dir.path()),
            R"({"configured":false,"revision":null,"fingerprint":null})");
  EXPECT_EQ(w.items(), keys);

  // A wrong password moves nothing.
  auto wrong = restore_backup(s, "ganz-anderes-passwort", kAccount, envelope);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "wrong_password");
  EXPECT_EQ(testing::read_file(w.db_path()), damaged);
  EXPECT_EQ(folder(), sound);

  ::testing::internal::CaptureStderr();
  auto restored = restore_backup(s, kPassword, kAccount, envelope);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(json::parse(*restored)["drafts"], 1);
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(account)) {
    if (e.path().filename().string().starts_with("velmari-beschaedigt-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].string().ends_with(".db")) << kept[0];
  EXPECT_EQ(testing::read_file(kept[0]), damaged);
  EXPECT_EQ(lines, "Lokaler Bestand: beschädigte Datenbank aufbewahrt als " + kept[0].string() + "\n");
  EXPECT_EQ(testing::read_file(photo), "photo bytes");
  // The profile is open on its new database, with the backup's draft in it; and so it opens again.
  {
    auto guard = w.slot.lock();
    ASSERT_TRUE(guard);
    ASSERT_NE(guard->profile(), nullptr);
    EXPECT_EQ(guard->profile()->account_id, kAccount);
  }
  ASSERT_TRUE(store::profile_close(w.slot));
  ASSERT_TRUE(store::profile_open(w.slot, w.dir.path(), kAccount));
  auto guard = w.slot.lock();
  ASSERT_TRUE(guard);
  auto listed = store::list_drafts(guard->profile()->db);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["draft"]["id"], kDraft);
}

// A way back that fails is the restore's answer, not the merge's "no profile open": here the
// record of the way back cannot be written, since a folder stands where it is written before it
// takes its name, which the answer names. Nothing is set aside: the damaged file stays the
// profile's database byte for byte, so the next open refuses it with the way back again; the
// profile stays closed and the keys stay as they were.
TEST(BackupRestore, AFailedWayBackAnswersItsOwnError) {
  World w;
  auto s = w.services();
  const std::string envelope = sealed_then_damaged(w, s);
  const std::string damaged = testing::read_file(w.db_path());
  ASSERT_FALSE(store::profile_open(w.slot, w.dir.path(), kAccount));
  const fs::path account = w.db_path().parent_path();
  fs::create_directory(account / "velmari-wiederherstellung.record.part");
  const auto keys = w.items();

  auto refused = restore_backup(s, kPassword, kAccount, envelope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{"store", "beschädigte Datenbank nicht beiseitegelegt: Datenordner: "
                                   "velmari-wiederherstellung.record.part ist ein Ordner, keine "
                                   "Datei. Bitte velmari-wiederherstellung.record.part aus " +
                                       account.string() +
                                       " an einen anderen Ort verschieben; velmari.db bleibt "
                                       "unverändert"}));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(account)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"velmari.db", "velmari-wiederherstellung.record.part"}));
  EXPECT_EQ(testing::read_file(w.db_path()), damaged);
  EXPECT_EQ(w.items(), keys);
  {
    auto guard = w.slot.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->profile(), nullptr);
  }
  auto again = store::profile_open(w.slot, w.dir.path(), kAccount);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.ends_with(store::kDamagedWayBack)) << again.error().message;
}

// The entries of the account folder whose names a restore keeps a damaged database under.
std::vector<fs::path> kept_entries(const fs::path& account) {
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(account)) {
    if (e.path().filename().string().starts_with("velmari-beschaedigt-")) kept.push_back(e.path());
  }
  return kept;
}

// The ids of the open profile's drafts as the drafts list gives them, and how many rows it gave.
std::pair<std::set<std::string>, std::size_t> listed_ids(World& w) {
  auto guard = w.slot.lock();
  EXPECT_TRUE(guard);
  auto profile = guard->open_profile();
  if (!profile) return {};
  auto listed = store::list_drafts((*profile)->db);
  EXPECT_TRUE(listed) << listed.error().text();
  if (!listed) return {};
  std::set<std::string> ids;
  for (const auto& record : *listed) ids.insert(record["draft"]["id"].get<std::string>());
  return {ids, listed->size()};
}

// The twelfth id ends the key that one case changes in the id index.
std::string draft_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// Every kind of damage the open finds, beyond what the page check alone sees (an index that does
// not agree with its table, a table gone, a version that does not fit the tables), is refused
// with the way back, and the restore brings back all twelve drafts of the backup, each once,
// with the damaged file kept byte for byte.
TEST(BackupRestore, EveryKindOfDamageComesBackWithItsBackup) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a key of the settings' index changed",
       [](const fs::path& db) {
         velmari::testing::change_index_key(db, "sqlite_autoindex_app_meta_1", "backup_revision");
       }},
      {"a byte of a draft id in the id index changed",
       [](const fs::path& db) {
         velmari::testing::change_index_key(db, "sqlite_autoindex_drafts_1", draft_id(12));
       }},
      {"the drafts table dropped",
       [](const fs::path& db) { velmari::testing::sqlite_tool(db, "DROP TABLE drafts"); }},
      {"the version set back to 0",
       [](const fs::path& db) { velmari::testing::sqlite_tool(db, "PRAGMA user_version = 0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto s = w.services();
    const StoredKey key = make_key(kAccount, "salt-of-16-bytes");
    std::set<std::string> ids;
    for (int n = 1; n <= 12; ++n) {
      ids.insert(draft_id(n));
      w.exec("INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('" +
             draft_id(n) + "', '" +
             contract::write_canonical(testing::draft_record(draft_id(n), "2024-03-01T09:00:00Z")["draft"]) +
             "', '[]', '2024-03-01T09:00:00Z', '2024-03-01T09:00:00Z')");
    }
    put_key(w, kActive, StoredKey{kAccount, key.salt, key.params, Secret::copy_of(key.key.view())});
    const std::string envelope =
        json::parse(*seal_backup(s, kAccount, false))["envelope"].get<std::string>();
    ASSERT_TRUE(mark_backup(w.slot, 7, std::nullopt));
    ASSERT_TRUE(store::profile_close(w.slot));

    c.damage(w.db_path());
    const std::string damaged = testing::read_file(w.db_path());
    auto refused = store::profile_open(w.slot, w.dir.path(), kAccount);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Datenbank beschädigt: ")) << refused.error().message;
    EXPECT_TRUE(refused.error().message.ends_with(store::kDamagedWayBack)) << refused.error().message;

    ::testing::internal::CaptureStderr();
    auto restored = restore_backup(s, kPassword, kAccount, envelope);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(json::parse(*restored)["drafts"], 12);
    const auto kept = kept_entries(w.db_path().parent_path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_file(kept[0]), damaged);
    // Also after a restart: every draft once.
    ASSERT_TRUE(store::profile_close(w.slot));
    ASSERT_TRUE(store::profile_open(w.slot, w.dir.path(), kAccount));
    EXPECT_EQ(listed_ids(w), std::make_pair(ids, std::size_t{12}));
  }
}

// A folder or a link where the log or the shared memory file of a sound database belongs is in
// the way, not damage: the restore answers what the open answers and sets nothing aside; once the
// entry is moved, the profile opens with every draft, the newer one saved after the backup too.
TEST(BackupRestore, AnEntryInTheWayOfTheLogIsNeverSetAside) {
  for (const char* entry : {"velmari.db-wal", "velmari.db-shm"}) {
    SCOPED_TRACE(entry);
    World w;
    auto s = w.services();
    const std::string envelope = sealed_draft(w, s);
    const std::string newer = "7a1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";
    w.exec("INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('" + newer +
           "', '" + contract::write_canonical(testing::draft_record(newer, "2024-04-01T09:00:00Z")["draft"]) +
           "', '[]', '2024-04-01T09:00:00Z', '2024-04-01T09:00:00Z')");
    ASSERT_TRUE(store::profile_close(w.slot));
    const fs::path account = w.db_path().parent_path();
    fs::create_directory(account / entry);
    const std::string sound = testing::read_file(w.db_path());

    auto refused = store::profile_open(w.slot, w.dir.path(), kAccount);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Datenbank: " + std::string(entry) +
                                                    " ist ein Ordner, keine Datei. Bitte "))
        << refused.error().message;
    auto restored = restore_backup(s, kPassword, kAccount, envelope);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), refused.error());
    EXPECT_TRUE(kept_entries(account).empty());
    EXPECT_EQ(testing::read_file(w.db_path()), sound);

    fs::remove(account / entry);
    ASSERT_TRUE(store::profile_open(w.slot, w.dir.path(), kAccount));
    EXPECT_EQ(listed_ids(w), std::make_pair(std::set<std::string>{kDraft, newer}, std::size_t{2}));
  }
}

// A velmari.db that is a link to a sound file, or a folder holding one, is set aside whole by the
// restore; its drafts may name any photo of the media folder, so none of them goes, neither after
// the restore nor after a restart, and the file behind the link keeps every byte.
TEST(BackupRestore, ALinkedOrFolderDatabaseKeepsEveryPhotoAfterARestart) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    World w;
    auto s = w.services();
    const std::string envelope = sealed_draft(w, s);
    ASSERT_TRUE(store::profile_close(w.slot));
    const fs::path account = w.db_path().parent_path();
    velmari::testing::TempDir elsewhere;
    const fs::path sound = link ? elsewhere / "velmari.db" : account / "held" / "velmari.db";
    fs::create_directories(sound.parent_path());
    fs::rename(w.db_path(), sound);
    if (link) {
      fs::create_symlink(sound, w.db_path());
    } else {
      fs::rename(sound.parent_path(), w.db_path());
    }
    const std::string sound_bytes =
        testing::read_file(link ? sound : w.db_path() / "velmari.db");
    std::set<std::string> photos;
    for (int n = 0; n < 10; ++n) {
      char name[48];
      std::snprintf(name, sizeof name, "0f8fad5b-d9cb-469f-a165-%012d.jpg", n);
      photos.insert(name);
      velmari::testing::touch(account / "media" / name, "photo bytes");
    }
    auto media = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(account / "media")) {
        names.insert(e.path().filename().string());
      }
      return names;
    };

    auto refused = store::profile_open(w.slot, w.dir.path(), kAccount);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Datenbank beschädigt: velmari.db ist keine gewöhnliche Datei" +
                                           std::string(store::kDamagedWayBack));
    ::testing::internal::CaptureStderr();
    auto restored = restore_backup(s, kPassword, kAccount, envelope);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(media(), photos);
    ASSERT_TRUE(store::profile_close(w.slot));
    ASSERT_TRUE(store::profile_open(w.slot, w.dir.path(), kAccount));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(media(), photos);
    EXPECT_EQ(listed_ids(w), std::make_pair(std::set<std::string>{kDraft}, std::size_t{1}));
    const auto kept = kept_entries(account);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_file(link ? sound : kept[0] / "velmari.db"), sound_bytes);
  }
}

// After the damaged file is set aside, the profile starts from the backup alone: an earlier
// version's database at the top of the data folder, which a profile without a database of its own
// takes over, stays where it is with its media, and none of its drafts comes in.
TEST(BackupRestore, TheWayBackStartsFromTheBackupAlone) {
  World w;
  auto s = w.services();
  const std::string envelope = sealed_then_damaged(w, s);
  const fs::path earlier = w.dir / "velmari.db";
  {
    auto db = store::open_profile_database(earlier);
    ASSERT_TRUE(db) << db.error().text();
    const std::string other = "8b1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('" + other +
        "', '" + contract::write_canonical(testing::draft_record(other, "2024-05-01T09:00:00Z")["draft"]) +
        "', '[]', '2024-05-01T09:00:00Z', '2024-05-01T09:00:00Z')"));
  }
  velmari::testing::touch(w.dir / "media" / "0f8fad5b-d9cb-469f-a165-70867728950e.jpg");
  const std::string earlier_bytes = testing::read_file(earlier);
  ASSERT_FALSE(store::profile_open(w.slot, w.dir.path(), kAccount));

  ::testing::internal::CaptureStderr();
  auto restored = restore_backup(s, kPassword, kAccount, envelope);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(lines.find("alte velmari.db"), std::string::npos) << lines;
  EXPECT_EQ(listed_ids(w), std::make_pair(std::set<std::string>{kDraft}, std::size_t{1}));
  EXPECT_EQ(testing::read_file(earlier), earlier_bytes);
  EXPECT_TRUE(fs::exists(w.dir / "media" / "0f8fad5b-d9cb-469f-a165-70867728950e.jpg"));
}

TEST(BackupStage, PasswordLengthSaltsAndTheStagedItem) {
  World w(nullptr);
  testing::CountingDerivation kdf;
  struct Case {
    const char* label;
    const char* password;
    bool accepted;
  };
  const Case cases[] = {
      {"10 characters", "0123456789", true},
      {"9 characters", "012345678", false},
      {"9 characters in 12 bytes", "äöü345678", false},
      {"10 characters with umlauts", "äöü3456789", true},
  };
  for (const auto& c : cases) {
    auto staged = stage_backup_key(w.secrets, kdf, system_random(), c.password, kAccount);
    EXPECT_EQ(bool(staged), c.accepted) << c.label;
    if (!staged) {
      EXPECT_EQ(staged.error(), (CommandError{"password_too_short", "Passwort zu kurz (mindestens 10 Zeichen)"}));
    }
  }
  EXPECT_EQ(kdf.runs, 2);
  const std::string first = w.items().at(kPending);
  ASSERT_TRUE(stage_backup_key(w.secrets, kdf, system_random(), "0123456789", kOtherAccount));
  const auto second = read_stored_key(w.items().at(kPending));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->account_id, kOtherAccount);
  EXPECT_NE(second->salt, read_stored_key(first)->salt);
  EXPECT_EQ(second->params, kNewKeyParams);
  EXPECT_EQ(second->salt.size(), 24u);
  EXPECT_EQ(second->key.size(), 44u);
  EXPECT_FALSE(w.items().count(kActive));
  testing::FixedRandom failing;
  failing.failure = "keine Entropie";
  auto no_salt = stage_backup_key(w.secrets, kdf, failing, "0123456789", kAccount);
  EXPECT_EQ(no_salt.error(), (CommandError{"invalid", "Sicherung unlesbar: keine Entropie"}));
}

TEST(StoredKeys, ReadingAndUsability) {
  struct Case {
    const char* label;
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {"as written", R"({"accountId":"a","salt":"c2FsdA==","params":{"memoryKib":8,"iterations":1,"parallelism":1},"key":"a2V5"})", true},
      {"other order, extra member", R"({"key":"a2V5","x":1,"params":{"parallelism":1,"iterations":1,"memoryKib":8,"y":2},"salt":"","accountId":"a"})", true},
      {"no params", R"({"accountId":"a","salt":"","key":"a2V5"})", false},
      {"a member twice", R"({"accountId":"a","accountId":"b","salt":"","params":{"memoryKib":8,"iterations":1,"parallelism":1},"key":"k"})", false},
      {"a param twice", R"({"accountId":"a","salt":"","params":{"memoryKib":8,"memoryKib":9,"iterations":1,"parallelism":1},"key":"k"})", false},
      {"negative param", R"({"accountId":"a","salt":"","params":{"memoryKib":-8,"iterations":1,"parallelism":1},"key":"k"})", false},
      {"param above 32 bits", R"({"accountId":"a","salt":"","params":{"memoryKib":4294967296,"iterations":1,"parallelism":1},"key":"k"})", false},
      {"not JSON", "backup-key", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(read_stored_key(c.text)), c.reads) << c.label;
  const StoredKey key = make_key("Konto-A", "salt-of-16-bytes");
  EXPECT_EQ(std::string(write_stored_key(key).view()),
            R"({"accountId":"Konto-A","salt":"c2FsdC1vZi0xNi1ieXRlcw==","params":{"memoryKib":8192,"iterations":1,"parallelism":1},"key":")" +
                std::string(key.key.view()) + "\"}");
  World w(nullptr);
  put_key(w, kActive, key);
  EXPECT_TRUE(*load_stored_key(w.secrets, kActive, "Konto-A"));
  EXPECT_FALSE(*load_stored_key(w.secrets, kActive, "konto-a"));
  EXPECT_EQ(decode_stored_key(base64_encode(std::string(31, 'k'))).error(), "Schlüssel hat nicht 32 Bytes");
  // A value that is no StoredKey is no key: seal answers password_needed.
  World v;
  ASSERT_TRUE(v.secrets.write_secret(kActive, "{}"));
  auto s = v.services();
  EXPECT_EQ(seal_backup(s, kAccount, false).error().code, "password_needed");
  EXPECT_TRUE(v.items().count(kActive));
}

TEST(BackupActivateAndDiscard, PromoteOrDropTheStagedKey) {
  const StoredKey staged = make_key(kAccount, "salt-of-16-bytes");
  World w;
  put_key(w, kActive, make_key(kAccount, "another-16-bytes"));
  put_key(w, kPending, staged);
  ASSERT_TRUE(activate_backup(w.secrets, w.slot, kAccount, -3, "f"));
  EXPECT_EQ(w.items().at(kActive), std::string(write_stored_key(staged).view()));
  EXPECT_EQ(w.items().count(kPending), 0u);
  auto s = backup_status(w.secrets, w.slot, kAccount);
  // Revision -3 is stored as written, and answered as null: the web user interface cannot read it.
  EXPECT_EQ(*s, R"({"configured":true,"revision":null,"fingerprint":"f"})");
  // Without a staged key of this account.
  put_key(w, kPending, make_key(kOtherAccount, "salt-of-16-bytes"));
  auto none = activate_backup(w.secrets, w.slot, kAccount, 1, "f");
  EXPECT_EQ(none.error().code, "password_needed");
  EXPECT_TRUE(w.items().count(kPending));
  // Discard removes any staged key and leaves the rest.
  ASSERT_TRUE(discard_backup(w.secrets));
  ASSERT_TRUE(discard_backup(w.secrets));
  EXPECT_EQ(w.items().count(kPending), 0u);
  EXPECT_TRUE(w.items().count(kActive));
  // Activation without an open profile has promoted the key all the same.
  World closed(nullptr);
  put_key(closed, kPending, staged);
  EXPECT_EQ(activate_backup(closed.secrets, closed.slot, kAccount, 1, "f").error().code, "store");
  EXPECT_EQ(closed.items().count(kPending), 0u);
  EXPECT_TRUE(closed.items().count(kActive));
}

TEST(BackupBookkeeping, StatusMarkAndForget) {
  struct Case {
    const char* label;
    const char* stored;  // backup_revision text, or none
    const char* revision;
  };
  const Case cases[] = {
      {"7", "7", "7"},          {"+12", "+12", "12"},  {"12a", "12a", "null"},
      {"empty", "", "null"},    {"sign alone", "-", "null"},
      {"beyond 64 bits", "9223372036854775808", "null"},
      {"0", "0", "null"},       {"above 2^53", "9007199254740992", "null"},
      {"2^53 - 1", "9007199254740991", "9007199254740991"},
      {"none", nullptr, "null"},
  };
  for (const auto& c : cases) {
    World w;
    put_key(w, kActive, make_key(kAccount, "salt-of-16-bytes"));
    if (c.stored) w.exec(std::string("INSERT INTO app_meta VALUES ('backup_revision', '") + c.stored + "')");
    EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount),
              std::string(R"({"configured":true,"revision":)") + c.revision + R"(,"fingerprint":null})")
        << c.label;
  }
  World w;
  EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount),
            R"({"configured":false,"revision":null,"fingerprint":null})");
  ASSERT_TRUE(mark_backup(w.slot, 7, std::string("abc")));
  put_key(w, kPending, make_key(kAccount, "salt-of-16-bytes"));
  EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount),
            R"({"configured":false,"revision":7,"fingerprint":"abc"})");
  EXPECT_TRUE(w.items().count(kPending));  // a staged key alone is left alone
  ASSERT_TRUE(mark_backup(w.slot, 8, std::nullopt));
  EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount),
            R"({"configured":false,"revision":8,"fingerprint":null})");
  // Another account's active key: both keys and both marks go.
  put_key(w, kActive, make_key(kOtherAccount, "salt-of-16-bytes"));
  EXPECT_EQ(*backup_status(w.secrets, w.slot, kAccount),
            R"({"configured":false,"revision":null,"fingerprint":null})");
  EXPECT_TRUE(w.items().empty());
  // Forget without a profile deletes the keys, then fails.
  World closed(nullptr);
  put_key(closed, kActive, make_key(kAccount, "salt-of-16-bytes"));
  EXPECT_EQ(forget_backup(closed.secrets, closed.slot).error(),
            (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
  EXPECT_TRUE(closed.items().empty());
  // The account id in capitals: foreign key forgotten, then the other-account failure.
  World upper;
  put_key(upper, kActive, make_key(kAccount, "salt-of-16-bytes"));
  auto status = backup_status(upper.secrets, upper.slot, "0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D");
  EXPECT_EQ(status.error().code, "store");
  EXPECT_TRUE(upper.items().empty());
}

}  // namespace
}  // namespace velmari::backup
