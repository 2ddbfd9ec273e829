// Installing the application folder from update archives: the swap, and every refusal leaving
// the installed folder byte for byte as it was. Archives are written with libarchive, since the
// refused entries (.., absolute paths, links, devices) are what no careful tool makes.
// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "update/tests/fixtures.h"

namespace velmari::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Builds small gzip-compressed tar archives, installs them over a made-up application folder and
// compares whole folder trees before and after. A test lists `Entry` values, `write_archive` turns
// them into a file, and the fixture's `install` passes an open descriptor of it to
// `install_archive` with `app_`. After a successful install the tests ask `kept_previous_folder`
// for the old folder, then either clean it up or restore it. After a refused one they expect equal
// `tree_of` maps and no `siblings`. That works because `SetUp` gives `app_` a parent folder of its
// own.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string data;
  mode_t perm = 0644;
  std::string link;  // symlink target or hard-link source
};

// A gzip-compressed tar archive of `entries`, written to `path`.
void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // A regular file with a link is written as a hard link, so the two AE_IFREG forms differ by
    // `link` alone.
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // The tar header carries the size ahead of the contents, so it is set before the header is
    // written. The script "#!/bin/sh\necho 0.2.15\n" gives 22; links, folders and devices give 0
    // and write no data.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? e.data.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor, so the file is complete when
  // `install` opens it.
  archive_write_close(a);
  archive_write_free(a);
}

// The smallest archive these tests expect to install. The version goes into the script and the
// icon, so a read shows which release is in place. `icons` has no entry of its own, so the
// installer has to make that folder from the file's path.
std::vector<Entry> release(std::string version) {
  return {{"velmari/", AE_IFDIR, "", 0755},
          {"velmari/velmari", AE_IFREG, "#!/bin/sh\necho " + version + "\n", 0755},
          {"velmari/velmari.desktop", AE_IFREG, "[Desktop Entry]\n"},
          {"velmari/icons/velmari.png", AE_IFREG, "png " + version}};
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = root_ / "opt" / "velmari";
    fs::create_directories(app_);
    write_file(app_ / "velmari", "#!/bin/sh\necho old\n");
    fs::permissions(app_ / "velmari", fs::perms(0755));
    write_file(app_ / "velmari.desktop", "[Desktop Entry]\nName=velmari\n");
    // No release holds this file, so its absence after an install shows that the folder was
    // replaced and not merged.
    write_file(app_ / "user-notes.txt", "kept only by the old folder");
  }

  // The archive lies in `root_`, outside `opt`, so it appears neither in `siblings` nor in the
  // trees compared. A second call in one test overwrites it.
  Status<UpdateFailure> install(const std::vector<Entry>& entries) {
    const fs::path archive = root_ / "update.tar.gz";
    write_archive(archive, entries);
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = install_archive(fd, app_);
    ::close(fd);
    return result;
  }
  // What is beside the installed folder besides it: nothing after a failed install.
  std::vector<std::string> siblings() const {
    // Directory order is unspecified, so a caller expecting several names has to sort them.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app_.parent_path())) {
      if (e.path() != app_) out.push_back(e.path().filename().string());
    }
    return out;
  }

  TempDir tmp_{"velmari-install"};
  // Initialised from `tmp_`, so it must stay declared after it.
  const fs::path root_ = tmp_.path();
  fs::path app_;
};

// The previous folder is kept beside the new one until the relaunch has executed the new
// program; the start-up's clean-up then removes it.
TEST_F(InstallTest, SwapsTheFolderAndKeepsThePreviousOneUntilTheNextStart) {
  const auto old_tree = tree_of(app_);
  ASSERT_TRUE(install(release("0.2.15")));
  EXPECT_EQ(read_file(app_ / "velmari"), "#!/bin/sh\necho 0.2.15\n");
  EXPECT_EQ(read_file(app_ / "icons" / "velmari.png"), "png 0.2.15");
  EXPECT_FALSE(fs::exists(app_ / "user-notes.txt"));
  // The archive's modes have to survive: 0755 for the program, 0644 for the desktop entry.
  EXPECT_EQ(fs::status(app_ / "velmari").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(app_ / "velmari.desktop").permissions() & fs::perms::owner_exec, fs::perms::none);

  const auto kept = kept_previous_folder();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->app_dir, app_);
  EXPECT_EQ(kept->folder, kept->holder / "velmari");
  // The holder is the one new name beside the application, and the old folder sits inside it
  // unchanged, modes included.
  EXPECT_EQ(siblings(), std::vector<std::string>{kept->holder.filename().string()});
  EXPECT_TRUE(is_update_folder_name(kept->holder.filename().string()));
  EXPECT_EQ(tree_of(kept->folder), old_tree);

  // The clean-up at start removes folders of the temporary folder's form only.
  const fs::path opt = app_.parent_path();
  // Of the five names made here, this is the one that should go. The others are a longer suffix, a
  // different name, a plain file and a symbolic link, the last two with a suffix of six characters
  // like this one.
  fs::create_directories(opt / ".velmari-update-Ab12Cd" / "velmari");  // an install cut short
  fs::create_directories(opt / ".velmari-update-long-name");
  fs::create_directories(opt / ".velmari-updater");
  write_file(opt / ".velmari-update-file01", "a file of that form");
  fs::create_directories(root_ / "elsewhere");
  write_file(root_ / "elsewhere" / "keep", "kept");
  fs::create_symlink(root_ / "elsewhere", opt / ".velmari-update-link01");
  std::ostringstream err;
  // Two are the holder kept by the install above and `.velmari-update-Ab12Cd`.
  EXPECT_EQ(remove_leftover_update_folders(app_, err), 2u);
  EXPECT_EQ(err.str(), "");
  auto left = siblings();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".velmari-update-file01", ".velmari-update-link01",
                                            ".velmari-update-long-name", ".velmari-updater"}));
  // Shows that the clean-up did not follow the link and empty its target.
  EXPECT_EQ(read_file(root_ / "elsewhere" / "keep"), "kept");
  EXPECT_EQ(read_file(app_ / "velmari"), "#!/bin/sh\necho 0.2.15\n");
}

