// Staging of the service's media for the export: the header rules, the order of chunks, the
// discard, and the folder of a real open profile.
#include "export/staging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "export/tests/support.h"

namespace velmari::data_export {
namespace {

namespace fs = std::filesystem;
using velmari::testing::TempDir;

constexpr const char* kName = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg";
const std::string kFile = std::string("server/") + kName;

using testing::read_file;

StagingDir folder_at(const fs::path& path) {
  return [path]() -> Result<fs::path, CommandError> { return path; };
}

StagingDir no_profile() {
  return []() -> Result<fs::path, CommandError> {
    return Err(CommandError{"store", "kein Konto geöffnet (profile_open)"});
  };
}

TEST(ServerMediaName, Rule) {
  EXPECT_EQ(*server_media_name(kFile), kName);
  for (const char* bad : {"", "server", "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
                          "media/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
                          "Server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
                          "server/0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B.jpg",
                          "server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.webp",
                          "server/x/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
                          "server/../0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg"}) {
    auto name = server_media_name(bad);
    ASSERT_FALSE(name) << bad;
    EXPECT_EQ(name.error().text(), std::string("ungültige Datei im Export: ") + bad);
    EXPECT_EQ(name.error().to_command_error().code, "invalid");
  }
}

TEST(DataExportStage, HeaderRules) {
  TempDir dir;
  struct Case {
    const char* name;
    StageHeaders headers;
    StagingDir folder;
    std::optional<CommandError> error;  // none: accepted
  };
  const CommandError offset_missing{"invalid", "x-offset fehlt"};
  const Case cases[] = {
      {"plus zero", {"+0", kFile}, folder_at(dir.path()), std::nullopt},
      {"leading zeros, past the three bytes staged", {"00012", kFile}, folder_at(dir.path()),
       CommandError{"invalid", "Stück außer der Reihe: erwartet ab Byte 3, gekommen ab 12"}},
      {"minus zero", {"-0", kFile}, folder_at(dir.path()), offset_missing},
      {"lone plus", {"+", kFile}, folder_at(dir.path()), offset_missing},
      {"trailing blank", {"12 ", kFile}, folder_at(dir.path()), offset_missing},
      {"exponent", {"1e3", kFile}, folder_at(dir.path()), offset_missing},
      {"overflow", {"18446744073709551616", kFile}, folder_at(dir.path()), offset_missing},
      {"missing offset", {std::nullopt, kFile}, folder_at(dir.path()), offset_missing},
      {"missing offset before the profile", {std::nullopt, kFile}, no_profile(), offset_missing},
      {"no profile", {"0", kFile}, no_profile(),
       CommandError{"store", "kein Konto geöffnet (profile_open)"}},
      {"upper-case name", {"0", "server/0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B.jpg"},
       folder_at(dir.path()),
       CommandError{"invalid", "ungültige Datei im Export: server/0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B.jpg"}},
      {"webp", {"0", "server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.webp"}, folder_at(dir.path()),
       CommandError{"invalid", "ungültige Datei im Export: server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.webp"}},
      {"media folder", {"0", "media/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg"}, folder_at(dir.path()),
       CommandError{"invalid", "ungültige Datei im Export: media/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg"}},
      {"missing file", {"0", std::nullopt}, folder_at(dir.path()),
       CommandError{"invalid", "ungültige Datei im Export: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = data_export_stage(c.folder, "abc", c.headers);
    if (c.error) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), *c.error);
    } else {
      EXPECT_TRUE(staged) << staged.error().message;
    }
  }
  // Nothing but the one accepted name was ever created.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    names.push_back(fs::relative(entry.path(), dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"server", kFile}));
}

TEST(DataExportStage, ChunksInOrder) {
  TempDir dir;
  const StagingDir folder = folder_at(dir / "export-staging");
  const fs::path target = dir / "export-staging" / "server" / kName;
  const std::string chunk(8388608, 'a');

  // Past the end of a file that is not there.
  auto early = data_export_stage(folder, chunk, {"8388608", kFile});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(),
            (CommandError{"invalid", "Stück außer der Reihe: erwartet ab Byte 0, gekommen ab 8388608"}));

