// Profiles and the open-profile slot on a real app data folder: the account id rule, opening,
// switching, deleting, the deletion marker, the adoption of an earlier version's data and the
// poisoned slot.
#include "store/profile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <iterator>
#include <stdexcept>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "store/app_meta.h"
#include "store/schema.h"
#include "store/tests/damage.h"
#include "tests/support/files.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

namespace fs = std::filesystem;
using velmari::testing::read_file;
using velmari::testing::TempDir;

constexpr const char* kA = "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2c3";
constexpr const char* kB = "11111111-2222-4333-8444-555555555555";

using velmari::testing::touch;

Status<CommandError> fill_500(Connection& db, bool killed);

class Profiles : public ::testing::Test {
 protected:
  Profiles()
      : slot_([this](Connection&) -> Result<std::set<std::string>, StoreError> {
          ++scans_;
          if (scan_failure_) return Err(StoreError::sqlite(*scan_failure_));
          return std::set<std::string>{};
        }) {}

  fs::path account(const char* id) const { return dir_ / "accounts" / id; }
  std::optional<std::string> open_id() {
    auto guard = slot_.lock();
    if (!guard || !guard->profile()) return std::nullopt;
    return guard->profile()->account_id;
  }
  CommandError open_error(std::string_view id) { return open_error_in(dir_.path(), id); }
  CommandError open_error_in(const fs::path& data_dir, std::string_view id = kA) {
    auto r = profile_open(slot_, data_dir, id);
    return r ? CommandError{"", "<opened>"} : r.error();
  }
  // The way back onto the damaged profile of kA in `data_dir` with 500 drafts, as its error.
  CommandError restore_error_in(const fs::path& data_dir) {
    auto guard = slot_.lock();
    auto fill = [](Connection& c) { return fill_500(c, false); };
    auto r = reopen_damaged_profile(*guard, data_dir, kA, fill);
    return r ? CommandError{"", "<restored>"} : r.error();
  }

  TempDir dir_;
  int scans_ = 0;
  std::optional<std::string> scan_failure_;
  ProfileSlot slot_;
};

TEST(AccountId, Rule) {
  struct Case {
    const char* name;
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"lower-case hyphenated", kA, true},
      {"capitals", "0B7C2D3E-1F20-4A5B-8C6D-7E8F90A1B2C3", false},
      {"braces", std::string("{") + kA + "}", false},
      {"35 characters", std::string(kA).substr(0, 35), false},
      {"37 characters", std::string(kA) + "0", false},
      {"non-hex letter", "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2cg", false},
      {"hyphen moved", "0b7c2d3e1-f20-4a5b-8c6d-7e8f90a1b2c3", false},
      {"32 digits", "0b7c2d3e1f204a5b8c6d7e8f90a1b2c3", false},
      {"path", "../../../../../../../../../../../etc", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_account_id(c.id), c.valid);
    auto dir = account_dir("/data", c.id);
    ASSERT_EQ(bool(dir), c.valid);
    if (c.valid) {
      EXPECT_EQ(*dir, fs::path("/data/accounts") / c.id);
    } else {
      EXPECT_EQ(profile_error_to_command_error(dir.error(), ProfileErrorCodes::ByKind),
                (CommandError{"invalid", "ungültige Kontokennung: " + c.id}));
    }
  }
  EXPECT_EQ(deletion_marker_path("/data", kA), fs::path("/data/accounts") / (std::string(kA) + ".deleted"));
}

TEST_F(Profiles, OpenCreatesTheAccountFolderAndDatabaseOnly) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_TRUE(fs::is_regular_file(account(kA) / "velmari.db"));
  EXPECT_FALSE(fs::exists(account(kA) / "media"));
  EXPECT_FALSE(fs::exists(account(kA) / "library"));
  auto media = open_media_dir(slot_);
  ASSERT_TRUE(media);
  EXPECT_EQ(*media, account(kA) / "media");
  auto guard = slot_.lock();
  EXPECT_EQ(*read_user_version(guard->profile()->db), 3);
  EXPECT_EQ(guard->profile()->library_dir, account(kA) / "library");
}

TEST_F(Profiles, OpeningTheOpenAccountAgainDoesNothing) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_EQ(scans_, 1);
  touch(account(kA) / "media" / "stray.txt");  // the housekeeping would remove it
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_EQ(scans_, 1);
  EXPECT_TRUE(fs::exists(account(kA) / "media" / "stray.txt"));
}

TEST_F(Profiles, SwitchingClosesTheFirstAndAFailedOpenLeavesNone) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kB));
  EXPECT_EQ(open_id(), kB);
  EXPECT_EQ(open_error("NOT-AN-ID"), (CommandError{"invalid", "ungültige Kontokennung: NOT-AN-ID"}));
  EXPECT_EQ(open_id(), std::nullopt);
  EXPECT_EQ(open_media_dir(slot_).error(),
            (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
}

TEST_F(Profiles, CloseWithAndWithoutAnOpenProfile) {
  EXPECT_TRUE(profile_close(slot_));
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_TRUE(profile_close(slot_));
  EXPECT_EQ(open_id(), std::nullopt);
}

TEST_F(Profiles, DeleteMarksTheAccountUntilTheNextStart) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kB));
  // Deleting an account that is not open leaves the open one open.
  auto first = profile_delete(slot_, dir_.path(), kA);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(open_id(), kB);
  EXPECT_FALSE(fs::exists(account(kA)));
  EXPECT_TRUE(fs::is_regular_file(deletion_marker_path(dir_.path(), kA)));
  EXPECT_EQ(fs::file_size(deletion_marker_path(dir_.path(), kA)), 0u);

  auto second = profile_delete(slot_, dir_.path(), kA);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  EXPECT_EQ(open_error(kA),
            (CommandError{"invalid", std::string("das Konto ") + kA + " ist gelöscht"}));
  EXPECT_FALSE(fs::exists(account(kA)));  // refused before the folder is made

  // Deleting the open account closes it first.
  ASSERT_TRUE(*profile_delete(slot_, dir_.path(), kB));
  EXPECT_EQ(open_id(), std::nullopt);
}

