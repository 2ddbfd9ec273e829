// The export writer on a temporary home with a real profile: archives that unzip, zipinfo and a
// JSON Schema validator accept, the free-name rule, and the failures that must leave no archive,
// no ".part" file and no staging folder behind.
#include "export/writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "export/staging.h"
#include "export/tests/support.h"
#include "store/profile_data_commands.h"
#include "store/tests/stored_entries.h"
#include "tests/support/temp_dir.h"

namespace velmari::data_export {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::count;
using testing::run;
using velmari::testing::TempDir;

constexpr const char* kAccount = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kServerId = "55555555-5555-4555-8555-555555555555";
constexpr const char* kOwnMedium = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg";
const std::string kSource = std::getenv("VELMARI_SOURCE_DIR");

using testing::folder_names;
using testing::read_file;

using testing::write_file;

Json server_part() {
  return *contract::parse_json(read_file(kSource + "/export/tests/fixtures/server.json"));
}

// A temporary home with a data folder whose profile is open, and the export's place in it.
class ExportWriter : public ::testing::Test {
 protected:
  ExportWriter()
      : slot_([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
          return std::set<std::string>{};
        }) {}

  void SetUp() override {
    ASSERT_TRUE(store::profile_open(slot_, home_ / "data", kAccount));
    fs::create_directories(media_dir());
  }

  fs::path account_dir() const { return home_ / "data" / "accounts" / kAccount; }
  fs::path media_dir() const { return account_dir() / "media"; }
  fs::path staging() const { return account_dir() / "export-staging"; }
  fs::path downloads() const { return home_ / "Downloads"; }

  ExportPlace place(const char* at = "2026-03-01T23:30:00Z") const {
    auto instant = contract::parse_timestamp(at);
    return {downloads(), std::chrono::system_clock::time_point(
                             std::chrono::seconds(instant->unix_seconds()))};
  }

  Status<CommandError> stage(const std::string& file, std::string_view chunk, std::uint64_t offset) {
    return data_export_stage([this] { return export_staging_dir(slot_); }, chunk,
                             {std::to_string(offset), file});
  }

  Result<fs::path, CommandError> write(Json server, const char* at = "2026-03-01T23:30:00Z") {
    return data_export_write(slot_, kAccount, std::move(server), place(at));
  }

  // After any export: no ".part" file in the Downloads folder and no staging folder.
  void expect_clean() const {
    for (const std::string& name : folder_names(downloads())) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(staging()));
  }

  TempDir home_;
  store::ProfileSlot slot_;
};

