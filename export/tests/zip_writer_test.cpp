// The stored-ZIP writer: archives that unzip and zipinfo accept with the fixed entry shape,
// reproducible bytes, refusals (repeated names, non-regular files, the 4 GiB limit) and failures
// of the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/tests/support.h"
#include "export/zip_writer.h"
#include "store/tests/stored_entries.h"
#include "tests/support/temp_dir.h"

namespace velmari::zip {
namespace {

namespace fs = std::filesystem;

using velmari::testing::TempDir;
using data_export::testing::count;
using data_export::testing::run;

using data_export::testing::write_file;

TEST(ZipWriter, StandardToolsReadTheFixedEntryShape) {
  TempDir dir;
  const fs::path medium = dir / "medium.bin";
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(medium, big);

  const fs::path archive = dir / "out.zip";
  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  FdSink sink(fd);
  ZipWriter writer(sink);
  ASSERT_TRUE(writer.add_bytes("manifest.json", "{\"a\":1}"));
  ASSERT_TRUE(writer.add_file("media/medium.bin", medium));
  ASSERT_TRUE(writer.add_bytes("empty", ""));
  const std::uint64_t projected = writer.projected_size();
  ASSERT_TRUE(writer.finish());
  ::close(fd);
  EXPECT_EQ(fs::file_size(archive), projected);

  const std::string test = run("unzip -t " + archive.string());
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  const std::string info = run("zipinfo -v " + archive.string());
  EXPECT_EQ(count(info, "compression method:                             none (stored)"), 3u) << info;
  EXPECT_EQ(count(info, "file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 3u) << info;
  EXPECT_EQ(count(info, "length of extra field:                          0 bytes"), 3u) << info;
  EXPECT_EQ(count(info, "file security status:                           not encrypted"), 3u) << info;
  EXPECT_EQ(info.find("Zip64"), std::string::npos) << info;
  EXPECT_NE(info.find("There is no zipfile comment"), std::string::npos) << info;
  EXPECT_EQ(run("unzip -p " + archive.string() + " media/medium.bin | cmp - " + medium.string()), "");
}

TEST(ZipWriter, SameEntriesGiveSameBytes) {
  const std::vector<ZipEntry> entries{{"manifest.json", "{\"name\":\"velmari\"}"},
                                      {"server/index.mjs", "export {};\n"}};
  auto first = stored_zip(entries);
  auto second = stored_zip(entries);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Local header of the first entry: signature, version 20, no flags, stored, time 0, date 0x0021.
  EXPECT_EQ(first->substr(0, 14), std::string("PK\3\4\x14\0\0\0\0\0\0\0\x21\0", 14));
}

TEST(ZipWriter, RefusesRepeatsAndBadNames) {
  CountingSink sink;
  ZipWriter writer(sink);
  ASSERT_TRUE(writer.add_bytes("media/a.jpg", "x"));
  auto again = writer.start_entry("media/a.jpg");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ZipError::Kind::Archive);
  EXPECT_EQ(again.error().text, "ZIP: Eintrag media/a.jpg gibt es schon");
  // A refused writer takes nothing more.
  EXPECT_EQ(writer.add_bytes("b", "y").error().text, again.error().text);

  ZipWriter other(sink);
  EXPECT_EQ(other.start_entry("").error().text, "ZIP: ungültiger Name eines Eintrags");
  ZipWriter unstarted(sink);
  EXPECT_EQ(unstarted.write("x").error().text, "ZIP: kein Eintrag begonnen");
  ZipWriter done(sink);
  ASSERT_TRUE(done.finish());
  EXPECT_EQ(done.add_bytes("late", "").error().text, "ZIP: Archiv ist schon abgeschlossen");
}

TEST(ZipWriter, PacksOnlyRegularFiles) {
  TempDir dir;
  write_file(dir / "real", "secret elsewhere");
  fs::create_symlink(dir / "real", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path path;
    int err;
  } cases[] = {
      {"symbolic link", dir / "link", ELOOP},
      {"fifo", dir / "fifo", EINVAL},
      {"folder", dir.path(), EINVAL},
      {"missing", dir / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    ZipWriter writer(sink);
    auto added = writer.add_file("x", c.path);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, ZipError::Kind::Io);
    EXPECT_EQ(added.error().io.value(), c.err);
    // Nothing was started: the entry's name is still free.
    EXPECT_TRUE(writer.add_bytes("x", ""));
  }
}

// A regular file that cannot fit (a sparse file of 64 GiB takes no room on disk) is refused when
// it is opened, before the entry starts and before a byte reaches the sink.
TEST(ZipWriter, RefusesAFileThatCannotFitBeforeReadingIt) {
  TempDir dir;
  ASSERT_TRUE(velmari::testing::make_bad_entry(velmari::testing::BadEntry::HugeSparse, dir / "huge",
                                               dir.path()));
  CountingSink sink;
  ZipWriter writer(sink);
  auto added = writer.add_file("media/huge.mp4", dir / "huge");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ZipError::Kind::Archive);
  EXPECT_EQ(added.error().text, "ZIP: Archiv würde 4 GiB überschreiten (media/huge.mp4)");
  EXPECT_EQ(sink.size(), 0u);
}

// A sink that fails its n-th write with ENOSPC.
class FailingSink final : public ZipSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  Status<std::error_code> write(const char* data, std::size_t size) override {
    if (++writes_ == fail_at_) return Err(std::error_code(ENOSPC, std::system_category()));
    return inner_.write(data, size);
  }
  Status<std::error_code> seek(std::uint64_t offset) override { return inner_.seek(offset); }
  std::uint64_t position() const override { return inner_.position(); }