TEST_F(Profiles, DeleteOfAnAccountThatNeverExistedStillMarksIt) {
  auto deleted = profile_delete(slot_, dir_.path(), kA);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  EXPECT_TRUE(fs::exists(deletion_marker_path(dir_.path(), kA)));
  EXPECT_EQ(open_error(kA).code, "invalid");
}

TEST_F(Profiles, DeleteEmptiesAnExistingMarker) {
  touch(deletion_marker_path(dir_.path(), kA), "left over");
  ASSERT_TRUE(profile_delete(slot_, dir_.path(), kA));
  EXPECT_EQ(fs::file_size(deletion_marker_path(dir_.path(), kA)), 0u);
}

TEST_F(Profiles, DeleteWithABadIdChangesNothing) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  auto deleted = profile_delete(slot_, dir_.path(), "../accounts");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), (CommandError{"invalid", "ungültige Kontokennung: ../accounts"}));
  EXPECT_EQ(open_id(), kA);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "accounts"), {}), 1);
}

TEST_F(Profiles, AnAccountFolderThatCannotBeMadeIsADataDirError) {
  touch(dir_ / "accounts", "a file where the folder belongs");
  auto error = open_error(kA);
  EXPECT_EQ(error.code, "store");
  EXPECT_EQ(error.message, "Datenordner: Not a directory (os error 20)");
  auto deleted = profile_delete(slot_, dir_.path(), kA);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, "store");
}

TEST_F(Profiles, ANewerDatabaseIsRefusedWithCodeStore) {
  fs::create_directories(account(kA));
  {
    auto db = Connection::open(account(kA) / "velmari.db");
    ASSERT_TRUE(db->execute_batch("PRAGMA user_version = 9"));
  }
  EXPECT_EQ(open_error(kA),
            (CommandError{"store", "Datenbank ist neuer als diese App (Version 9, bekannt bis 3)"}));
  EXPECT_EQ(open_id(), std::nullopt);
}

TEST_F(Profiles, AFailedMediaScanFailsTheOpen) {
  scan_failure_ = "disk I/O error";
  EXPECT_EQ(open_error(kA), (CommandError{"store", "Datenbank: disk I/O error"}));
  EXPECT_EQ(open_id(), std::nullopt);
}

// An earlier version's database as a crash left it: recent writes still in the write-ahead log.
void make_earlier_database(const fs::path& data_dir) {
  TempDir scratch;
  auto db = Connection::open(scratch / "velmari.db");
  ASSERT_TRUE(db->execute_batch(kProfilePragmas));
  ASSERT_TRUE(db->execute_batch("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(db->execute_batch(kSchemaSteps[0]));
  ASSERT_TRUE(db->execute_batch("PRAGMA user_version = 1"));
  ASSERT_TRUE(db->execute_batch("INSERT INTO app_meta VALUES ('backup_revision', '41')"));
  fs::copy_file(scratch / "velmari.db", data_dir / "velmari.db");
  fs::copy_file(scratch / "velmari.db-wal", data_dir / "velmari.db-wal");
}

TEST_F(Profiles, AdoptionMovesTheEarlierDatabaseAndMedia) {
  make_earlier_database(dir_.path());
  touch(dir_ / "media" / "kept.jpg");
  std::set<std::string> referenced = {"kept.jpg"};
  ProfileSlot slot([&](Connection&) -> Result<std::set<std::string>, StoreError> { return referenced; });

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot, dir_.path(), kA));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("Lokaler Bestand: alte velmari.db an das Konto ") + kA + " übergeben\n");
  EXPECT_FALSE(fs::exists(dir_ / "velmari.db"));
  EXPECT_FALSE(fs::exists(dir_ / "velmari.db-wal"));
  EXPECT_FALSE(fs::exists(dir_ / "media"));
  EXPECT_TRUE(fs::exists(account(kA) / "media" / "kept.jpg"));
  {
    auto guard = slot.lock();
    // The write that was only in the log came along, and the schema moved on to version 3.
    EXPECT_EQ(*read_app_meta(guard->profile()->db, "backup_revision"), "41");
    EXPECT_EQ(*read_user_version(guard->profile()->db), 3);
  }
  // The next account finds nothing to adopt.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot, dir_.path(), kB));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto guard = slot.lock();
  EXPECT_EQ(*read_app_meta(guard->profile()->db, "backup_revision"), std::nullopt);
}

TEST_F(Profiles, AdoptionLeavesTheTopMediaWhenTheAccountHasItsOwn) {
  make_earlier_database(dir_.path());
  touch(dir_ / "media" / "old.jpg");
  touch(account(kA) / "media" / "new.jpg");
  ProfileSlot slot([](Connection&) -> Result<std::set<std::string>, StoreError> {
    return std::set<std::string>{"old.jpg", "new.jpg"};
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot, dir_.path(), kA));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir_ / "velmari.db"));
  EXPECT_TRUE(fs::exists(dir_ / "media" / "old.jpg"));
  EXPECT_TRUE(fs::exists(account(kA) / "media" / "new.jpg"));
  EXPECT_FALSE(fs::exists(account(kA) / "media" / "old.jpg"));
}

TEST_F(Profiles, AnAccountWithItsOwnDatabaseNeverAdopts) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  ASSERT_TRUE(profile_close(slot_));
  make_earlier_database(dir_.path());
  touch(dir_ / "media" / "old.jpg");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(dir_ / "velmari.db"));
  EXPECT_TRUE(fs::exists(dir_ / "media" / "old.jpg"));
}

