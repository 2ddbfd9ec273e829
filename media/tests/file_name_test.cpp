// The stored media file-name rule and the staging name parts.
#include <gtest/gtest.h>

#include <string>

#include "media/file_name.h"

namespace velmari::media {
namespace {

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// An accepted name has exactly 40 characters: 36 for the UUID, a dot and three for the extension.
TEST(MediaFileName, AcceptsExactlyLowercaseUuidAndStoredExtension) {
  const std::string u = kUuid;
  // Most refused names differ from a good one in a single point. Some keep the length of 40, such
  // as the hyphen moved by one place ("a16-5"), the underscore for a hyphen, or the "g" among the
  // hex digits, so a length check alone would pass them. The name with a NUL byte is built with an
  // explicit length, as the text would otherwise end at that byte.
  struct Case {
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

TEST(StagingNames, StageIdsAndExtensions) {
  EXPECT_TRUE(is_stage_id(kUuid));
  for (const char* bad : {"0F8FAD5B-D9CB-469F-A165-70867728950E",
                          "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                          "0f8fad5b-d9cb-469f-a165-70867728950",
                          "0f8fad5b-d9cb-469f-a165-70867728950e0", ""}) {
    EXPECT_FALSE(is_stage_id(bad)) << bad;
  }
  // Contains m4v, which the stored-name rule above refuses: such a file may be staged but not kept
  // under that extension.
  for (const char* ok : {"jpg", "png", "gif", "mp4", "mov", "m4v", "pdf"}) {
    EXPECT_TRUE(is_staging_extension(ok)) << ok;
  }
  // The match is exact: neither the prefix "mp" nor "mp4" with a trailing space is enough.
  for (const char* bad : {"JPG", "jpeg", "webp", "", "mp", "mp4 "}) {
    EXPECT_FALSE(is_staging_extension(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmari::media
