// Reading stored media back, fingerprints, missing files and the decoding fallback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/hex.h"
#include "media/blake2b.h"
#include "media/reads.h"
#include "media/tests/media_folder.h"
#include "store/stored_file.h"
#include "store/tests/stored_entries.h"
#include "tests/support/process.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Built from the constexpr kName, so it does not depend on the start-up order of other globals.
const std::string kJpg = std::string(kName) + ".jpg";

TEST(MediaRead, WholeFileAndNameRule) {
  MediaFolder f;
  // The explicit length of 19 matters: the constructor from a plain C string would stop at the nul
  // and store only the first 9 bytes.
  f.write(kJpg, std::string("\xFF\xD8 bytes \0 with nul", 19));
  auto r = media_read(f.dir(), kJpg);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string("\xFF\xD8 bytes \0 with nul", 19));

  // The same id as the stored file, but in upper case. It has to be refused as a bad name, not
  // looked up and reported as missing.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E.jpg";
  EXPECT_EQ(media_read(f.dir(), upper).error(),
            (CommandError{"invalid", "ungültiger Dateiname: " + upper}));
  // A well-formed name with no file behind it, which separates not_found from invalid.
  const std::string absent = std::string(kName) + ".png";
  EXPECT_EQ(media_read(f.dir(), absent).error(),
            (CommandError{"not_found", "Datei fehlt: " + absent}));
  EXPECT_EQ(media_read(no_profile(), kJpg).error().message, "kein Konto geöffnet (profile_open)");
}

// A range that runs over the end is cut to what is there, so offset 8 with length 5 in a 10-byte
// file gives "89". An offset at or past the end gives an empty answer, not an error. With
// UINT64_MAX an end computed by plain addition would wrap round to 4. A length equal to
// kRangeLimit is still allowed.
TEST(MediaReadRange, ServesRangesUpToTheCap) {
  MediaFolder f;
  f.write(kJpg, "0123456789");
  struct Case {
    const char* name;
    std::uint64_t offset, length;
    std::string bytes;
  } cases[] = {
      {"middle", 2, 3, "234"},
      {"past the end", 8, 5, "89"},
      {"whole", 0, 100, "0123456789"},
      {"at the end", 10, 5, ""},
      {"beyond the end", 11, 5, ""},
      {"far beyond", UINT64_MAX, 5, ""},
      {"zero length", 3, 0, ""},
      {"length at the cap", 0, kRangeLimit, "0123456789"},
  };
  for (const auto& c : cases) {
    auto r = media_read_range(f.dir(), kJpg, c.offset, c.length);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.bytes) << c.name;
  }
}

// Each call breaks more than one rule or only the last one, so the error it gets shows the order
// of the checks: profile, cap, name, then the file itself.
TEST(MediaReadRange, CapIsCheckedBeforeTheName) {
  MediaFolder f;
  auto r = media_read_range(f.dir(), "not a name", 0, kRangeLimit + 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{"invalid",
                                     "Ausschnitt von 67108865 Bytes über der Grenze von 67108864 Bytes"}));
  EXPECT_EQ(media_read_range(f.dir(), "not a name", 0, 1).error(),
            (CommandError{"invalid", "ungültiger Dateiname: not a name"}));
  // Nothing was written in this test, so the media folder does not exist either; that still counts
  // as a missing file.
  EXPECT_EQ(media_read_range(f.dir(), kJpg, 0, 1).error().code, "not_found");
  // No profile is answered first of all.
  EXPECT_EQ(media_read_range(no_profile(), "x", 0, kRangeLimit + 1).error().code, "store");
}

TEST(MediaReadRange, LargeFileRangeReadsOnlyTheRange) {
  MediaFolder f;
  std::string big(kRangeLimit + 4096, 'a');
  // The one byte that differs from the filler, placed beyond the cap. Getting "za" shows that the
  // offset is honoured to the exact byte; an offset one too high or too low would give "aa" or
  // "az".
  big[kRangeLimit + 100] = 'z';
  f.write(kJpg, big);
  auto r = media_read_range(f.dir(), kJpg, kRangeLimit + 100, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "za");
  // The file is 4096 bytes longer than the cap, so a full-length range from byte 1 fits and must
  // come back uncut.
  auto whole = media_read_range(f.dir(), kJpg, 1, kRangeLimit);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), kRangeLimit);
}