TEST_F(ExportWriter, ArchiveOfTheProfileAndTheStagedMedia) {
  // The profile: one draft, one own medium, and what must not be packed.
  Json draft = *contract::parse_json(read_file(kSource + "/export/tests/fixtures/local.json"));
  ASSERT_TRUE(store::draft_save_command(slot_, kAccount, draft["drafts"][0]["draft"], std::nullopt));
  write_file(media_dir() / kOwnMedium, "own jpeg bytes");
  write_file(home_ / "private.txt", "not for the archive");
  fs::create_symlink(home_ / "private.txt", media_dir() / "1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg");
  write_file(media_dir() / "0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B.jpg", "upper");
  write_file(media_dir() / "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpeg", "jpeg extension");
  write_file(media_dir() / ".hidden", "");

  // The service's medium of 8 MiB and one byte, staged as two chunks.
  const std::string file = std::string("server/") + kServerId + ".png";
  std::string medium(8388609, '\0');
  for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(stage(file, std::string_view(medium).substr(0, 8388608), 0));
  ASSERT_TRUE(stage(file, std::string_view(medium).substr(8388608), 8388608));
  EXPECT_EQ(fs::file_size(staging() / file), 8388609u);

  ::setenv("TZ", "Asia/Tokyo", 1);  // 08:30 on the next day there; the name keeps the UTC day
  auto archive = write(server_part());
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01.zip");
  expect_clean();

  const std::string zip = archive->string();
  const std::string tested = run("unzip -t " + zip);
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  EXPECT_EQ(run("zipinfo -1 " + zip),
            std::string("velmari-export.json\nmedia/") + kOwnMedium + "\nmedia/" + file + "\n");
  const std::string info = run("zipinfo -v " + zip);
  EXPECT_EQ(count(info, "compression method:                             none (stored)"), 3u) << info;
  EXPECT_EQ(count(info, "file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 3u);
  EXPECT_EQ(count(info, "length of extra field:                          0 bytes"), 3u);
  EXPECT_EQ(run("unzip -p " + zip + " media/" + file), medium);

  // The document: valid against the contract for an outside validator, with the profile's draft.
  const fs::path document = home_ / "velmari-export.json";
  write_file(document, run("unzip -p " + zip + " velmari-export.json"));
  EXPECT_EQ(run("node " + kSource + "/export/tests/validate-export.mjs " + kSource +
                "/contract/contract.json " + document.string()),
            "");
  const Json written = *contract::parse_json(read_file(document));
  EXPECT_EQ(written["exportedAt"], "2026-03-01T23:30:00Z");
  EXPECT_EQ(written["format"].dump(), "1");
  ASSERT_EQ(written["drafts"].size(), 1u);
  EXPECT_EQ(written["drafts"][0]["draft"]["id"], "88888888-8888-4888-8888-888888888888");
  EXPECT_EQ(written["logo"], nullptr);
  EXPECT_NE(read_file(document).find("  \"account\": {\n"), std::string::npos);

  // The next export of the day takes "-2".
  Json plain = server_part();
  plain["serverMedia"] = Json::array();
  auto second = write(plain);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, downloads() / "velmari-export-2026-03-01-2.zip");
  EXPECT_NE(run("unzip -t " + second->string()).find("No errors detected"), std::string::npos);
  expect_clean();
}

TEST_F(ExportWriter, FreeNames) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  fs::create_directories(downloads());
  write_file(downloads() / "velmari-export-2026-03-01.zip", "earlier");
  write_file(downloads() / "velmari-export-2026-03-01-3.zip", "earlier");
  // A dangling link holds its name: the archive never goes where it points.
  fs::create_symlink(home_ / "elsewhere.zip", downloads() / "velmari-export-2026-03-01-2.zip");
  EXPECT_EQ(*write(server), downloads() / "velmari-export-2026-03-01-4.zip");
  EXPECT_FALSE(fs::exists(home_ / "elsewhere.zip"));
  fs::remove(downloads() / "velmari-export-2026-03-01-2.zip");
  EXPECT_EQ(*write(server), downloads() / "velmari-export-2026-03-01-2.zip");
  EXPECT_EQ(read_file(downloads() / "velmari-export-2026-03-01.zip"), "earlier");
  // A new day starts with the plain name again.
  EXPECT_EQ(*write(server, "2026-03-02T00:00:00.5Z"), downloads() / "velmari-export-2026-03-02.zip");

  unsigned number = 1;
  const int folder = ::open(downloads().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(*free_archive_name(folder, "2026-03-01", number), "velmari-export-2026-03-01-5.zip");
  EXPECT_EQ(number, 5u);
  ::close(folder);
}

// Whatever holds the ".part" name (a link left by an unpacked archive, a hard link, a file the
// user left there) is neither written through nor replaced nor removed: the archive takes the
// next free name.
TEST_F(ExportWriter, ATakenPartNameIsLeftAsItIs) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  const fs::path part = downloads() / "velmari-export-2026-03-01.zip.part";
  const fs::path target = home_ / "precious.txt";
  struct Case {
    const char* name;
    std::function<void()> place;
    const char* at_part;  // what the ".part" name holds afterwards
  };
  const Case cases[] = {
      {"a symbolic link", [&] { fs::create_symlink(target, part); }, "precious bytes"},
      {"a hard link", [&] { fs::create_hard_link(target, part); }, "precious bytes"},
      {"a regular file", [&] { write_file(part, "the user's file"); }, "the user's file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    write_file(target, "precious bytes");
    c.place();
    auto archive = write(server);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_NE(run("unzip -t " + archive->string()).find("No errors detected"), std::string::npos);
    EXPECT_EQ(read_file(target), "precious bytes");
    EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01-2.zip");
    EXPECT_EQ(read_file(part), c.at_part);
    EXPECT_EQ(folder_names(downloads()),
              (std::vector<std::string>{"velmari-export-2026-03-01-2.zip",
                                        "velmari-export-2026-03-01.zip.part"}));
  }
}

// What no record names as an export's own stays in the Downloads folder, whatever its name:
// files of the export's temporary names of any day and number, other names, links, folders and
// a file someone holds locked, also after exports that ran beside them.
TEST_F(ExportWriter, FilesNoRecordNamesStay) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  fs::create_directories(downloads());
  const std::vector<std::string> files = {
      "velmari-export-2026-03-01.zip.part",
      "velmari-export-2026-02-27-2.zip.part",
      "velmari-export-2025-12-31-17.zip.part",
      "velmari-export-2026-03-01.zip.part.bak",
      "velmari-export-2026-3-1.zip.part",
      "velmari-export-2026-03-01-1.zip.part",
      "velmari-export-2026-03-01-02.zip.part",
      "velmari-export-2026-03-01-x.zip.part",
      "Velmari-export-2026-03-01.zip.part",
      "other-2026-03-01.zip.part",
      "notes.txt",
  };
  for (const auto& name : files) write_file(downloads() / name, "kept " + name);
  write_file(home_ / "precious.txt", "precious bytes");
  fs::create_symlink(home_ / "precious.txt", downloads() / "velmari-export-2026-02-01.zip.part");
  fs::create_directories(downloads() / "velmari-export-2026-02-02.zip.part");
  const fs::path held_file = downloads() / "velmari-export-2026-02-03.zip.part";
  write_file(held_file, "held by someone");
  const int held = ::open(held_file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

  auto archive = write(server);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01-2.zip");
  ::close(held);
  ASSERT_TRUE(write(server));
  std::vector<std::string> expected = files;
  expected.insert(expected.end(), {"velmari-export-2026-03-01-2.zip", "velmari-export-2026-03-01-3.zip",
                                   "velmari-export-2026-02-01.zip.part",
                                   "velmari-export-2026-02-02.zip.part",
                                   "velmari-export-2026-02-03.zip.part"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(downloads()), expected);
  for (const auto& name : files) EXPECT_EQ(read_file(downloads() / name), "kept " + name);
  EXPECT_EQ(read_file(home_ / "precious.txt"), "precious bytes");
  EXPECT_EQ(read_file(held_file), "held by someone");
}

// Something can come in the moment between an export's naming its ".part" file and locking
// it: another export's clean-up of leftovers, which must leave the running export's file alone,
// or someone who deletes the file and puts another under its name. The export then makes a new
// ".part" file and writes nothing into one that is not at its name; what stands at the name
// stays.
fs::path g_account;                   // the account folder of the export under test
fs::path g_folder;                    // the Downloads folder of the export under test
std::function<void()> g_before_lock;  // what comes between naming and lock, once
int lock_after_interruption(int fd) {
  if (g_before_lock) std::exchange(g_before_lock, nullptr)();
  return lock_whole_file(fd);
}

TEST_F(ExportWriter, WhatComesBeforeTheLockIsSurvived) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  const fs::path part = downloads() / "velmari-export-2026-03-01.zip.part";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    const char* archive;
    std::vector<std::string> left;
  } cases[] = {
      {"another export's clean-up",
       [&] { EXPECT_EQ(remove_leftover_parts(g_account, g_folder), 0u); },
       "velmari-export-2026-03-01.zip", {"velmari-export-2026-03-01.zip"}},
      {"the file deleted and another put at its name",
       [&] {
         fs::remove(part);
         write_file(part, "someone else's");
       },
       "velmari-export-2026-03-01-2.zip",
       {"velmari-export-2026-03-01-2.zip", "velmari-export-2026-03-01.zip.part"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(downloads());
    g_account = account_dir();
    g_folder = downloads();
    g_before_lock = c.meanwhile;
    ExportPlace at = place();
    at.lock_call = lock_after_interruption;
    auto archive = data_export_write(slot_, kAccount, server, at);
    EXPECT_FALSE(g_before_lock);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(*archive, downloads() / c.archive);
    EXPECT_NE(run("unzip -t " + archive->string()).find("No errors detected"), std::string::npos);
    EXPECT_EQ(folder_names(downloads()), c.left);
    if (fs::exists(part)) {
      EXPECT_EQ(read_file(part), "someone else's");
    }
  }
}

// File systems as the export meets them, by their answers: without exchange-free renames
// (renameat2 answers EINVAL), and without hard links, unnamed files and user attributes too, as
// FAT and exFAT, also over FUSE, and many FUSE file systems answer. A file may take the chosen
// name in the moment before the rename.
fs::path g_taken_meanwhile;
int rename_unsupported(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                       unsigned flags) {
  if (flags == 0) return ::renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
  if (!g_taken_meanwhile.empty()) {
    std::ofstream(g_taken_meanwhile) << "someone else's";
    g_taken_meanwhile.clear();
  }
  errno = EINVAL;
  return -1;
}
int links_refused(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
int no_unnamed_files(int) {
  errno = EOPNOTSUPP;
  return -1;
}
int no_user_attributes(int, const char*, const void*, std::size_t, int) {
  errno = EOPNOTSUPP;
  return -1;
}

struct FileSystem {
  const char* name;
  std::function<void(ExportPlace&)> answers;
};
const FileSystem kFileSystems[] = {
    {"the temporary folder's", [](ExportPlace&) {}},
    {"without exchange-free renames",
     [](ExportPlace& at) { at.renameat2_call = rename_unsupported; }},
    {"without exchange-free renames and hard links (FAT)",
     [](ExportPlace& at) {
       at.renameat2_call = rename_unsupported;
       at.linkat_call = links_refused;
       at.open_unnamed = no_unnamed_files;
       at.mark_call = no_user_attributes;
     }},
};

// The archive gets its name on each, never over a file that took the chosen name before the
// rename, and no ".part" file or record stays.
TEST_F(ExportWriter, EveryFileSystemGivesTheArchiveItsName) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  for (const FileSystem& f : kFileSystems) {
    SCOPED_TRACE(f.name);
    fs::remove_all(downloads());
    ExportPlace at = place();
    f.answers(at);
    auto first = data_export_write(slot_, kAccount, server, at);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, downloads() / "velmari-export-2026-03-01.zip");
    EXPECT_NE(run("unzip -t " + first->string()).find("No errors detected"), std::string::npos);
    expect_clean();

    // Where the rename is the test's own, a file takes the chosen name before it.
    const bool taken = at.renameat2_call != system_renameat2;
    g_taken_meanwhile = taken ? downloads() / "velmari-export-2026-03-01-2.zip" : fs::path();
    auto second = data_export_write(slot_, kAccount, server, at);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, downloads() / (taken ? "velmari-export-2026-03-01-3.zip"
                                            : "velmari-export-2026-03-01-2.zip"));
    EXPECT_NE(run("unzip -t " + second->string()).find("No errors detected"), std::string::npos);
    if (taken) {
      EXPECT_EQ(read_file(downloads() / "velmari-export-2026-03-01-2.zip"), "someone else's");
    }
    std::vector<std::string> names = {"velmari-export-2026-03-01-2.zip"};
    if (taken) names.push_back("velmari-export-2026-03-01-3.zip");
    names.push_back("velmari-export-2026-03-01.zip");
    EXPECT_EQ(folder_names(downloads()), names);
    expect_clean();
    EXPECT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{});
  }
}