TEST_F(Profiles, AHolderThatThrowsPoisonsTheSlotForGood) {
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_THROW(
      {
        auto guard = slot_.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("fault while holding the lock");
      },
      std::runtime_error);
  EXPECT_TRUE(slot_.poisoned());
  const CommandError poisoned{"store", "lock poisoned"};
  EXPECT_EQ(slot_.lock().error(), poisoned);
  EXPECT_EQ(profile_open(slot_, dir_.path(), kB).error(), poisoned);
  EXPECT_EQ(profile_close(slot_).error(), poisoned);
  EXPECT_EQ(profile_delete(slot_, dir_.path(), kA).error(), poisoned);
  EXPECT_EQ(open_media_dir(slot_).error(), poisoned);
  EXPECT_TRUE(fs::exists(account(kA)));  // the refused delete did nothing
}

TEST_F(Profiles, AGuardReleasedNormallyDoesNotPoison) {
  {
    auto guard = slot_.lock();
    ASSERT_TRUE(guard);
    ProfileSlot::Guard moved(std::move(guard).value());
  }
  try {
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {
    auto guard = slot_.lock();  // taken and released inside a handler
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(slot_.poisoned());
}

// A profile with a database, two media files and a library file, closed again. The fixture's
// scan names no file, so a clean-up that ran would delete all three.
std::vector<fs::path> profile_with_files(ProfileSlot& slot, const fs::path& data_dir,
                                         const fs::path& account) {
  EXPECT_TRUE(profile_open(slot, data_dir, kA));
  {
    auto guard = slot.lock();
    EXPECT_TRUE(guard->profile()->db.execute_batch(
        "CREATE TABLE filler (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 200) INSERT INTO filler SELECT printf('%0500d', i) FROM n;"));
  }
  EXPECT_TRUE(profile_close(slot));
  std::vector<fs::path> files = {account / "media" / "0f8fad5b-d9cb-469f-a165-70867728950e.jpg",
                                 account / "media" / "1f8fad5b-d9cb-469f-a165-70867728950e.mp4",
                                 account / "library" / "2f8fad5b-d9cb-469f-a165-70867728950e.jpg"};
  for (const auto& f : files) touch(f);
  return files;
}

void overwrite(const fs::path& path, off_t at, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Twelve drafts rows, ids ...-000000000001 to ...-000000000012.
constexpr const char* kTwelveDrafts =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
    "INSERT INTO drafts (id, body, created_at, updated_at) "
    "SELECT printf('00000000-0000-4000-8000-%012d', i), '{}', 't', 't' FROM n";

// A database that existed and cannot be read is never taken for a new empty profile: the open
// fails with an error that says so and how the drafts come back, the file keeps every byte, no
// clean-up runs (every file stays), and the other accounts open as before.
TEST_F(Profiles, ADamagedDatabaseIsAnErrorAndKeepsEveryFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string message;  // the whole message, or its start when it ends in ": "
  };
  const Case cases[] = {
      {"truncated to nothing", [](const fs::path& db) { fs::resize_file(db, 0); },
       "Datenbank beschädigt: velmari.db hat nur 0 Bytes"},
      {"truncated to one byte", [](const fs::path& db) { fs::resize_file(db, 1); },
       "Datenbank beschädigt: velmari.db hat nur 1 Bytes"},
      {"header overwritten", [](const fs::path& db) { overwrite(db, 0, "not a database at all"); },
       "Datenbank beschädigt: velmari.db ist keine SQLite-Datenbank"},
      {"a page's type byte flipped",
       [](const fs::path& db) {
         // The last page belongs to the filler table; its b-tree page type becomes none at all.
         const auto size = fs::file_size(db);
         overwrite(db, static_cast<off_t>(size - 4096), std::string(1, '\x6b'));
       },
       "Datenbank beschädigt: "},
      {"cut short in the middle", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
       "Datenbank beschädigt: "},
      // Pages that SQLite's quick check passes, an index that no longer agrees with its table.
      {"a key of the settings' index changed",
       [](const fs::path& db) {
         velmari::testing::sqlite_tool(db, "INSERT INTO app_meta VALUES ('backup_revision', '7')");
         velmari::testing::change_index_key(db, "sqlite_autoindex_app_meta_1", "backup_revision");
       },
       "Datenbank beschädigt: "},
      {"a byte of a draft id in the id index changed",
       [](const fs::path& db) {
         velmari::testing::sqlite_tool(db, kTwelveDrafts);
         velmari::testing::change_index_key(db, "sqlite_autoindex_drafts_1",
                                            "00000000-0000-4000-8000-000000000012");
       },
       "Datenbank beschädigt: "},
      // Sound pages, but no profile of the schema its version names.
      {"the drafts table dropped",
       [](const fs::path& db) { velmari::testing::sqlite_tool(db, "DROP TABLE drafts"); },
       "Datenbank beschädigt: Tabelle drafts fehlt"},
      {"the version set back to 0",
       [](const fs::path& db) { velmari::testing::sqlite_tool(db, "PRAGMA user_version = 0"); },
       "Datenbank beschädigt: Version 0, doch Tabelle app_meta ist da"},
      {"a version no file has",
       [](const fs::path& db) { velmari::testing::sqlite_tool(db, "PRAGMA user_version = -2"); },
       "Datenbank beschädigt: Version -2 gibt es nicht"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path account = data / "accounts" / kA;
    const auto files = profile_with_files(slot_, data.path(), account);
    c.damage(account / "velmari.db");
    const std::string damaged = read_file(account / "velmari.db");
    const CommandError failed = [&] {
      auto r = profile_open(slot_, data.path(), kA);
      return r ? CommandError{"", "<opened>"} : r.error();
    }();
    EXPECT_EQ(failed.code, "store");
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(failed.message.starts_with(c.message)) << failed.message;
      EXPECT_TRUE(failed.message.ends_with(kDamagedWayBack)) << failed.message;
    } else {
      EXPECT_EQ(failed.message, c.message + std::string(kDamagedWayBack));
    }
    EXPECT_EQ(read_file(account / "velmari.db"), damaged);
    for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(open_id(), std::nullopt);
    EXPECT_TRUE(profile_open(slot_, data.path(), kB));
    EXPECT_EQ(open_id(), kB);
    ASSERT_TRUE(profile_close(slot_));
  }
}

// The names and bytes of every entry in a folder, links and folders by their kind alone.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto type = e.symlink_status().type();
    out[e.path().filename().string()] = type == fs::file_type::regular ? read_file(e.path())
                                        : type == fs::file_type::directory ? "<folder>"
                                                                            : "<other>";
  }
  return out;
}

