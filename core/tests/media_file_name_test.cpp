// The stored media file-name rule and the staging name parts.
#include <gtest/gtest.h>

#include <string>

#include "core/media_file_name.h"

namespace velmari::media {
namespace {

// Lowercase hex in groups of 8-4-4-4-12, 36 characters with the hyphens; the tables append to it
// or spell out altered forms.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The refused rows stay close to a valid name, so that a loosened check shows up as a failing row.
// Moving the last hyphen one place left, as in "a16-570867728950e", or putting "/" for the first
// one keeps the uuid part at 36 characters, which a length check alone would let through.
TEST(MediaFileName, AcceptsExactlyLowercaseUuidAndStoredExtension) {
  const std::string u = kUuid;
  struct Case {
    // A std::string and not a C string, because one row holds a NUL byte: the count 3 in its last
    // part keeps "\0jp" whole, giving 39 characters, where a C string would end after the uuid.
    std::string name;
    bool ok;
  } cases[] = {
      {u + ".jpg", true},
      {u + ".png", true},
      {u + ".gif", true},
      {u + ".mp4", true},
      {u + ".mov", true},
      {u + ".pdf", true},
      {"00000000-0000-0000-0000-000000000000.jpg", true},  // version bits play no part
      {u + ".JPG", false},
      {u + ".jpeg", false},
      {u + ".m4v", false},  // staged only, never stored
      {u + ".webp", false},
      {u + ".jpg.part", false},
      {u + ".jp", false},
      {u + "", false},
      {u + ".", false},
      {"0F8FAD5B-d9cb-469f-a165-70867728950e.jpg", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950E.jpg", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}.jpg", false},
      {"0f8fad5bd9cb469fa16570867728950e.jpg", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950.jpg", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950ee.jpg", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e.jpg", false},
      {"0f8fad5b-d9cb-469f-a16-570867728950e.jpg", false},
      {"0f8fad5b-d9cb-469f-a165-7086772895g0.jpg", false},
      {"../8fad5b-d9cb-469f-a165-70867728950e.jpg", false},
      {"0f8fad5b/d9cb-469f-a165-70867728950e.jpg", false},
      {u + "/jpg", false},
      {std::string(u) + std::string("\0jp", 3), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_file_name(c.name), c.ok) << c.name;
}

// Both rules take bare parts: an id without an extension, and an extension without its dot.
TEST(StagingNames, StageIdsAndExtensions) {
  EXPECT_TRUE(is_stage_id(kUuid));
  for (const char* bad : {"0F8FAD5B-D9CB-469F-A165-70867728950E",
                          "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                          "0f8fad5b-d9cb-469f-a165-70867728950",
                          "0f8fad5b-d9cb-469f-a165-70867728950e0", ""}) {
    EXPECT_FALSE(is_stage_id(bad)) << bad;
  }
  // m4v passes here although the stored-name table above refuses it.
  for (const char* ok : {"jpg", "png", "gif", "mp4", "mov", "m4v", "pdf"}) {
    EXPECT_TRUE(is_staging_extension(ok)) << ok;
  }
  // "mp" is the start of "mp4" and "mp4 " is one character longer, so a comparison of prefixes
  // would fail here.
  for (const char* bad : {"JPG", "jpeg", "webp", "", "mp", "mp4 "}) {
    EXPECT_FALSE(is_staging_extension(bad)) << bad;
  }
}

// The leftovers the clean-up on opening may delete: exactly the names staging_path builds and the
// names a conversion writes its part file under.
TEST(LeftoverNames, StagingAndPartFiles) {
  const std::string u = kUuid;
  // Each name is put to both predicates, and no row expects both to be true. The false rows matter
  // most, because a match permits deletion: a stored name such as the uuid with ".mp4" must match
  // neither.
  struct Case {
    std::string name;
    bool staging;
    bool part;
  } cases[] = {
      {u + "-staging.jpg", true, false},
      {u + "-staging.m4v", true, false},
      {u + "-staging.pdf", true, false},
      {u + ".mp4.part", false, true},
      {u + "-staging.JPG", false, false},
      {u + "-staging.txt", false, false},
      {u + "-staging.", false, false},
      {u + "-staging.mp4.part", false, false},
      {u + "-Staging.jpg", false, false},
      {u + "staging.jpg", false, false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E-staging.jpg", false, false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E.mp4.part", false, false},
      {"stage-staging.mp4.part", false, false},
      {u + ".jpg.part", false, false},
      {u + ".m4v.part", false, false},
      {u + ".mp4.part.part", false, false},
      {u + ".mp4.PART", false, false},
      {u + ".mp4", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_staging_file_name(c.name), c.staging) << c.name;
    EXPECT_EQ(is_conversion_part_name(c.name), c.part) << c.name;
  }
}

}  // namespace
}  // namespace velmari::media
