// The media reference scan and media_remove on a real profile database.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/references.h"
#include "media/tests/media_folder.h"
#include "store/app_meta.h"
#include "store/schema.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class References : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_profile_database(folder_.root() / "velmari.db");
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(db).value());
  }

  void add_draft(const std::string& id, const std::string& body) {
    auto stmt = db_->prepare(
        "INSERT INTO drafts (id, body, created_at, updated_at) VALUES (?1, ?2, '', '')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(stmt->bind_text(2, body));
    ASSERT_TRUE(stmt->run());
  }
  void set_logo(const std::string& value) {
    ASSERT_TRUE(store::write_app_meta(*db_, "logo", value));
  }

  static std::string name(char c, const char* ext = "jpg") {
    return std::string(36, c).replace(8, 1, "-").replace(13, 1, "-").replace(18, 1, "-").replace(
               23, 1, "-") + "." + ext;
  }

  MediaFolder folder_;
  std::optional<store::Connection> db_;
};

TEST(CollectFileNames, FindsFileNameTextsAtAnyDepth) {
  auto v = nlohmann::json::parse(R"({"light":{"fileName":"a","mimeType":"image/png"},
    "x":[{"fileName":"b"},{"y":{"fileName":"c"}}],"fileName":5,"z":{"fileName":["d"]}})");
  std::set<std::string> names;
  collect_file_names(v, names);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(References, DraftsVariantsAndLogoProtectTheirFiles) {
  add_draft("d1", R"({"id":"d1","media":[{"id":"m","fileName":")" + name('a') +
                      R"("},{"fileName":7},"junk"],"variants":[{"channelId":"c","media":[{"fileName":")" +
                      name('b') + R"("}]},{"media":"none"},3]})");
  // A record that no longer fits the schema still protects its files.
  add_draft("d2", R"({"media":[{"fileName":"BAD-NAME.jpg"}],"variants":{"media":[]}})");
  add_draft("d3", R"({"other":{"media":[{"fileName":")" + name('9') + R"("}]}})");
  set_logo(R"({"corner":"top_left","light":{"fileName":")" + name('c', "png") +
           R"(","mimeType":"image/png"},"defaultOn":true,"size":"small"})");
  auto refs = referenced_media_files(*db_);
  ASSERT_TRUE(refs) << refs.error().text();
  EXPECT_EQ(*refs, (std::set<std::string>{name('a'), name('b'), "BAD-NAME.jpg", name('c', "png")}));
}

TEST_F(References, MediaRemoveKeepsReferencedFiles) {
  add_draft("d1", R"({"media":[],"variants":[{"media":[{"fileName":")" + name('b') + R"("}]}]})");
  add_draft("d2", R"({"media":[{"fileName":"BAD-NAME.jpg"}]})");
  set_logo(R"({"dark":{"fileName":")" + name('c', "png") + R"("}})");
  for (char c : {'a', 'b'}) folder_.write(name(c), "x");
  folder_.write(name('c', "png"), "x");

  struct Case {
    const char* what;
    std::string file;
    bool answer;
    bool exists_after;
  } cases[] = {
      {"variant media", name('b'), false, true},
      {"logo only", name('c', "png"), false, true},
      {"unnamed existing", name('a'), true, false},
      {"unnamed absent", name('d'), true, false},
      {"bad name a draft names", "BAD-NAME.jpg", false, false},
  };
  for (const auto& c : cases) {
    auto r = remove_unreferenced_media_file(*db_, folder_.media(), c.file);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(*r, c.answer) << c.what;
    EXPECT_EQ(fs::exists(folder_.media() / c.file), c.exists_after) << c.what;
  }
  auto bad = remove_unreferenced_media_file(*db_, folder_.media(), "nobody/names.jpg");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (CommandError{"store", "ungültiger Dateiname: nobody/names.jpg"}));
}

TEST_F(References, UnreadableLogoValueLeavesOnlyDraftsProtecting) {
  set_logo("{not json");
  add_draft("d1", R"({"media":[{"fileName":")" + name('b') + R"("}]})");
  folder_.write(name('a'), "x");
  auto r = remove_unreferenced_media_file(*db_, folder_.media(), name('a'));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(*referenced_media_files(*db_), (std::set<std::string>{name('b')}));
}

TEST_F(References, ScanFailureIsAStoreError) {
  ASSERT_TRUE(db_->execute_batch("DROP TABLE drafts"));
  auto r = remove_unreferenced_media_file(*db_, folder_.media(), name('a'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "store");
  EXPECT_EQ(r.error().message.rfind("Datenbank: ", 0), 0u) << r.error().message;
}

TEST_F(References, MediaRemoveRunsUnderTheProfileHold) {
  folder_.write(name('a'), "x");
  int holds = 0;
  WithProfile with_profile = [&](const ProfileWork& work) -> Status<CommandError> {
    ++holds;
    return work(*db_, folder_.media());
  };
  auto r = media_remove(with_profile, name('a'));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(holds, 1);
  WithProfile none = [](const ProfileWork&) -> Status<CommandError> {
    return Err(store::no_open_profile_error());
  };
  EXPECT_EQ(media_remove(none, name('a')).error().message, "kein Konto geöffnet (profile_open)");
}

}  // namespace
}  // namespace velmari::media