// The open that refuses a damaged database leaves it as it found it: its write-ahead log is not
// folded into the file nor deleted, and no log is made where there was none.
TEST_F(Profiles, ARefusedOpenLeavesTheDatabaseAndItsLogAsTheyWere) {
  for (const bool with_log : {true, false}) {
    SCOPED_TRACE(with_log ? "a log of 17 frames" : "no log");
    TempDir data;
    const fs::path account = data / "accounts" / kA;
    profile_with_files(slot_, data.path(), account);
    const fs::path db = account / "velmari.db";
    // The filler table's last page, in the file and in no frame of the log, loses its type.
    overwrite(db, static_cast<off_t>(fs::file_size(db) - 4096), std::string(1, '\x6b'));
    if (with_log) {
      std::string frames = "CREATE TABLE later (x TEXT);";
      for (int i = 0; i < 16; ++i) frames += "INSERT INTO later VALUES (printf('%0900d', 1));";
      velmari::testing::sqlite_tool(db, frames, /*keep_log=*/true);
      ASSERT_GE(fs::file_size(account / "velmari.db-wal"), 17u * 4096u);
    }
    const auto before = folder_bytes(account);
    ASSERT_EQ(before.count("velmari.db-wal"), with_log ? 1u : 0u);
    const CommandError failed = open_error_in(data.path());
    EXPECT_TRUE(failed.message.starts_with("Datenbank beschädigt: ")) << failed.message;
    EXPECT_TRUE(failed.message.ends_with(kDamagedWayBack)) << failed.message;
    EXPECT_EQ(folder_bytes(account), before);
  }
}

// A folder or a link where the database's log or journal belongs is named in the refusal, which
// says to move it; the sound database is not taken for a damaged one and nothing changes. Once
// the entry is moved away, the profile opens as before.
TEST_F(Profiles, AnEntryInTheWayOfTheLogIsNamedAndNothingMoves) {
  struct Case {
    const char* name;
    bool folder;
    const char* what;
  };
  const Case cases[] = {
      {"velmari.db-wal", true, "ein Ordner"},
      {"velmari.db-shm", true, "ein Ordner"},
      {"velmari.db-journal", true, "ein Ordner"},
      {"velmari.db-wal", false, "eine Verknüpfung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.what);
    TempDir data;
    const fs::path account = data / "accounts" / kA;
    const auto files = profile_with_files(slot_, data.path(), account);
    if (c.folder) {
      fs::create_directory(account / c.name);
    } else {
      fs::create_symlink("velmari.db", account / c.name);
    }
    const auto before = folder_bytes(account);
    EXPECT_EQ(open_error_in(data.path()),
              (CommandError{"store", "Datenbank: " + std::string(c.name) + " ist " + c.what +
                                         ", keine Datei. Bitte " + c.name + " aus " +
                                         account.string() +
                                         " an einen anderen Ort verschieben; velmari.db bleibt "
                                         "unverändert"}));
    EXPECT_EQ(folder_bytes(account), before);
    for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    fs::remove(account / c.name);
    EXPECT_TRUE(profile_open(slot_, data.path(), kA));
    ASSERT_TRUE(profile_close(slot_));
  }
}

// A new profile's database is made whole before it takes its name, so no open ever leaves an
// empty velmari.db behind; a creation cut short earlier leaves only "velmari.db.new".
TEST_F(Profiles, ANewDatabaseTakesItsNameWhole) {
  touch(account(kA) / "velmari.db.new", "");
  ASSERT_TRUE(profile_open(slot_, dir_.path(), kA));
  EXPECT_FALSE(fs::exists(account(kA) / "velmari.db.new"));
  EXPECT_GE(fs::file_size(account(kA) / "velmari.db"), 512u);
}

// A media or library folder that is a symbolic link leads to files the app did not write: the
// open fails with an error naming the folder, and every file behind the link stays.
TEST_F(Profiles, ALinkedMediaOrLibraryFolderKeepsTheUsersFiles) {
  for (const char* folder : {"media", "library"}) {
    SCOPED_TRACE(folder);
    TempDir data;
    TempDir own;
    const fs::path account = data / "accounts" / kA;
    for (const char* name : {"holiday.jpg", "0f8fad5b-d9cb-469f-a165-70867728950e.jpg", "notes.txt"})
      touch(own / name);
    fs::create_directories(account);
    fs::create_directory_symlink(own.path(), account / folder);
    auto r = profile_open(slot_, data.path(), kA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CommandError{"store", "Ordner ist eine Verknüpfung: " +
                                                    (account / folder).string()}));
    EXPECT_EQ(std::distance(fs::directory_iterator(own.path()), fs::directory_iterator()), 3);
    EXPECT_TRUE(profile_open(slot_, data.path(), kB));
  }
}