  ASSERT_TRUE(data_export_stage(folder, chunk, {"0", kFile}));
  ASSERT_TRUE(data_export_stage(folder, "b", {"8388608", kFile}));
  EXPECT_EQ(fs::file_size(target), 8388609u);
  // A repeated chunk overtakes nothing and changes nothing.
  auto repeated = data_export_stage(folder, "b", {"8388608", kFile});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "Stück außer der Reihe: erwartet ab Byte 8388609, gekommen ab 8388608");
  EXPECT_EQ(fs::file_size(target), 8388609u);

  // Offset 0 starts afresh; an empty body leaves an empty file.
  ASSERT_TRUE(data_export_stage(folder, "neu", {"0", kFile}));
  EXPECT_EQ(read_file(target), "neu");
  ASSERT_TRUE(data_export_stage(folder, "", {"0", kFile}));
  EXPECT_EQ(fs::file_size(target), 0u);

  ASSERT_TRUE(data_export_discard(folder));
  EXPECT_FALSE(fs::exists(dir / "export-staging"));
  ASSERT_TRUE(data_export_discard(folder));  // nothing staged
  EXPECT_EQ(data_export_discard(no_profile()).error(),
            (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
}

// A link planted at any name the stage writes through (the staged file, the "server" folder, the
// staging folder) leads out of the profile, and so does a hard link at the staged file's name:
// the chunk is refused at every offset, and the file outside keeps every byte.
TEST(DataExportStage, ALinkAtItsNamesIsRefusedAndTheOutsideFileKept) {
  struct Case {
    const char* what;
    const char* link;    // the name, below the account folder, that is a link
    const char* target;  // what it points at, below the user's folder
    bool hard = false;
  } cases[] = {
      {"the staged file", "export-staging/server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
       "server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg"},
      {"the server folder", "export-staging/server", "server"},
      {"the staging folder", "export-staging", ""},
      {"a hard link at the staged file", "export-staging/server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg",
       "server/0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b.jpg", true},
  };
  const std::string outside_bytes(100, 'o');
  for (const auto& c : cases) {
    for (const char* offset : {"0", "100"}) {
      SCOPED_TRACE(std::string(c.what) + " at offset " + offset);
      TempDir dir;
      const fs::path user = dir / "user";
      const fs::path outside = user / "server" / kName;
      fs::create_directories(outside.parent_path());
      std::ofstream(outside, std::ios::binary) << outside_bytes;
      const fs::path account = dir / "account";
      const fs::path link = account / c.link;
      fs::create_directories(link.parent_path());
      if (c.hard) {
        fs::create_hard_link(user / c.target, link);
      } else {
        fs::create_symlink(user / c.target, link);
      }

      auto staged = data_export_stage(folder_at(account / "export-staging"), "19 bytes of a chunk",
                                      {offset, kFile});
      ASSERT_FALSE(staged);
      if (std::string(offset) == "0") {
        EXPECT_EQ(staged.error().code, "store") << staged.error().message;
      }
      EXPECT_EQ(read_file(outside), outside_bytes);
      if (c.hard) {
        EXPECT_EQ(staged.error(), (CommandError{"store", "Too many links (os error 31)"}));
        EXPECT_EQ(fs::hard_link_count(outside), 2u);
      } else {
        EXPECT_TRUE(fs::is_symlink(link));
      }
    }
  }
}

TEST(DataExportStage, FolderBesideTheOpenProfilesMedia) {
  TempDir data;
  store::ProfileSlot slot([](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
    return std::set<std::string>{};
  });
  EXPECT_EQ(export_staging_dir(slot).error(),
            (CommandError{"store", "kein Konto geöffnet (profile_open)"}));
  const char* account = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  ASSERT_TRUE(store::profile_open(slot, data.path(), account));
  EXPECT_EQ(*export_staging_dir(slot), data / "accounts" / account / "export-staging");
}

}  // namespace
}  // namespace velmari::data_export