// The renames that fail on each file system: the exchange-free one, the link under the final
// name, the plain rename where there is neither.
int rename_fails(int, const char*, int, const char*, unsigned) {
  errno = EIO;
  return -1;
}
int only_plain_rename_fails(int, const char*, int, const char*, unsigned flags) {
  errno = flags == 0 ? EIO : EINVAL;
  return -1;
}
int final_link_fails(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     int flags) {
  if (flags == 0) {
    errno = EIO;
    return -1;
  }
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

// A failure once the ".part" file is made, in the writing or in the rename, on each file system:
// the file goes with its record, and nothing is left in the Downloads folder.
TEST_F(ExportWriter, AFailureAfterThePartFileIsMadeLeavesNothing) {
  Json missing = server_part();  // names a staged file that was never staged
  Json plain = server_part();
  plain["serverMedia"] = Json::array();
  struct Failure {
    const char* what;
    Json server;
    std::function<void(ExportPlace&)> fails;  // after the file system's answers
    const char* error;
  };
  const Failure failures[] = {
      {"a staged file missing", missing, [](ExportPlace&) {},
       "No such file or directory (os error 2)"},
      {"the rename failing", plain,
       [](ExportPlace& at) {
         if (at.renameat2_call == system_renameat2) {
           at.renameat2_call = rename_fails;
         } else if (at.linkat_call == system_linkat) {
           at.linkat_call = final_link_fails;
         } else {
           at.renameat2_call = only_plain_rename_fails;
         }
       },
       "Input/output error (os error 5)"},
  };
  for (const FileSystem& f : kFileSystems) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(f.name) + ", " + failure.what);
      fs::remove_all(downloads());
      ExportPlace at = place();
      f.answers(at);
      failure.fails(at);
      auto archive = data_export_write(slot_, kAccount, failure.server, at);
      ASSERT_FALSE(archive) << *archive;
      EXPECT_EQ(archive.error(), (CommandError{"store", failure.error}));
      EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{});
      EXPECT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{});
    }
  }
}