 private:
  MemorySink inner_;
  int fail_at_;
  int writes_ = 0;
};

TEST(ZipWriter, OutputFailuresAreIo) {
  for (int fail_at = 1; fail_at <= 6; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingSink sink(fail_at);
    ZipWriter writer(sink);
    Status<ZipError> outcome = writer.add_bytes("a", std::string(200000, 'a'));
    if (outcome) outcome = writer.add_bytes("b", "b");
    if (outcome) outcome = writer.finish();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ZipError::Kind::Io);
    EXPECT_EQ(outcome.error().io.value(), ENOSPC);
  }
}

// 4 GiB of entry data through a sink that only counts: the writer refuses the write that would
// carry the archive past the 32-bit limit, and has never handed the sink a byte beyond it.
TEST(ZipWriter, StopsBeforeFourGibibytes) {
  const std::string block(64u << 20, '\0');
  CountingSink sink;
  ZipWriter writer(sink);
  ASSERT_TRUE(writer.start_entry("media/huge.mp4"));
  std::uint64_t written = 0;
  Status<ZipError> outcome;
  while ((outcome = writer.write(block))) written += block.size();
  EXPECT_EQ(outcome.error().kind, ZipError::Kind::Archive);
  EXPECT_EQ(outcome.error().text, "ZIP: Archiv würde 4 GiB überschreiten");
  EXPECT_EQ(written, 63ull * block.size());
  EXPECT_LE(sink.size(), ZipWriter::kMaxArchiveBytes);

  // Two entries that fit on their own but not together; the second start is refused when its
  // header no longer fits.
  CountingSink second_sink;
  ZipWriter two(second_sink);
  // Room is left for exactly one more entry of a one-byte name and no data.
  const std::uint64_t fits = ZipWriter::kMaxArchiveBytes - (30 + 1) - (46 + 1) - 22 - (30 + 1) - (46 + 1);
  ASSERT_TRUE(two.start_entry("a"));
  std::uint64_t left = fits;
  while (left > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    ASSERT_TRUE(two.write(std::string_view(block.data(), n)));
    left -= n;
  }
  EXPECT_EQ(two.projected_size(), ZipWriter::kMaxArchiveBytes - (30 + 1) - (46 + 1));
  EXPECT_EQ(two.start_entry("bb").error().text, "ZIP: Archiv würde 4 GiB überschreiten");
}

}  // namespace
}  // namespace velmari::zip
