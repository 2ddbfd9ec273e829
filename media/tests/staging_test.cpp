// Staging chunks, discarding and committing stages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "media/staging.h"
#include "media/tests/media_folder.h"
#include "tests/support/files.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The name on disk of the stage that headers() describes by default: the stage id, "-staging" and
// the extension.
const std::string kStaging = std::string(kStage) + "-staging.jpg";

CommandError invalid(std::string what) { return {"invalid", std::move(what)}; }

// The offset comes first because most tests vary only that, while ChunkHeaders itself is filled in
// the order stage, extension, offset.
ChunkHeaders headers(std::string offset, std::string ext = "jpg", std::string stage = kStage) {
  return ChunkHeaders{std::move(stage), std::move(ext), std::move(offset)};
}

// The largest 64-bit value is accepted and the next one gives no value. Wrapped round,
// 18446744073709551616 would become 0, the offset of a first chunk. Leading zeros are decimal, so
// "0012" is 12, and the whole text has to be digits after the optional plus: spaces, a second sign
// or a trailing letter are refused.
TEST(ChunkOffset, DigitsWithOneOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {"0012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chunk_offset(c.text), c.value) << c.text;
}

// Only forms a path, so "/m" need not exist. The id must be in lower case and of the exact length.
// The traversal text is 36 characters long like a real id, so a length check alone would let it
// through. The extension has to match exactly too: "jpeg" and "JPG" do not pass for "jpg".
TEST(StagingPath, ChecksStageIdAndExtensionBeforeFormingAPath) {
  EXPECT_EQ(*staging_path("/m", kStage, "m4v"), fs::path("/m") / (std::string(kStage) + "-staging.m4v"));
  struct Case {
    std::string stage, ext;
  } cases[] = {
      {"6F1C2A34-9B7D-4E21-8C55-0D3A4B5C6E7F", "jpg"},
      {"{6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7}", "jpg"},
      {"6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7", "jpg"},
      {"6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7ff", "jpg"},
      {"../../../../etc/passwd-aaaaaaaaaaaaa", "jpg"},
      {kStage, "JPG"},
      {kStage, "jpeg"},
      {kStage, "webp"},
      {kStage, "jpg/x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = staging_path("/m", c.stage, c.ext);
    ASSERT_FALSE(r) << c.stage << "." << c.ext;
    // The message joins stage and extension as they were given, without the "-staging" part of the
    // real file name.
    EXPECT_EQ(r.error().text(), "ungültiger Dateiname: " + c.stage + "." + c.ext);
    EXPECT_EQ(r.error().kind(), store::FileError::Kind::InvalidFileName);
  }
}

// The offset of a chunk must equal the present size of the staging file: "abc" goes in at 0,
// "defg" at 3, and the next one is due at 7.
TEST(MediaStage, AppendsChunksInOrderOnly) {
  MediaFolder f;
  // The first chunk creates the media folder and the staging file.
  ASSERT_TRUE(media_stage(f.dir(), "abc", headers("0")));
  EXPECT_EQ(f.read(kStaging), "abc");
  ASSERT_TRUE(media_stage(f.dir(), "defg", headers("+3")));
  ASSERT_TRUE(media_stage(f.dir(), "", headers("7")));  // empty chunk at the end: nothing
  EXPECT_EQ(f.read(kStaging), "abcdefg");

  struct Case {
    const char* name;
    std::string offset;
    CommandError error;
  } cases[] = {
      {"restart from zero", "0",
       invalid("Stück außer der Reihe: erwartet ab Byte 7, gekommen ab 0")},
      {"gap", "8", invalid("Stück außer der Reihe: erwartet ab Byte 7, gekommen ab 8")},
      {"overlap", "6", invalid("Stück außer der Reihe: erwartet ab Byte 7, gekommen ab 6")},
  };
  // A refused chunk writes nothing, so all three cases meet the same 7 bytes. Offset 0 does not
  // start the file again once it holds data.
  for (const auto& c : cases) {
    auto r = media_stage(f.dir(), "XYZ", headers(c.offset));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(f.read(kStaging), "abcdefg");
}

// The file is created before its size is compared with the offset, so a refusal leaves it behind
// with 0 bytes. A later chunk at offset 0 would still fit.
TEST(MediaStage, RefusedFirstChunkLeavesAnEmptyStagingFile) {
  MediaFolder f;
  auto r = media_stage(f.dir(), "abc", headers("100"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), invalid("Stück außer der Reihe: erwartet ab Byte 0, gekommen ab 100"));
  ASSERT_TRUE(fs::exists(f.media() / kStaging));
  EXPECT_EQ(fs::file_size(f.media() / kStaging), 0u);
}

// The offset is parsed first, then the profile is asked for, then stage and extension are checked.
// The first case breaks two rules at once and has to report the offset. A missing header arrives
// as an empty string, which is why the messages read ".jpg" or end in a dot.
TEST(MediaStage, ChecksComeInOrder) {
  MediaFolder f;
  struct Case {
    const char* name;
    MediaDir dir;
    ChunkHeaders h;
    CommandError error;
  } cases[] = {
      {"offset before the profile", no_profile(), headers(""), invalid("x-offset fehlt")},
      {"minus sign", f.dir(), headers("-1"), invalid("x-offset fehlt")},
      {"space", f.dir(), headers(" 1"), invalid("x-offset fehlt")},
      {"no profile", no_profile(), headers("0"), {"store", "kein Konto geöffnet (profile_open)"}},
      {"missing stage header", f.dir(), headers("0", "jpg", ""), invalid("ungültiger Dateiname: .jpg")},
      {"missing ext header", f.dir(), headers("0", ""), invalid(std::string("ungültiger Dateiname: ") + kStage + ".")},
      {"uppercase ext", f.dir(), headers("0", "JPG"), invalid(std::string("ungültiger Dateiname: ") + kStage + ".JPG")},
  };
  for (const auto& c : cases) {
    auto r = media_stage(c.dir, "abc", c.h);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // None of these refusals gets as far as creating the media folder.
  EXPECT_FALSE(fs::exists(f.media()));
}

TEST(MediaStage, MediaFolderThatCannotBeMadeIsAStoreError) {
  MediaFolder f;
  // A regular file takes the name, so the directory cannot be created there.
  std::ofstream(f.media()) << "a file where the media folder belongs";
  ASSERT_TRUE(fs::is_regular_file(f.media()));
  auto r = media_stage(f.dir(), "abc", headers("0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "store");
  // Only the fixed part of the message is checked, since the system's own text and number come
  // with it.
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
}

// Discarding twice succeeds, so a caller need not know whether the stage still exists. A bad
// extension is refused even when there is nothing to delete.
TEST(MediaStageDiscard, DeletesAndToleratesAbsentFiles) {
  MediaFolder f;
  ASSERT_TRUE(media_stage(f.dir(), "abc", headers("0")));
  ASSERT_TRUE(media_stage_discard(f.dir(), kStage, "jpg"));
  EXPECT_FALSE(fs::exists(f.media() / kStaging));
  EXPECT_TRUE(media_stage_discard(f.dir(), kStage, "jpg"));  // already gone
  auto r = media_stage_discard(f.dir(), kStage, "jpeg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), invalid(std::string("ungültiger Dateiname: ") + kStage + ".jpeg"));
  EXPECT_EQ(media_stage_discard(no_profile(), kStage, "jpg").error().code, "store");
}

// The stored name must carry the extension of the stage, in lower case. "m4v" can be staged, but
// it can be committed neither as .m4v nor as .mp4. The path case swaps the first 3 characters of
// the id for "../" and so keeps its length of 36. In the last case both names are bad and the
// error names the stage, which shows that the stage is checked first.
TEST(MediaCommit, RefusesNamesAndExtensionsThatDoNotMatch) {
  MediaFolder f;
  ASSERT_TRUE(media_stage(f.dir(), "abc", headers("0")));
  const std::string name = kName;
  struct Case {
    const char* name;
    std::string ext, file_name;
    CommandError error;
  } cases[] = {
      {"other extension", "jpg", name + ".png", invalid("ungültiger Dateiname: " + name + ".png")},
      {"uppercase", "jpg", name + ".JPG", invalid("ungültiger Dateiname: " + name + ".JPG")},
      {"m4v never commits", "m4v", name + ".m4v", invalid("ungültiger Dateiname: " + name + ".m4v")},
      {"m4v into mp4", "m4v", name + ".mp4", invalid("ungültiger Dateiname: " + name + ".mp4")},
      {"path", "jpg", "../" + name.substr(3) + ".jpg",
       invalid("ungültiger Dateiname: ../" + name.substr(3) + ".jpg")},
      {"bad stage ext", "jpeg", name + ".jpeg", invalid(std::string("ungültiger Dateiname: ") + kStage + ".jpeg")},
  };
  for (const auto& c : cases) {
    auto r = media_commit(f.dir(), kStage, c.ext, c.file_name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // None of the refusals touched the staged bytes, so a commit with a proper name could still
  // follow.
  EXPECT_EQ(f.read(kStaging), "abc");
}

TEST(MediaCommit, NeverUploadedStageIsMissing) {
  MediaFolder f;
  // The folder has to exist, so that the staging file is the only thing missing. The error then
  // names the file to be stored, not the stage.
  fs::create_directories(f.media());
  const std::string name = std::string(kName) + ".mp4";
  for (const char* ext : {"mp4"}) {
    auto r = media_commit(f.dir(), kStage, ext, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CommandError{"not_found", "Datei fehlt: " + name}));
  }
  // A format whose removal opens nothing fails at the rename the same way.
  const std::string pdf = std::string(kName) + ".pdf";
  auto r = media_commit(f.dir(), kStage, "pdf", pdf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{"not_found", "Datei fehlt: " + pdf}));
}

TEST(MediaCommit, StagingPathThroughAFileIsAStoreErrorNotMissing) {
  // Only a staging file that does not exist is "Datei fehlt"; a media folder that is a
  // regular file fails with the system's text, whether the removal opens the file or not.
  MediaFolder f;
  std::ofstream(f.media()) << "a file where the media folder belongs";
  for (const char* ext : {"jpg", "gif", "mp4", "mov", "png", "pdf"}) {
    const std::string name = std::string(kName) + "." + ext;
    // Looking up a name below a regular file fails with "not a directory" and not with "no such
    // file", so it must not be reported as a missing upload.
    auto r = media_commit(f.dir(), kStage, ext, name);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error().code, "store") << ext << ": " << r.error().message;
    EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << ext << ": " << r.error().message;
  }
}

TEST(MediaCommit, CleansAndReplacesAnExistingFile) {
  MediaFolder f;
  const std::string name = std::string(kName) + ".gif";
  // The commit has to replace a file that already holds the target name.
  f.write(name, "older file");
  // A GIF whose C2PA manifest carries a location: cleaned before it takes its name.
  std::string gif = "GIF89a";
  gif += std::string("\x01\x00\x01\x00\x00\x00\x00", 7);
  // The length bytes must match for the blocks to be walked: 0x0B for the 11 characters of
  // "C2PA_GIF1.0", 0x0C for the 12 of "GPSLatitude!", and a zero byte to end the data. Strings
  // with nul bytes inside need their length given.
  gif += std::string("\x21\xFF\x0B", 3) + "C2PA_GIF1.0" + "\x0C" + "GPSLatitude!" + std::string(1, '\0');
  gif += "\x3B";
  ASSERT_TRUE(media_stage(f.dir(), gif, headers("0", "gif")));
  ASSERT_TRUE(media_commit(f.dir(), kStage, "gif", name));
  const std::string stored = f.read(name);
  // The size is unchanged although the location is gone: its bytes are overwritten in place, not
  // cut out.
  EXPECT_EQ(stored.size(), gif.size());
  EXPECT_EQ(stored.find("GPSLatitude"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.media() / (std::string(kStage) + "-staging.gif")));
}

// A file outside the profile, and what it held; a writer that followed a link would change it.
struct Outside {
  fs::path path;
  // Kept in memory to compare with the file after the call under test.
  std::string bytes;
};

// The folder is a sibling of the profile folder, named after it, so it lies outside the profile.
// Deleting the profile folder does not take it along; each test removes it at its end.
Outside outside_file(const MediaFolder& f, const std::string& name, std::string bytes) {
  const fs::path dir = f.root().parent_path() / (f.root().filename().string() + "-outside");
  fs::create_directories(dir);
  Outside o{dir / name, std::move(bytes)};
  // Writes o.bytes because the parameter has been moved from by now.
  std::ofstream(o.path, std::ios::binary) << o.bytes;
  return o;
}

// A JPEG whose XMP mentions GPS: a commit that reached it through a link would rewrite it.
std::string jpeg_with_gps_xmp() {
  std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "exif:GPSLatitude='52,31.2N'";
  std::string out = "\xFF\xD8\xFF\xE1";
  // The segment length is stored high byte first and counts its own two bytes: 29 bytes of prefix
  // with its nul and 27 of text make 56, stored as 58.
  out += static_cast<char>((xmp.size() + 2) >> 8);
  out += static_cast<char>((xmp.size() + 2) & 0xFF);
  out += xmp;
  // The scan header has nul bytes inside, hence the explicit length of 10. Image data and the end
  // marker follow it.
  out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "scan" + "\xFF\xD9";
  return out;
}

// An MP4 whose moov holds a ©xyz location box.
std::string mp4_with_location() {
  auto box = [](std::string type, std::string payload) {
    // A box size includes the 8 bytes of size and type and is written high byte first: "ftyp" with
    // its 4-byte payload is 12.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                    static_cast<char>(size >> 8), static_cast<char>(size)};
    return out + type + payload;
  };
  // Nested from the inside out, so each size covers what it holds: the location box is 22 bytes,
  // udta 30 and moov 38.
  return box("ftyp", "isom") + box("moov", box("udta", box("\xA9xyz", "+52.52+013.40/"))) +
         box("mdat", std::string(64, 'v'));
}

TEST(MediaStage, LinkAtTheStagingNameIsRefusedAndTheOutsideFileStaysAsItWas) {
  MediaFolder f;
  fs::create_directories(f.media());
  const Outside target = outside_file(f, "notes.txt", std::string(100, 'n'));
  fs::create_symlink(target.path, f.media() / kStaging);
  const Outside dangling{target.path.parent_path() / "created-through-a-link", ""};
  // Offset 100 is the size of the linked file, so a followed link would look like the next chunk
  // in order. Offset 0 stands for a first chunk, and with the dangling link it could create a file
  // outside.
  for (const auto& [offset, link_to] : {std::pair{"100", target.path}, std::pair{"0", target.path},
                                        std::pair{"0", dangling.path}}) {
    // Removes the link itself, not the file it points to.
    fs::remove(f.media() / kStaging);
    fs::create_symlink(link_to, f.media() / kStaging);
    auto r = media_stage(f.dir(), std::string(19, 'x'), headers(offset));
    ASSERT_FALSE(r) << offset;
    EXPECT_EQ(r.error(),
              invalid(std::string("keine gewöhnliche Datei: ") + kStage + ".jpg"));
    // The refusal also leaves the link where it is.
    EXPECT_TRUE(fs::is_symlink(f.media() / kStaging));
  }
  EXPECT_EQ(velmari::testing::read_file(target.path), target.bytes);
  EXPECT_FALSE(fs::exists(dangling.path));
  fs::remove_all(target.path.parent_path());
}

TEST(MediaStage, MediaFolderThatIsALinkIsRefused) {
  MediaFolder f;
  // Used for the folder it creates; the file is deleted again at once. It has the staging name
  // because that is where a chunk written through the folder link would turn up.
  const Outside target = outside_file(f, kStaging, "");
  fs::remove(target.path);
  fs::create_directory_symlink(target.path.parent_path(), f.media());
  auto r = media_stage(f.dir(), "abc", headers("0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), invalid("Ordner ist eine Verknüpfung: " + f.media().string()));
  EXPECT_FALSE(fs::exists(target.path));
  fs::remove_all(target.path.parent_path());
}

TEST(MediaCommit, LinkAtTheStagingNameIsRefusedAndNeitherItNorItsTargetIsStored) {
  struct Case {
    const char* ext;
    std::string outside;
  } cases[] = {
      {"jpg", jpeg_with_gps_xmp()},
      {"gif", "GIF89a not walked"},
      {"mp4", mp4_with_location()},
      {"png", "\x89PNG outside"},
      {"pdf", "%PDF-1.7 outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    MediaFolder f;
    fs::create_directories(f.media());
    const Outside target = outside_file(f, std::string("photo.") + c.ext, c.outside);
    const std::string staging = std::string(kStage) + "-staging." + c.ext;
    fs::create_symlink(target.path, f.media() / staging);
    const std::string name = std::string(kName) + "." + c.ext;
    auto r = media_commit(f.dir(), kStage, c.ext, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), invalid("keine gewöhnliche Datei: " + name));
    EXPECT_EQ(velmari::testing::read_file(target.path), target.bytes);
    EXPECT_FALSE(fs::exists(f.media() / name));
    // exists() follows links, so this second check looks at the entry itself: the link must not
    // have been renamed to the stored name.
    EXPECT_FALSE(fs::is_symlink(f.media() / name));
    fs::remove_all(target.path.parent_path());
  }
}

TEST(MediaCommit, MediaFolderThatIsALinkIsRefused) {
  MediaFolder f;
  // Seen through the folder link, this file looks just like a finished upload.
  const Outside target = outside_file(f, kStaging, jpeg_with_gps_xmp());
  fs::create_directory_symlink(target.path.parent_path(), f.media());
  const std::string name = std::string(kName) + ".jpg";
  auto r = media_commit(f.dir(), kStage, "jpg", name);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), invalid("Ordner ist eine Verknüpfung: " + f.media().string()));
  EXPECT_EQ(velmari::testing::read_file(target.path), target.bytes);
  // The commit must not store its result in the linked folder either.
  EXPECT_FALSE(fs::exists(target.path.parent_path() / name));
  fs::remove_all(target.path.parent_path());
}

TEST(MediaCommit, FileWhoseStructureBreaksOffIsRefusedAndStaysUnstored) {
  MediaFolder f;
  // An XMP packet with GPS after 4 stray bytes that end the segment walk.
  std::string jpeg = jpeg_with_gps_xmp();
  // Goes in right after the two start bytes. The segment states a length of 4, two for the length
  // itself and two for "PS", so "8BIM" is left standing where the next marker should begin.
  jpeg.insert(2, std::string("\xFF\xED\x00\x04PS8BIM", 10));
  ASSERT_TRUE(media_stage(f.dir(), jpeg, headers("0")));
  const std::string name = std::string(kName) + ".jpg";
  auto r = media_commit(f.dir(), kStage, "jpg", name);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            invalid("Datei ist beschädigt, Ortsdaten lassen sich nicht sicher entfernen: " + name));
  EXPECT_FALSE(fs::exists(f.media() / name));
  EXPECT_EQ(f.read(kStaging), jpeg);  // left for the discard, unchanged
}

// Someone writing in the media folder keeps exchanging the staging file with another photo of
// the same bytes while commits run. Whichever file a commit cleans is the one it stores, or it
// fails and stores nothing: no stored file ever keeps its location.
TEST(MediaCommit, AFileSwappedInMeanwhileIsNeverStoredUncleaned) {
  const std::string jpeg = jpeg_with_gps_xmp();
  const std::string name = std::string(kName) + ".jpg";
  // Which file is in place at a given moment depends on timing, so one round proves little. Every
  // round starts with a fresh folder and accepts either outcome.
  for (int round = 0; round < 100; ++round) {
    MediaFolder f;
    ASSERT_TRUE(media_stage(f.dir(), jpeg, headers("0")));
    f.write("other.jpg", jpeg);
    // Both paths are built before the thread starts, which then only reads them.
    const std::string staging = (f.media() / kStaging).string();
    const std::string other = (f.media() / "other.jpg").string();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // The exchange is atomic, so the staging name does not go missing between two swaps. Its
      // result is ignored: once the commit has moved the staging file away, the call simply fails.
      while (!stop.load()) {
        (void)::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      }
    });
    auto r = media_commit(f.dir(), kStage, "jpg", name);
    // The thread is stopped and joined before anything is checked, so the files hold still and the
    // folder outlives the swapping.
    stop.store(true);
    swapper.join();
    if (r) {
      EXPECT_EQ(f.read(name).find("GPSLatitude"), std::string::npos) << "round " << round;
    } else {
      // This is the only failure allowed here; any other error, such as a missing file, fails the
      // test.
      EXPECT_EQ(r.error(), (CommandError{"store", "Datei wurde während der Übernahme ausgetauscht, "
                                                  "nichts gespeichert: " + name}));
      EXPECT_FALSE(fs::exists(f.media() / name)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace velmari::media