TEST_F(Profiles, ConcurrentCommandsSeeOneWholeProfileAtATime) {
  // Threads switch between two accounts and use whatever is open; each holder must find a fully
  // opened profile or none, never one half replaced.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const char* id = (i + t) % 2 ? kA : kB;
        if (!profile_open(slot_, dir_.path(), id)) ++failures;
        auto guard = slot_.lock();
        if (!guard) {
          ++failures;
          continue;
        }
        if (OpenProfile* p = guard->profile()) {
          auto version = read_user_version(p->db);
          if (!version || *version != 3 || (p->account_id != kA && p->account_id != kB) ||
              p->media_dir != dir_ / "accounts" / p->account_id / "media") {
            ++failures;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(slot_.poisoned());
}

}  // namespace
}  // namespace velmari::store

namespace velmari::store {
namespace {

// 500 drafts rows in one transaction: what a restore's merge writes into the restored database.
// With `killed` the process is killed after the rows and before the commit.
Status<CommandError> fill_500(Connection& db, bool killed) {
  auto failed = [](const StoreError& e) { return CommandError{"store", e.text()}; };
  if (auto begun = db.execute_batch("BEGIN"); !begun) return Err(failed(begun.error()));
  if (auto rows = db.execute_batch(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
          "INSERT INTO drafts (id, body, created_at, updated_at) "
          "SELECT printf('00000000-0000-4000-8000-%012d', i), '{}', 't', 't' FROM n");
      !rows) {
    return Err(failed(rows.error()));
  }
  if (killed) ::raise(SIGKILL);
  if (auto done = db.execute_batch("COMMIT"); !done) return Err(failed(done.error()));
  return {};
}

// The way back killed at every one of its steps, with the damaged database alone and with its
// write-ahead log beside it: the next open refuses the profile with the way back, the damaged
// file and its log in place byte for byte, until the record says the restored database is ready,
// and from then on opens it whole, with the damaged file and its log kept under one name. At no
// step is the damaged log beside another database.
TEST_F(Profiles, AWayBackKilledAtAnyStepLeavesTheProfileRefusedOrWhole) {
  struct Step {
    const char* name;  // the step after which the kill lands; "" for within the fill
    bool restored;
  };
  const Step steps[] = {
      {"building recorded", false},       {"", false},
      {"restored built", false},          {"ready recorded", true},
      {"moved velmari.db-wal", true},     {"moved velmari.db-shm", true},
      {"moved velmari.db-journal", true}, {"moved velmari.db", true},
      {"restored in place", true},        {"record dropped", true},
  };
  for (const bool with_log : {false, true}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(with_log ? "with a log, " : "") + "killed after \"" + step.name +
                   "\"");
      TempDir data;
      const fs::path account = data / "accounts" / kA;
      profile_with_files(slot_, data.path(), account);
      const fs::path db = account / "velmari.db";
      const std::string wal = db.string() + "-wal";
      if (with_log) {
        std::string frames = "CREATE TABLE later (x TEXT);";
        for (int i = 0; i < 16; ++i) frames += "INSERT INTO later VALUES (printf('%0900d', 1));";
        velmari::testing::sqlite_tool(db, frames, /*keep_log=*/true);
      }
      overwrite(db, 2, "\xde\xad\xbe\xef");
      const std::string damaged = read_file(db);
      const std::string damaged_log = with_log ? read_file(wal) : "";
      ASSERT_FALSE(profile_open(slot_, data.path(), kA));

      const pid_t pid = fork();
      if (pid == 0) {
        ProfileSlot slot(nullptr);
        auto guard = slot.lock();
        if (!guard) _exit(3);
        const std::string target = step.name;
        auto fill = [&](Connection& c) { return fill_500(c, target.empty()); };
        auto after = [&](std::string_view name) {
          if (name == target) ::raise(SIGKILL);
        };
        (void)reopen_damaged_profile(*guard, data.path(), kA, fill, after);
        _exit(4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      const auto bytes_at = [](const fs::path& path) -> std::optional<std::string> {
        if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
        return read_file(path);
      };
      if (with_log && bytes_at(db) != damaged) {
        EXPECT_NE(bytes_at(wal), damaged_log) << "the damaged log beside another database";
      }
      auto opened = profile_open(slot_, data.path(), kA);
      ASSERT_EQ(static_cast<bool>(opened), step.restored)
          << (opened ? "opened" : opened.error().message);
      std::vector<fs::path> kept;
      for (const auto& e : fs::directory_iterator(account)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("velmari-beschaedigt-") && name.ends_with(".db")) kept.push_back(e.path());
        EXPECT_FALSE(name.starts_with("velmari-wiederherstellung")) << name << " left behind";
      }
      if (!step.restored) {
        EXPECT_TRUE(opened.error().message.ends_with(kDamagedWayBack)) << opened.error().message;
        EXPECT_EQ(bytes_at(db), damaged);
        if (with_log) {
          EXPECT_EQ(bytes_at(wal), damaged_log);
        }
        EXPECT_TRUE(kept.empty());
        continue;
      }
      {
        auto guard = slot_.lock();
        ASSERT_TRUE(guard);
        EXPECT_EQ(*query_int64(guard->profile()->db, "SELECT count(*) FROM drafts"), 500);
      }
      ASSERT_TRUE(profile_close(slot_));
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(bytes_at(kept[0]), damaged);
      EXPECT_EQ(bytes_at(kept[0].string() + "-wal"),
                with_log ? std::optional<std::string>(damaged_log) : std::nullopt);
    }
  }
}

// What a way back that was not ready left is removed by the next open only where the record
// proves it is the way back's own: regular files of the restored name, its journals and creation
// files. Anything else stays, and so does a record that does not read as one.
TEST_F(Profiles, AnOpenRemovesOnlyWhatTheWayBacksRecordNames) {
  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> removed;  // of the entries below
  };
  const std::vector<std::string> entries = {
      "velmari-wiederherstellung-20260301-090000.db",
      "velmari-wiederherstellung-20260301-090000.db-wal",
      "velmari-wiederherstellung-20260301-090000.db.new",
      "velmari-wiederherstellung-20260301-090000-2.db",
      "velmari-wiederherstellung-20260301-090001.db",
      "notes.txt",
  };
  const Case cases[] = {
      {"building, this stem", "building 20260301-090000\n",
       {entries[0], entries[1], entries[2]}},
      {"building, the second of that second", "building 20260301-090000-2\n", {entries[3]}},
      {"a stem of another form", "building ../notes\n", {}},
      {"a stem with a number 1", "building 20260301-090000-1\n", {}},
      {"no line end", "building 20260301-090000", {}},
      {"another word", "done 20260301-090000\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path account = data / "accounts" / kA;
    for (const auto& name : entries) touch(account / name, "bytes");
    fs::create_directory(account / "velmari-wiederherstellung-20260301-090000.db-shm");
    touch(account / "velmari-wiederherstellung.record", c.record);
    ASSERT_TRUE(profile_open(slot_, data.path(), kA));
    ASSERT_TRUE(profile_close(slot_));
    for (const auto& name : entries) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(fs::exists(account / name), !gone) << name;
    }
    // A folder at one of the names is not the way back's file.
    EXPECT_TRUE(fs::is_directory(account / "velmari-wiederherstellung-20260301-090000.db-shm"));
    EXPECT_EQ(fs::exists(account / "velmari-wiederherstellung.record"), c.removed.empty());
  }
}

}  // namespace
}  // namespace velmari::store

