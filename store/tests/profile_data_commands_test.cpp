// The profile-data commands through the open-profile slot: every one refuses to run without an
// open profile, and a user's draft and a library picture make their way through a real profile.
#include "store/profile_data_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::TempDir;

// Serves both as the account opened, and so as the folder name under accounts, and as the account
// argument when drafts are saved.
constexpr const char* kAccount = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kId = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";

// A scan that succeeds and finds no referenced media. The lambda spells out its return type
// because the plain set has to be converted to a Result.
MediaReferenceScan no_references() {
  return [](Connection&) -> Result<std::set<std::string>, StoreError> {
    return std::set<std::string>{};
  };
}

// Sets only the id and the update time, the two values the checks depend on; the rest comes from
// draft_json.
json draft(const char* updated) { return velmari::testing::draft_json({.id = kId, .updated_at = updated}); }

TEST(ProfileDataCommands, EveryCommandNeedsAnOpenProfile) {
  // The slot is constructed but no profile is opened in it, which is the state all the calls below
  // start from.
  ProfileSlot slot(no_references());
  const json stats = {{"followers", 1}, {"fetchedAt", "2024-01-01T00:00:00Z"}};
  // The commands answer different result types, so each lambda reduces its own to an optional
  // error: empty when the command succeeded, the error otherwise. Several arguments would be
  // refused on their own, such as the empty object for library_add or "y" as a time, so the
  // expected message also shows that the open profile is checked first.
  const std::vector<std::pair<const char*, std::function<std::optional<CommandError>()>>> calls = {
      {"drafts_list", [&] { auto r = drafts_list_text_command(slot); return r ? std::nullopt : std::optional(r.error()); }},
      {"draft_get", [&] { auto r = draft_get_command(slot, kId); return r ? std::nullopt : std::optional(r.error()); }},
      {"draft_save", [&] { auto r = draft_save_command(slot, "x", draft("2024-05-01T10:00:00Z"), std::nullopt); return r ? std::nullopt : std::optional(r.error()); }},
      {"draft_mark_scheduled", [&] { auto r = draft_mark_scheduled_command(slot, kId, {}); return r ? std::nullopt : std::optional(r.error()); }},
      {"draft_drop_post_ids", [&] { auto r = draft_drop_post_ids_command(slot, kId, {}); return r ? std::nullopt : std::optional(r.error()); }},
      {"draft_delete", [&] { auto r = draft_delete_command(slot, kId); return r ? std::nullopt : std::optional(r.error()); }},
      {"library_list", [&] { auto r = library_list_command(slot); return r ? std::nullopt : std::optional(r.error()); }},
      {"library_add", [&] { auto r = library_add_command(slot, json::object()); return r ? std::nullopt : std::optional(r.error()); }},
      {"library_read", [&] { auto r = library_read_command(slot, "x"); return r ? std::nullopt : std::optional(r.error()); }},
      {"library_touch", [&] { auto r = library_touch_command(slot, "x", "y"); return r ? std::nullopt : std::optional(r.error()); }},
      {"library_remove", [&] { auto r = library_remove_command(slot, "x"); return r ? std::nullopt : std::optional(r.error()); }},
      {"post_stats_record", [&] { auto r = post_stats_record_command(slot, "p", "2024-01-01", stats); return r ? std::nullopt : std::optional(r.error()); }},
      {"post_stats_history", [&] { auto r = post_stats_history_command(slot, "p"); return r ? std::nullopt : std::optional(r.error()); }},
      {"post_stats_delete", [&] { auto r = post_stats_delete_command(slot, {}); return r ? std::nullopt : std::optional(r.error()); }},
      {"account_stats_record", [&] { auto r = account_stats_record_command(slot, "c", "2024-01-01", stats); return r ? std::nullopt : std::optional(r.error()); }},
      {"account_stats_history", [&] { auto r = account_stats_history_command(slot, "c", "a", "b"); return r ? std::nullopt : std::optional(r.error()); }},
  };
  for (const auto& [name, call] : calls) {
    auto error = call();
    // An empty optional means the command ran without a profile. The assertion stops there, before
    // the error is dereferenced in the next line.
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(*error, (CommandError{"store", "kein Konto geöffnet (profile_open)"})) << name;
  }
}

TEST(ProfileDataCommands, AUsersDraftAndALibraryPictureThroughARealProfile) {
  // Declared before the slot, so it is destroyed after it: the profile is let go before its folder
  // is deleted, even when an assertion ends the test early.
  TempDir data;
  ProfileSlot slot(no_references());
  ASSERT_TRUE(profile_open(slot, data.path(), kAccount));

  auto saved = draft_save_command(slot, kAccount, draft("2024-05-01T10:00:00Z"), std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  auto list = drafts_list_text_command(slot);
  ASSERT_TRUE(list);
  const json listed = json::parse(*list);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["draft"]["id"], kId);
  // The last argument is the update time the caller believes is stored. The draft was saved with
  // 10:00 and the caller names 09:00, so the save is refused as a conflict; the first save passed
  // nullopt because nothing was stored yet.
  auto conflict = draft_save_command(slot, kAccount, draft("2024-05-01T11:00:00Z"),
                                     "2024-05-01T09:00:00Z");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "conflict");
  // The refused save left the draft in place, so there is still one to delete, and reading it
  // afterwards must give not_found.
  ASSERT_TRUE(draft_delete_command(slot, kId));
  auto gone = draft_get_command(slot, kId);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "not_found");

  // The library commands take no folder and work in that of the open profile, so the uploads have
  // to be written to accounts, the account id and media beneath the data folder.
  const auto account = data.path() / "accounts" / kAccount;
  std::filesystem::create_directories(account / "media");
  const std::string file = "11111111-0000-4000-8000-000000000001.png";
  const std::string thumb = "11111111-0000-4000-8000-000000000002.jpg";
  std::ofstream(account / "media" / file) << "picture";
  std::ofstream(account / "media" / thumb) << "preview";
  json image = {{"addedAt", "2024-05-01T10:00:00Z"},
                {"facts", {{"heightPx", 1}, {"kind", "image"}, {"mimeType", "image/png"},
                           {"sizeBytes", 7}, {"widthPx", 1}}},
                {"fileName", file},
                {"id", "11111111-0000-4000-8000-000000000000"},
                {"name", "Bild"},
                {"thumbFileName", thumb},
                {"usedAt", nullptr}};
  auto added = library_add_command(slot, image);
  ASSERT_TRUE(added) << added.error().message;
  // The add has moved the picture out of media, so these bytes come from the library folder, under
  // the same file name as the upload.
  auto bytes = library_read_command(slot, file);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, "picture");
  EXPECT_EQ(*library_remove_command(slot, "11111111-0000-4000-8000-000000000000"), true);

  // Closing brings the slot back to refusing commands, as one that was never opened does.
  ASSERT_TRUE(profile_close(slot));
  EXPECT_FALSE(drafts_list_text_command(slot));
}

}  // namespace
}  // namespace velmari::store