// The BLAKE2b-256 digest as b2sum computes it.
std::string b2sum(const fs::path& p) {
  // 256 bits are 32 bytes, hence 64 hex digits, which b2sum prints before the file name. Shorter
  // output means that the command failed and becomes an empty string.
  const std::string out =
      velmari::testing::run_command("b2sum -l 256 " + velmari::testing::shell_quote(p.string())).output;
  return out.size() < 64 ? std::string() : out.substr(0, 64);
}

TEST(MediaFingerprint, MatchesB2sumAcrossReadBoundaries) {
  MediaFolder f;
  // Checked first, so that a missing tool is reported as such and not only as a digest mismatch in
  // every case below.
  EXPECT_NE(b2sum("/dev/null"), "") << "b2sum (coreutils) is needed";
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"empty", 0}, {"one byte", 1}, {"one block", kFingerprintReadBytes},
      {"one block and a byte", kFingerprintReadBytes + 1}, {"three blocks", 3 * kFingerprintReadBytes - 7},
  };
  // The sizes sit on and around kFingerprintReadBytes: nothing, a single byte, exactly one read,
  // one byte more, and two full reads followed by one that is 7 bytes short.
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    // Gives 7, 38, 69 and so on, cut to one byte. As 31 is odd, 256 bytes in a row take every
    // value once, including nul and those above 127.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    f.write(kJpg, bytes);
    auto r = media_fingerprint(f.dir(), kJpg);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, b2sum(f.media() / kJpg)) << c.name;
    EXPECT_EQ(r->size(), 64u);
  }
  // The file of the last case is still in place; a second fingerprint of it has to give the same
  // digest.
  EXPECT_EQ(*media_fingerprint(f.dir(), kJpg), b2sum(f.media() / kJpg));
  EXPECT_EQ(media_fingerprint(f.dir(), "x.jpg").error().code, "invalid");
  EXPECT_EQ(media_fingerprint(f.dir(), std::string(kName) + ".mov").error().code, "not_found");
}

// Both of libb2's implementations, whichever the timing picks, give b2sum's digest, also when
// the bytes arrive in pieces that split the 128-byte blocks.
TEST(MediaFingerprint, BothHashImplementationsMatchB2sum) {
  MediaFolder f;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"empty", 0, 1},          {"127 bytes", 127, 127},      {"one block", 128, 128},
      {"129 bytes", 129, 64},   {"odd pieces", 10'007, 333},  {"large", 300'001, 65'536},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 5);
    f.write(kJpg, bytes);
    const std::string expected = b2sum(f.media() / kJpg);
    // Each kind gets a fresh hash object and the same pieces, and is held against one digest
    // computed from the file on disk.
    for (auto kind : {Blake2b256::Kind::Fastest, Blake2b256::Kind::Vector, Blake2b256::Kind::Portable}) {
      Blake2b256 hash(kind);
      // The last piece may be short: 129 bytes in pieces of 64 go in as 64, 64 and 1. With no
      // bytes the loop does not run, so finish() is called without any update().
      for (std::size_t at = 0; at < bytes.size(); at += c.piece)
        hash.update(bytes.data() + at, std::min(c.piece, bytes.size() - at));
      const auto digest = hash.finish();
      EXPECT_EQ(lower_hex(digest.data(), digest.size()), expected)
          << c.name << " with kind " << static_cast<int>(kind);
    }
  }
  EXPECT_TRUE(Blake2b256::implementation() == "vector" || Blake2b256::implementation() == "portable");
}

TEST(MediaMissing, ListsBadNamesAbsentFilesAndNonRegularFiles) {
  MediaFolder f;
  const std::string present = kJpg;
  const std::string folder = std::string(kName) + ".png";
  const std::string absent = std::string(kName) + ".gif";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E.jpg";
  f.write(present, "x");
  fs::create_directories(f.media() / folder);
  // The answer keeps the order of the question and its duplicates: absent is asked for twice and
  // listed twice, while present is left out both times. The folder counts as missing although
  // something exists under its name.
  auto r = media_missing(f.dir(), {present, folder, absent, upper, absent, present});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{folder, absent, upper, absent}));
  EXPECT_TRUE(media_missing(f.dir(), {})->empty());
  // An empty list still needs an open profile.
  EXPECT_EQ(media_missing(no_profile(), {}).error().code, "store");
}