namespace velmari::store {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStem = "20260301-090000";
constexpr const char* kRecordName = "velmari-wiederherstellung.record";
constexpr const char* kRestoredName = "velmari-wiederherstellung-20260301-090000.db";

// Runs `call` on a thread of its own and gives what it answers, or none when it has not answered
// within 20 s. Then `fifo` is opened at both ends, with 64 bytes in it, which lets a program
// waiting in an open of it, or in a read, go on; so a call that waits fails the test instead of
// hanging it.
std::optional<CommandError> answer_without_waiting(const std::function<CommandError()>& call,
                                                   const fs::path& fifo) {
  std::promise<CommandError> answered;
  std::future<CommandError> answer = answered.get_future();
  std::thread caller([&] { answered.set_value(call()); });
  if (answer.wait_for(20s) == std::future_status::ready) {
    caller.join();
    return answer.get();
  }
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) (void)::write(fd, std::string(64, 'x').data(), 64);
  caller.join();
  if (fd >= 0) ::close(fd);
  return std::nullopt;
}

// A kind of entry that stands where the way back keeps a file of its own, and the words of the
// refusal for it.
struct Kind {
  const char* name;
  const char* what;
  std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
};
const Kind kKinds[] = {
    {"a link to a record", "eine Verknüpfung",
     [](const fs::path& at, const fs::path& elsewhere) {
       touch(elsewhere / "record", std::string("ready ") + kStem + "\n");
       fs::create_symlink(elsewhere / "record", at);
     }},
    {"a folder", "ein Ordner", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    {"a FIFO", "eine benannte Pipe (FIFO)",
     [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
};

std::string in_the_way(const fs::path& account, std::string_view name, std::string_view what) {
  return "Datenordner: " + std::string(name) + " ist " + std::string(what) + ", keine Datei. Bitte " +
         std::string(name) + " aus " + account.string() +
         " an einen anderen Ort verschieben; velmari.db bleibt unverändert";
}

// What stands at the way back's record and is no file is named in a refusal of every open and
// every restore, which says to move it; nothing is followed, opened to wait for a writer, written
// or moved, and the restore leaves no part file of the record. Once it is moved, the profile opens.
TEST_F(Profiles, WhatStandsAtTheWayBacksRecordIsNamedAndNeverWaitedOn) {
  ::signal(SIGPIPE, SIG_IGN);
  for (const bool damaged : {false, true}) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.name) + (damaged ? ", damaged database" : ", sound database"));
      TempDir data;
      TempDir elsewhere;
      const fs::path account = data / "accounts" / kA;
      profile_with_files(slot_, data.path(), account);
      if (damaged) overwrite(account / "velmari.db", 2, "\xde\xad\xbe\xef");
      const fs::path record = account / kRecordName;
      kind.make(record, elsewhere.path());
      const auto before = folder_bytes(account);
      const CommandError refused{"store", in_the_way(account, kRecordName, kind.what)};

      auto opened = answer_without_waiting([&] { return open_error_in(data.path()); }, record);
      ASSERT_TRUE(opened) << "the open waited on " << kRecordName;
      EXPECT_EQ(*opened, refused);
      EXPECT_EQ(folder_bytes(account), before);

      auto restored =
          answer_without_waiting([&] { return restore_error_in(data.path()); }, record);
      ASSERT_TRUE(restored) << "the restore waited on " << kRecordName;
      EXPECT_EQ(*restored, refused);
      EXPECT_EQ(folder_bytes(account), before);
      if (fs::is_regular_file(fs::symlink_status(elsewhere / "record"))) {
        EXPECT_EQ(read_file(elsewhere / "record"), std::string("ready ") + kStem + "\n");
      }

      fs::remove(record);
      EXPECT_EQ(static_cast<bool>(profile_open(slot_, data.path(), kA)), !damaged);
      ASSERT_TRUE(profile_close(slot_));
    }
  }
}