TEST_F(ExportWriter, FailuresLeaveNothingBehind) {
  const std::string file = std::string("server/") + kServerId + ".png";
  Json duplicate = server_part();
  duplicate["serverMedia"].push_back(duplicate["serverMedia"][0]);
  Json loose_name = server_part();
  loose_name["serverMedia"][0]["file"] = std::string("server/") + kServerId + ".webp";
  Json extra = server_part();
  extra["owner"] = "x";

  struct Case {
    const char* name;
    Json server;
    bool staged;
    CommandError error;
  };
  const Case cases[] = {
      {"staged file missing", server_part(), false,
       {"store", "No such file or directory (os error 2)"}},
      {"one file twice", duplicate, true,
       {"store", "ZIP: Eintrag media/" + file + " gibt es schon"}},
      {"name the contract admits and the stored rule refuses", loose_name, true,
       {"invalid", std::string("ungültige Datei im Export: server/") + kServerId + ".webp"}},
      {"server part an array", Json::array(), true,
       {"invalid", "ungültige Datei im Export: Teil des Servers ist kein Objekt"}},
      {"server part null", nullptr, true,
       {"invalid", "ungültige Datei im Export: Teil des Servers ist kein Objekt"}},
      {"extra top-level member", extra, true,
       {"invalid",
        "Export passt nicht zum Schema: unknown field `owner`, expected one of `account`, "
        "`accountStats`, `channels`, `drafts`, `exportedAt`, `format`, `logo`, `postStats`, "
        "`posts`, `serverMedia`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.staged) {
      ASSERT_TRUE(stage(file, "png bytes", 0));
    }
    auto archive = write(c.server);
    ASSERT_FALSE(archive) << *archive;
    EXPECT_EQ(archive.error(), c.error);
    EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{});
    expect_clean();
  }
}

