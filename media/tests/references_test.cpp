// The media reference scan and media_remove on a real profile database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "media/references.h"
#include "media/tests/media_folder.h"
#include "store/app_meta.h"
#include "store/drafts.h"
#include "store/profile.h"
#include "store/schema.h"
#include "store/tests/sample_draft.h"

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

// A logo setting the JSON reader refuses keeps every stored name in its text, and counts as
// unreadable for the clean-up on opening.
TEST_F(References, UnreadableLogoValueKeepsTheNamesInItsText) {
  set_logo(R"({"light":{"fileName":")" + name('c', "png") + R"(", cut off)");
  add_draft("d1", R"({"media":[{"fileName":")" + name('b') + R"("}]})");
  folder_.write(name('a'), "x");
  folder_.write(name('c', "png"), "x");
  auto r = remove_unreferenced_media_file(*db_, folder_.media(), name('a'));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  auto kept = remove_unreferenced_media_file(*db_, folder_.media(), name('c', "png"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  const std::set<std::string> named = {name('b'), name('c', "png")};
  EXPECT_EQ(*referenced_media_files(*db_), named);
  auto cleaning = media_references_for_cleaning(*db_);
  ASSERT_TRUE(cleaning) << cleaning.error().text();
  EXPECT_EQ(cleaning->names, named);
  EXPECT_EQ(cleaning->unreadable_drafts, 0u);
  EXPECT_TRUE(cleaning->unreadable_logo);
}

// Stored bodies the JSON reader refuses, each naming a file the way a draft does. SQLite's own
// check takes the last two (it neither checks UTF-8 nor stops at the reader's depth); the first
// stands as a damaged or foreign writer left it.
struct UndecodableBody {
  const char* what;
  std::string body;
};
std::vector<UndecodableBody> undecodable_bodies(const std::string& file) {
  const std::string media = R"("media":[{"fileName":")" + file + R"("}])";
  return {
      {"not JSON", "{" + media + ", cut off"},
      {"invalid UTF-8", "{\"text\":\"caf\xE9\"," + media + "}"},
      {"nested too deep", "{" + media + R"(,"deep":)" + std::string(200, '[') + std::string(200, ']') + "}"},
  };
}

void insert_unchecked(store::Connection& db, const std::string& id, const std::string& body,
                      const std::string& updated_at = "2024-01-01T00:00:00.000Z") {
  ASSERT_TRUE(db.execute_batch("PRAGMA ignore_check_constraints = ON"));
  auto stmt = db.prepare(
      "INSERT INTO drafts (id, body, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_text(1, id));
  ASSERT_TRUE(stmt->bind_text(2, body));
  ASSERT_TRUE(stmt->bind_text(3, updated_at));
  ASSERT_TRUE(stmt->run());
  ASSERT_TRUE(db.execute_batch("PRAGMA ignore_check_constraints = OFF"));
}

// A draft whose body cannot be read at all still protects every stored name in its text, and the
// scan goes on with the other drafts.
TEST_F(References, UndecodableDraftsKeepTheNamesInTheirText) {
  for (const auto& c : undecodable_bodies(name('a'))) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_->execute_batch("DELETE FROM drafts"));
    insert_unchecked(*db_, "d1", c.body);
    add_draft("d2", R"({"media":[{"fileName":")" + name('b') + R"("}]})");
    auto refs = referenced_media_files(*db_);
    ASSERT_TRUE(refs) << refs.error().text();
    EXPECT_EQ(*refs, (std::set<std::string>{name('a'), name('b')}));
  }
}

// The whole open with the real scan: one row of each kind the reader refuses beside drafts it
// reads. The profile opens, its drafts are listed (the refused rows as unfit records in their
// place), the rows stay stored as they were, and only the file nothing names is cleaned.
TEST(ProfileWithUndecodableDrafts, OpensWithTheOthersAndKeepsTheirFiles) {
  MediaFolder data;
  constexpr const char* kAccount = "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2c3";
  const fs::path account = data.root() / "accounts" / kAccount;
  const std::string named_by_good = std::string(kName) + ".png";
  const std::string named_by_refused = std::string(kName) + ".jpg";
  const std::string named_by_none = std::string(kName) + ".gif";
  const auto bodies = undecodable_bodies(named_by_refused);
  {
    fs::create_directories(account);
    auto db = store::open_profile_database(account / "velmari.db");
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(store::save_draft(*db, velmari::testing::sample_draft(1, "readable"), std::nullopt));
    insert_unchecked(*db, "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b",
                     R"({"id":"0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b","media":[{"fileName":")" +
                         named_by_good + R"("}]})");
    int n = 0;
    for (const auto& c : bodies) {
      insert_unchecked(*db, "1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0" + std::to_string(n++), c.body,
                       "2023-01-01T00:00:00.000Z");
    }
  }
  for (const auto& name : {named_by_good, named_by_refused, named_by_none}) {
    fs::create_directories(account / "media");
    std::ofstream(account / "media" / name) << "x";
  }

  store::ProfileSlot slot(&media_references_for_cleaning);
  ::testing::internal::CaptureStderr();
  auto opened = store::profile_open(slot, data.root(), kAccount);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().message;
  // Which files the refused rows name is not known for sure, so none is deleted.
  EXPECT_EQ(lines, "Medien nicht aufgeräumt: " + std::to_string(bodies.size()) +
                       " Entwürfe nicht lesbar\n");
  EXPECT_TRUE(fs::exists(account / "media" / named_by_good));
  EXPECT_TRUE(fs::exists(account / "media" / named_by_refused));
  EXPECT_TRUE(fs::exists(account / "media" / named_by_none));

  auto guard = slot.lock();
  ASSERT_TRUE(guard);
  auto listed = store::list_drafts_text(guard->profile()->db);
  ASSERT_TRUE(listed) << listed.error().text();
  const auto records = nlohmann::json::parse(*listed);
  ASSERT_EQ(records.size(), 2u + bodies.size());
  EXPECT_EQ(records[0]["draft"]["text"], "readable");
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_TRUE(records[2 + i]["draft"].is_null()) << records[2 + i].dump();
  }
  auto stored = guard->profile()->db.prepare("SELECT body FROM drafts WHERE updated_at LIKE '2023%' ORDER BY id");
  ASSERT_TRUE(stored);
  for (const auto& c : bodies) {
    ASSERT_TRUE(*stored->step());
    EXPECT_EQ(*stored->column_text(0), c.body) << c.what;
  }
}