// The same at the name the record is written under before it takes its own: the open leaves it
// alone and opens the profile; the restore names it, waits for no reader, writes nothing and moves
// nothing, and the damaged database stays refused with the way back.
TEST_F(Profiles, WhatStandsAtTheRecordsPartNameIsNamedByTheRestore) {
  ::signal(SIGPIPE, SIG_IGN);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir data;
    TempDir elsewhere;
    const fs::path account = data / "accounts" / kA;
    profile_with_files(slot_, data.path(), account);
    const fs::path part = account / "velmari-wiederherstellung.record.part";
    kind.make(part, elsewhere.path());
    ASSERT_TRUE(profile_open(slot_, data.path(), kA));
    ASSERT_TRUE(profile_close(slot_));
    overwrite(account / "velmari.db", 2, "\xde\xad\xbe\xef");
    const auto before = folder_bytes(account);

    auto restored =
        answer_without_waiting([&] { return restore_error_in(data.path()); }, part);
    ASSERT_TRUE(restored) << "the restore waited on the part file";
    EXPECT_EQ(*restored,
              (CommandError{"store", "beschädigte Datenbank nicht beiseitegelegt: " +
                                         in_the_way(account, part.filename().string(), kind.what)}));
    EXPECT_EQ(folder_bytes(account), before);
    const CommandError again = open_error_in(data.path());
    EXPECT_TRUE(again.message.ends_with(kDamagedWayBack)) << again.message;
  }
}


// The lines of the way back among what an open wrote to standard error.
std::vector<std::string> way_back_lines(const std::string& written) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < written.size()) {
    std::size_t end = written.find('\n', at);
    if (end == std::string::npos) end = written.size();
    std::string line = written.substr(at, end - at);
    if (line.starts_with("Lokaler Bestand: ")) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A ready record puts in place only what the way back flushed there: a regular file, not a link,
// of SQLite's form and whole. Anything else at the restored name, or nothing, moves nothing of the
// profile's database (a sound one opens, a damaged one is refused with the way back, byte for
// byte), the entry stays as it is, the record goes, and the open says what it found; a log a swap
// cut short had already moved goes back beside its database.
TEST_F(Profiles, AReadyRecordPutsInPlaceOnlyAWholeDatabase) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& restored, const fs::path& elsewhere)> make;
    std::string found;  // what the open says stands at the restored name
    bool damaged = false;
    bool log_moved = false;  // the damaged database's log already at its kept name
  };
  // A whole database of the sqlite3 tool's, 3 pages of 4096 bytes.
  const auto whole_database = [](const fs::path& at) {
    velmari::testing::sqlite_tool(at, "CREATE TABLE t (x TEXT); CREATE TABLE u (y TEXT);");
    ASSERT_EQ(fs::file_size(at), 3u * 4096u);
  };
  const std::string restored = kRestoredName;
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, restored + " fehlt"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       restored + " ist ein Ordner, keine Datei"},
      {"a link to a whole database",
       [&](const fs::path& at, const fs::path& elsewhere) {
         whole_database(elsewhere / "whole.db");
         fs::create_symlink(elsewhere / "whole.db", at);
       },
       restored + " ist eine Verknüpfung, keine Datei"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       restored + " ist eine benannte Pipe (FIFO), keine Datei"},
      {"a text file", [](const fs::path& at, const fs::path&) { touch(at, std::string(4096, 't')); },
       restored + " ist keine SQLite-Datenbank"},
      {"a database cut short by a page",
       [&](const fs::path& at, const fs::path&) {
         whole_database(at);
         fs::resize_file(at, 2 * 4096);
       },
       restored + " ist unvollständig (8192 Bytes von 12288)"},
      {"a database cut short inside a page",
       [&](const fs::path& at, const fs::path&) {
         whole_database(at);
         fs::resize_file(at, 3 * 4096 - 100);
       },
       restored + " ist unvollständig (12188 Bytes von 12288)"},
      {"a text file, the database damaged",
       [](const fs::path& at, const fs::path&) { touch(at, "notes"); },
       restored + " ist keine SQLite-Datenbank", true},
      {"a folder, the damaged database's log moved",
       [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       restored + " ist ein Ordner, keine Datei", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    TempDir elsewhere;
    const fs::path account = data / "accounts" / kA;
    profile_with_files(slot_, data.path(), account);
    const fs::path db = account / "velmari.db";
    if (c.damaged) {
      velmari::testing::sqlite_tool(db, "CREATE TABLE later (x TEXT); INSERT INTO later VALUES (1)",
                                    /*keep_log=*/true);
      overwrite(db, 2, "\xde\xad\xbe\xef");
    }
    const std::string db_bytes = read_file(db);
    const std::optional<std::string> log_bytes =
        c.damaged ? std::optional<std::string>(read_file(db.string() + "-wal")) : std::nullopt;
    if (c.log_moved) {
      fs::rename(db.string() + "-wal",
                 account / (std::string("velmari-beschaedigt-") + kStem + ".db-wal"));
    }
    struct stat db_before {};
    ASSERT_EQ(::lstat(db.c_str(), &db_before), 0);
    c.make(account / kRestoredName, elsewhere.path());
    const auto restored_kind = fs::symlink_status(account / kRestoredName).type();
    const std::optional<std::string> restored_bytes =
        restored_kind == fs::file_type::regular
            ? std::optional<std::string>(read_file(account / kRestoredName))
            : std::nullopt;
    const std::string elsewhere_bytes =
        fs::exists(elsewhere / "whole.db") ? read_file(elsewhere / "whole.db") : "";
    touch(account / kRecordName, std::string("ready ") + kStem + "\n");

    ::testing::internal::CaptureStderr();
    auto opened = answer_without_waiting(
        [&] {
          auto r = profile_open(slot_, data.path(), kA);
          return r ? CommandError{"", "<opened>"} : r.error();
        },
        account / kRestoredName);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << "the open waited on the restored name";
    EXPECT_EQ(way_back_lines(written),
              std::vector<std::string>{"Lokaler Bestand: Wiederherstellung nicht abgeschlossen, " +
                                       c.found +
                                       (c.log_moved ? "; zurück an ihren Platz gestellt: velmari.db-wal"
                                                    : "; velmari.db bleibt unverändert")});
    if (c.damaged) {
      EXPECT_EQ(opened->message,
                "Datenbank beschädigt: velmari.db ist keine SQLite-Datenbank" +
                    std::string(kDamagedWayBack));
      EXPECT_EQ(read_file(db), db_bytes);
      EXPECT_EQ(read_file(db.string() + "-wal"), *log_bytes);
    } else {
      EXPECT_EQ(*opened, (CommandError{"", "<opened>"}));
      ASSERT_TRUE(profile_close(slot_));
    }
    struct stat db_after {};
    ASSERT_EQ(::lstat(db.c_str(), &db_after), 0);
    EXPECT_EQ(db_after.st_ino, db_before.st_ino);
    EXPECT_FALSE(fs::exists(fs::symlink_status(account / kRecordName)));
    for (const auto& e : fs::directory_iterator(account)) {
      EXPECT_FALSE(e.path().filename().string().starts_with("velmari-beschaedigt-")) << e.path();
    }
    EXPECT_EQ(fs::symlink_status(account / kRestoredName).type(), restored_kind);
    if (restored_bytes) {
      EXPECT_EQ(read_file(account / kRestoredName), *restored_bytes);
    }
    if (!elsewhere_bytes.empty()) {
      EXPECT_EQ(read_file(elsewhere / "whole.db"), elsewhere_bytes);
    }
  }
}