TEST_F(ExportWriter, AccountAndPlaceAreChecked) {
  ASSERT_TRUE(stage(std::string("server/") + kServerId + ".png", "x", 0));
  const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  auto other = data_export_write(slot_, upper, server_part(), place());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(),
            (CommandError{"store", "offen ist der Bestand eines anderen Kontos als " + upper}));
  expect_clean();

  ExportPlace nowhere = place();
  nowhere.downloads = Err(std::string("unknown path"));
  Json server = server_part();
  server["serverMedia"] = Json::array();
  EXPECT_EQ(data_export_write(slot_, kAccount, server, nowhere).error(),
            (CommandError{"store", "Ordner Downloads: unknown path"}));

  ASSERT_TRUE(store::profile_close(slot_));
  EXPECT_EQ(data_export_write(slot_, kAccount, server, place()).error(),
            (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
  EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{});
}

// What stands in the media folder under a stored name without being a file the app wrote: a
// FIFO, links and a folder are never packed (nor waited on), a sparse file too large for the
// archive is refused before a byte of it is copied, and a media folder that is itself a link is
// refused. None of them leaves a file in the Downloads folder.
TEST_F(ExportWriter, WhatTheAppDidNotStoreIsNeverPacked) {
  Json server = server_part();
  server["serverMedia"] = Json::array();
  write_file(media_dir() / kOwnMedium, "own jpeg bytes");
  int n = 0;
  for (const auto& c : velmari::testing::bad_entry_cases()) {
    SCOPED_TRACE(c.name);
    const std::string name = "1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0" + std::to_string(n++) + ".mp4";
    ASSERT_TRUE(velmari::testing::make_bad_entry(c.kind, media_dir() / name, home_.path()));
    auto archive = write(server);
    if (c.kind == velmari::testing::BadEntry::HugeSparse) {
      ASSERT_FALSE(archive) << *archive;
      EXPECT_EQ(archive.error(),
                (CommandError{"store", "ZIP: Archiv würde 4 GiB überschreiten (media/" + name + ")"}));
      EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{});
      fs::remove(media_dir() / name);
    } else {
      ASSERT_TRUE(archive) << archive.error().message;
      EXPECT_EQ(run("zipinfo -1 " + archive->string()),
                std::string("velmari-export.json\nmedia/") + kOwnMedium + "\n");
      fs::remove(*archive);
    }
    expect_clean();
  }

  fs::remove_all(media_dir());
  fs::create_directories(home_ / "own");
  write_file(home_ / "own" / kOwnMedium, "the user's own file");
  fs::create_directory_symlink(home_ / "own", media_dir());
  auto linked = write(server);
  ASSERT_FALSE(linked) << *linked;
  EXPECT_EQ(linked.error(),
            (CommandError{"invalid", "Ordner ist eine Verknüpfung: " + media_dir().string()}));
  EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{});
  expect_clean();
}