// What stands under a stored name may not be what the app wrote. Each read answers at once with
// a clear error: it never waits on a FIFO, never reads on into a device, never answers a file
// behind a link, and never takes a huge file whole. A range within its limit is still served
// from a huge regular file.
TEST(MediaReads, RefuseWhatTheAppDidNotStoreAtOnce) {
  const std::string not_regular = "keine gewöhnliche Datei: " + kJpg;
  const std::string too_large = "Datei " + kJpg + " ist mit 68719476736 Bytes größer als 314572800 Bytes";
  for (const auto& c : velmari::testing::bad_entry_cases()) {
    SCOPED_TRACE(c.name);
    MediaFolder f;
    fs::create_directories(f.media());
    ASSERT_TRUE(velmari::testing::make_bad_entry(c.kind, f.media() / kJpg, f.root()));
    // The sparse file is the only bad entry that is a regular file. Whole reads therefore refuse
    // it for its size, and the others for what they are.
    const bool huge = c.kind == velmari::testing::BadEntry::HugeSparse;
    const CommandError whole{"invalid", huge ? too_large : not_regular};
    EXPECT_EQ(media_read(f.dir(), kJpg).error(), whole);
    EXPECT_EQ(media_fingerprint(f.dir(), kJpg).error(), whole);
    auto range = media_read_range(f.dir(), kJpg, 0, 16);
    if (huge) {
      ASSERT_TRUE(range) << range.error().message;
      // A hole in a sparse file reads as zero bytes.
      EXPECT_EQ(*range, std::string(16, '\0'));
    } else {
      EXPECT_EQ(range.error(), (CommandError{"invalid", not_regular}));
    }
    // Only the kind of entry counts here, not the size, so the huge file is present although a
    // whole read refuses it.
    EXPECT_EQ(*media_missing(f.dir(), {kJpg}), huge ? std::vector<std::string>{}
                                                   : std::vector<std::string>{kJpg});
  }
}

// A media folder that is a link to a folder of the user's own files is not the profile's: nothing
// in it is read, and its files count as missing.
TEST(MediaReads, RefuseALinkedMediaFolder) {
  MediaFolder f;
  const fs::path own = f.root() / "own";
  fs::create_directories(own);
  std::ofstream(own / kJpg, std::ios::binary) << "the user's own file";
  // Works because nothing has created media/ yet; the link takes that name.
  fs::create_directory_symlink(own, f.media());
  const CommandError refused{"invalid",
                             "Ordner ist eine Verknüpfung: " + f.media().string()};
  EXPECT_EQ(media_read(f.dir(), kJpg).error(), refused);
  EXPECT_EQ(media_read_range(f.dir(), kJpg, 0, 4).error(), refused);
  EXPECT_EQ(media_fingerprint(f.dir(), kJpg).error(), refused);
  // Unlike the reads, this answers with a list and not with the refusal.
  EXPECT_EQ(*media_missing(f.dir(), {kJpg}), std::vector<std::string>{kJpg});
}

// A file of exactly the limit is read whole and fingerprinted; one byte more is refused unread.
TEST(MediaReads, WholeReadsUpToTheStoredFileLimit) {
  MediaFolder f;
  f.write(kJpg, "");
  for (std::uint64_t size : {store::kStoredFileLimit, store::kStoredFileLimit + 1}) {
    SCOPED_TRACE(size);
    // Emptied and then grown, each size is one long hole, so hundreds of megabytes need not be
    // written to disk. The bytes read back as zeros.
    fs::resize_file(f.media() / kJpg, 0);
    fs::resize_file(f.media() / kJpg, size);
    auto read = media_read(f.dir(), kJpg);
    auto print = media_fingerprint(f.dir(), kJpg);
    if (size == store::kStoredFileLimit) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->size(), size);
      EXPECT_TRUE(print) << print.error().message;
    } else {
      EXPECT_EQ(read.error().code, "invalid");
      EXPECT_EQ(print.error().code, "invalid");
    }
  }
}

// Takes the image bytes themselves, so neither a folder nor a stored name is involved.
TEST(MediaDecodeImage, AlwaysUnsupported) {
  auto r = media_decode_image("\xFF\xD8 any image");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{"unsupported", "Umwandeln geht auf diesem System nicht"}));
}

}  // namespace
}  // namespace velmari::media
