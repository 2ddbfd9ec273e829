// The logo settings reader: none stored, not JSON, not LogoSettings, and the conformed form.
#include "media/logo_settings.h"

#include <gtest/gtest.h>

#include "store/app_meta.h"
#include "store/tests/profile_db.h"

namespace velmari::media {
namespace {

using velmari::testing::ProfileDb;

TEST(LogoSettings, NoneStoredNotJsonAndConformed) {
  ProfileDb p;
  auto none = read_logo_settings(p.db());
  ASSERT_TRUE(none);
  // The read succeeded and holds an empty optional: no settings is a normal state, not an error.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store::write_app_meta(p.db(), "logo", std::string("{x")));
  auto bad = read_logo_settings(p.db());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), store::StoreError::Kind::Contract);
  ASSERT_TRUE(store::write_app_meta(p.db(), "logo", std::string("{}")));
  // Valid JSON, but without the required members, so it is refused as well.
  EXPECT_FALSE(read_logo_settings(p.db()));
  ASSERT_TRUE(store::write_app_meta(
      p.db(), "logo", std::string(R"({"corner":"top_left","defaultOn":true,"size":"small"})")));
  // No image is named here, and the reader accepts that. Demanding a light or dark image is left
  // to logo_set.
  auto logo = read_logo_settings(p.db());
  ASSERT_TRUE(logo);
  ASSERT_TRUE(*logo);
  EXPECT_EQ((**logo)["corner"], "top_left");
}

}  // namespace
}  // namespace velmari::media