TEST_F(ExportWriter, ProfileWithoutMediaFolder) {
  fs::remove_all(media_dir());
  Json server = server_part();
  server["serverMedia"] = Json::array();
  auto archive = write(server);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(run("zipinfo -1 " + archive->string()), "velmari-export.json\n");
}

// Someone keeps exchanging a folder the export reads (the media folder, the staging folder, its
// "server" folder) with a link to a folder of theirs that holds files of the same names. Every
// file the export packs is read through its folder as the export opened it: an archive holds the
// profile's own bytes or the export fails, and never packs what lies behind the link.
TEST_F(ExportWriter, AFolderExchangedForALinkMeanwhileIsNeverReadThrough) {
  const std::string file = std::string("server/") + kServerId + ".png";
  struct Case {
    const char* what;
    fs::path folder;      // the folder that is exchanged
    std::string inside;   // the path of the packed file below it
  } cases[] = {
      {"the media folder", media_dir(), kOwnMedium},
      {"the staging folder", staging(), file},
      {"the server folder", staging() / "server", std::string(kServerId) + ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(media_dir() / kOwnMedium, "own jpeg bytes");
    ASSERT_TRUE(stage(file, "own png bytes", 0));
    const fs::path theirs = home_ / "theirs";
    ASSERT_TRUE(velmari::testing::touch(theirs / c.inside, "bytes from outside the profile"));
    const fs::path link = c.folder.parent_path() / "their-link";
    fs::create_directory_symlink(theirs, link);
    std::atomic<bool> stop{false};
    std::thread exchanger([&] {
      while (!stop.load()) {
        (void)::renameat2(AT_FDCWD, c.folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    for (int round = 0; round < 20; ++round) {
      auto archive = write_export_archive(slot_, kAccount, server_part(), staging(), place());
      if (!archive) continue;
      EXPECT_EQ(read_file(*archive).find("from outside"), std::string::npos) << "round " << round;
      fs::remove(*archive);
    }
    stop.store(true);
    exchanger.join();
    if (fs::is_symlink(c.folder)) {
      ASSERT_EQ(::renameat2(AT_FDCWD, c.folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_EQ(read_file(theirs / c.inside), "bytes from outside the profile");
    fs::remove(link);
    fs::remove_all(theirs);
    ASSERT_TRUE(remove_staging(staging()));
  }
}

}  // namespace
}  // namespace velmari::data_export