// Opening a profile deletes only files the app wrote and nothing names (stored media, and the
// staging and part files of uploads and conversions cut short): never a file whose name is not
// of the app's forms (a note, a copy whose name a tool upper-cased), never a file a draft
// names in its stored text, and nothing at all while a draft or the logo setting cannot be read,
// whose own file name may be the damaged part of it, nor while a restore's kept damaged
// database, whose rows may name any file, stays beside the profile.
TEST(ProfileOpenCleaning, DeletesOnlyWhatTheAppWroteAndNothingNames) {
  constexpr const char* kAccount = "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2c3";
  const std::string photo = std::string(kName) + ".jpg";
  const std::string orphan = std::string(kName) + ".gif";
  const std::string upper_copy = "0F8FAD5B-D9CB-469F-A165-70867728950E.jpg";
  const std::string twice = "1f8fad5b-d9cb-469f-a165-70867728950e.png";
  const std::string photo_body = R"({"media":[{"fileName":")" + photo + R"("}]})";
  // A damaged byte inside the only place the row names its photo.
  std::string damaged_body = photo_body;
  damaged_body[damaged_body.find(".jpg") - 3] = '\xE9';
  const std::string twice_body = R"({"media":[{"fileName":")" + twice + R"("}],"media":[]})";
  // What an upload and a conversion cut short left: a staging file and a part file.
  const std::string staging = "2f8fad5b-d9cb-469f-a165-70867728950e-staging.mov";
  const std::string part = "3f8fad5b-d9cb-469f-a165-70867728950e.mp4.part";
  struct Case {
    const char* what;
    std::vector<std::string> bodies;  // the stored drafts
    std::set<std::string> deleted;
    std::string lines;
    bool damaged_kept = false;  // a restore kept the damaged database beside the new one
    std::string logo = {};      // the stored logo setting, when not empty
  } cases[] = {
      {"readable drafts only", {photo_body, twice_body}, {orphan, staging, part},
       "Medien aufgeräumt: 3\nBibliothek aufgeräumt: 1\n"},
      {"an unreadable draft", {damaged_body, twice_body}, {},
       "Medien nicht aufgeräumt: 1 Entwürfe nicht lesbar\nBibliothek aufgeräumt: 1\n"},
      // The damaged setting named the orphan; it may have named the others too.
      {"an unreadable logo setting", {photo_body, twice_body}, {},
       "Medien nicht aufgeräumt: Logo-Einstellung nicht lesbar\nBibliothek aufgeräumt: 1\n",
       false, R"({"light":{"fileName":")" + orphan.substr(0, 30)},
      {"an unreadable draft and logo setting", {damaged_body, twice_body}, {},
       "Medien nicht aufgeräumt: 1 Entwürfe nicht lesbar, Logo-Einstellung nicht lesbar\n"
       "Bibliothek aufgeräumt: 1\n",
       false, "{not json"},
      {"a damaged database kept beside", {photo_body, twice_body}, {},
       "Medien und Bibliothek nicht aufgeräumt: beschädigte Datenbank aufbewahrt "
       "(velmari-beschaedigt-20260301-090000.db)\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaFolder data;
    const fs::path account = data.root() / "accounts" / kAccount;
    {
      fs::create_directories(account);
      auto db = store::open_profile_database(account / "velmari.db");
      ASSERT_TRUE(db) << db.error().text();
      int n = 0;
      for (const auto& body : c.bodies) {
        insert_unchecked(*db, "1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0" + std::to_string(n++), body);
      }
      if (!c.logo.empty()) {
        ASSERT_TRUE(store::write_app_meta(*db, "logo", c.logo));
      }
    }
    const std::set<std::string> files = {photo, orphan, upper_copy, twice, staging, part,
                                         "notes.txt"};
    fs::create_directories(account / "media");
    for (const auto& name : files) std::ofstream(account / "media" / name) << "x";
    // A library file no library entry names.
    fs::create_directories(account / "library");
    std::ofstream(account / "library" / orphan) << "x";
    if (c.damaged_kept) std::ofstream(account / "velmari-beschaedigt-20260301-090000.db") << "x";

    store::ProfileSlot slot(&media_references_for_cleaning);
    ::testing::internal::CaptureStderr();
    auto opened = store::profile_open(slot, data.root(), kAccount);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(lines, c.lines);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(account / "media")) left.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (const auto& name : files) {
      if (!c.deleted.count(name)) expected.insert(name);
    }
    EXPECT_EQ(left, expected);
    EXPECT_EQ(fs::exists(account / "library" / orphan), c.damaged_kept);
  }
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