// Where the disk refuses, the answers say why. A damaged profile in a folder that cannot be
// written (a read-only mount, which stops root too) is still found damaged, with or without its
// log beside it, and the open says the way back and that the folder is read-only; the restore
// there says so too. Nothing changes.
TEST_F(Profiles, ADamagedProfileInAReadOnlyFolderIsSaidToBeBoth) {
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "a log of 17 frames" : "no log");
    TempDir data;
    const fs::path account = data / "accounts" / kA;
    profile_with_files(slot_, data.path(), account);
    const fs::path db = account / "velmari.db";
    if (with_log) {
      std::string frames = "CREATE TABLE later (x TEXT);";
      for (int i = 0; i < 16; ++i) frames += "INSERT INTO later VALUES (printf('%0900d', 1));";
      velmari::testing::sqlite_tool(db, frames, /*keep_log=*/true);
      fs::remove(db.string() + "-shm");
    }
    overwrite(db, static_cast<off_t>(fs::file_size(db) - 4096), std::string(1, '\x6b'));
    const auto before = folder_bytes(account);
    auto read_only = velmari::testing::TestMount::read_only(data.path());
    if (read_only.failure) GTEST_SKIP() << *read_only.failure;

    const CommandError refused = open_error_in(data.path());
    EXPECT_EQ(refused.code, "store");
    EXPECT_TRUE(refused.message.starts_with("Datenbank beschädigt: ")) << refused.message;
    EXPECT_TRUE(refused.message.ends_with(std::string(kDamagedWayBack) +
                                          std::string(kReadOnlyFolderStart) + account.string() +
                                          std::string(kReadOnlyFolderEnd)))
        << refused.message;

    auto guard = slot_.lock();
    auto fill = [](Connection& c) { return fill_500(c, false); };
    auto restored = reopen_damaged_profile(*guard, data.path(), kA, fill);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(),
              (CommandError{"store", "beschädigte Datenbank nicht beiseitegelegt: Datenordner: der "
                                     "Datenträger ist schreibgeschützt (os error 30)"}));
    EXPECT_EQ(folder_bytes(account), before);
  }
}

// Fills the file system of `folder` up to `free` bytes left, with the file "filler".
void fill_up(const fs::path& folder, std::size_t free) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  const auto size = fs::file_size(filler);
  fs::resize_file(filler, size > free ? size - free : 0);
}

// A restore onto a disk that fills up, wherever in the way back that happens (the record, the new
// database, its log's shared index, the merge), says that the disk is full; nothing of the way
// back stays and the damaged database keeps every byte. With room made, the same restore brings
// the drafts back.
TEST_F(Profiles, ARestoreOnAFullDiskSaysSo) {
  for (const std::size_t free : {0, 4096, 16384, 65536, 262144}) {
    SCOPED_TRACE(std::to_string(free) + " bytes free");
    TempDir data;
    auto disk = velmari::testing::TestMount::tmpfs(data.path(), 2 << 20);
    if (disk.failure) GTEST_SKIP() << *disk.failure;
    const fs::path account = data / "accounts" / kA;
    profile_with_files(slot_, data.path(), account);
    overwrite(account / "velmari.db", 2, "\xde\xad\xbe\xef");
    const auto before = folder_bytes(account);
    fill_up(data.path(), free);

    auto guard = slot_.lock();
    ASSERT_TRUE(guard);
    auto fill = [](Connection& c) { return fill_500(c, false); };
    auto restored = reopen_damaged_profile(*guard, data.path(), kA, fill);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().message == "Datenbank: kein Platz mehr auf dem Datenträger" ||
                restored.error().message ==
                    "beschädigte Datenbank nicht beiseitegelegt: Datenordner: kein Platz mehr auf "
                    "dem Datenträger (os error 28)")
        << restored.error().message;
    EXPECT_EQ(folder_bytes(account), before);

    fs::remove(data / "filler");
    ::testing::internal::CaptureStderr();
    auto again = reopen_damaged_profile(*guard, data.path(), kA, fill);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*query_int64(guard->profile()->db, "SELECT count(*) FROM drafts"), 500);
    guard->content().reset();
  }
}

}  // namespace
}  // namespace velmari::store