// A relaunch that cannot execute the new program puts the previous folder back.
TEST_F(InstallTest, ThePreviousFolderGoesBackWhole) {
  // Taken over `opt` and not just `app_`, so the comparison after the restore also proves that the
  // holder is gone.
  const auto before = tree_of(root_ / "opt");
  ASSERT_TRUE(install(release("0.2.15")));
  const auto kept = kept_previous_folder();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(restore_previous_folder(*kept));
  EXPECT_EQ(tree_of(root_ / "opt"), before);
  EXPECT_FALSE(kept_previous_folder());
  // Once more, with the previous folder gone from where it was kept.
  ASSERT_TRUE(install(release("0.2.16")));
  const auto gone = kept_previous_folder();
  ASSERT_TRUE(gone);
  // With nothing to put back, the restore must fail and leave the new release in place, not take
  // it away first.
  fs::rename(gone->folder, root_ / "moved");
  auto failed = restore_previous_folder(*gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FailureKind::InstallRestore);
  EXPECT_EQ(read_file(app_ / "velmari"), "#!/bin/sh\necho 0.2.16\n");
}

TEST_F(InstallTest, RefusedArchivesLeaveTheFolderAsItWas) {
  // The bad entry comes after a complete release, so the refusal happens when good entries have
  // already been read.
  auto with = [](std::vector<Entry> extra) {
    auto entries = release("0.2.15");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    UpdateFailure failure;
  };
  // The message ends with the path exactly as the archive spells it, `..` parts included.
  const auto unsafe = [](const std::string& path) {
    return UpdateFailure{FailureKind::UnsafeEntry,
                         "the update archive holds an entry that is not a plain file or folder "
                         "inside the application: " + path};
  };
  // Read from `opt`, `velmari/../../escaped` leads to `root_ / "escaped"`, which is checked after
  // the loop. Read from a folder inside `opt`, it leads to `opt` itself, where the tree comparison
  // would show it. A program without its executable bit counts as missing, and a repeated file
  // fails with the system's own text.
  const Case cases[] = {
      {"a ../ entry", with({{"velmari/../../escaped", AE_IFREG, "x"}}), unsafe("velmari/../../escaped")},
      {"an absolute path", with({{"/tmp/velmari-absolute", AE_IFREG, "x"}}), unsafe("/tmp/velmari-absolute")},
      {"a symbolic link", with({{"velmari/lib", AE_IFLNK, "", 0777, "/etc"}}), unsafe("velmari/lib")},
      {"a hard link", with({{"velmari/passwd", AE_IFREG, "", 0644, "/etc/passwd"}}), unsafe("velmari/passwd")},
      {"a device", with({{"velmari/null", AE_IFCHR}}), unsafe("velmari/null")},
      {"no executable",
       {{"velmari/", AE_IFDIR, "", 0755}, {"velmari/velmari.desktop", AE_IFREG, "[Desktop Entry]\n"}},
       UpdateFailure{FailureKind::BinaryNotFound, "binary for the current target not found in the archive"}},
      {"an executable that is not executable",
       {{"velmari/velmari", AE_IFREG, "data", 0644}},
       UpdateFailure{FailureKind::BinaryNotFound, "binary for the current target not found in the archive"}},
      {"a file twice", with({{"velmari/velmari.desktop", AE_IFREG, "again"}}),
       UpdateFailure{FailureKind::Io, "velmari/velmari.desktop: File exists (os error 17)"}},
  };
  for (const auto& c : cases) {
    // Taken again for each case, so a case is compared with the state it started from.
    const auto before = tree_of(root_ / "opt");
    auto installed = install(c.entries);
    ASSERT_FALSE(installed) << c.label;
    EXPECT_EQ(installed.error(), c.failure) << c.label << ": " << installed.error().message;
    EXPECT_EQ(tree_of(root_ / "opt"), before) << c.label;
    EXPECT_TRUE(siblings().empty()) << c.label;
  }
  // This path is outside `root_`, so no tree comparison could notice it.
  EXPECT_FALSE(fs::exists("/tmp/velmari-absolute"));
  EXPECT_FALSE(fs::exists(root_ / "escaped"));
}

// Opens the file itself, since the fixture's `install` writes a real archive first.
TEST_F(InstallTest, BytesThatAreNoArchive) {
  const auto before = tree_of(root_ / "opt");
  const fs::path junk = root_ / "junk";
  write_file(junk, "this is not a tar archive at all, neither compressed nor plain");
  const int fd = ::open(junk.c_str(), O_RDONLY | O_CLOEXEC);
  auto installed = install_archive(fd, app_);
  ::close(fd);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), (UpdateFailure{FailureKind::InvalidArchive, "invalid updater binary format"}));
  EXPECT_EQ(tree_of(root_ / "opt"), before);
}

TEST_F(InstallTest, TheInstalledFolderIsTheOneWithItsDesktopEntry) {
  auto found = installed_folder(app_ / "velmari");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, app_);
  // Nothing in `root_` is named `velmari.desktop`, so a program there does not count as installed.
  auto build_tree = installed_folder(root_ / "velmari");
  ASSERT_FALSE(build_tree);
  EXPECT_EQ(build_tree.error(),
            (UpdateFailure{FailureKind::ExtractPath, "Failed to determine updater package extract path."}));
}

}  // namespace
}  // namespace velmari::update
