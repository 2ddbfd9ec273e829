#include "media/references.h"

#include "contract/json.h"
#include "core/media_file_name.h"
#include "store/app_meta.h"
#include "store/drafts.h"
#include "store/library_commands.h"

namespace velmari::media {

using store::ProfileError;
using store::StoreError;

void collect_file_names(const contract::Json& value, std::set<std::string>& names) {
  if (value.is_array()) {
    for (const auto& item : value) collect_file_names(item, names);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "fileName" && member.is_string()) {
        names.insert(member.get<std::string>());
      } else {
        collect_file_names(member, names);
      }
    }
  }
}

namespace {

void add_media_names(const contract::Json& media, std::set<std::string>& names) {
  if (!media.is_array()) return;
  for (const auto& item : media) {
    if (!item.is_object()) continue;
    auto it = item.find("fileName");
    if (it != item.end() && it->is_string()) names.insert(it->get<std::string>());
  }
}

void add_draft_names(const contract::Json& draft, std::set<std::string>& names) {
  if (!draft.is_object()) return;
  if (auto media = draft.find("media"); media != draft.end()) add_media_names(*media, names);
  auto variants = draft.find("variants");
  if (variants == draft.end() || !variants->is_array()) return;
  for (const auto& variant : *variants) {
    if (!variant.is_object()) continue;
    if (auto media = variant.find("media"); media != variant.end()) add_media_names(*media, names);
  }
}

}  // namespace

namespace {

// The names of referenced_media_files into `names`; the count of drafts whose body cannot be read
// at all into `unreadable`, and whether the logo setting cannot be read into `unreadable_logo`.
Status<StoreError> scan_references(store::Connection& db, std::set<std::string>& names,
                                   std::size_t& unreadable, bool& unreadable_logo) {
  VELMARI_ASSIGN_OR_RETURN(const auto logo, store::read_app_meta(db, "logo"));
  if (logo) {
    if (auto parsed = contract::parse_json(*logo)) {
      collect_file_names(*parsed, names);
    } else {
      // Which files a damaged setting names is not known for sure: every stored name in its
      // text counts, and the clean-up on opening deletes nothing while it stands.
      add_media_names_in_text(*logo, names);
      unreadable_logo = true;
    }
  }
  // Every stored draft record, readable by the current schema or not; a body that cannot be
  // read at all keeps every stored name written anywhere in its text.
  VELMARI_ASSIGN_OR_RETURN(const auto rows, store::read_draft_rows(db));
  for (const auto& row : rows) {
    if (row.undecodable_body) {
      add_media_names_in_text(*row.undecodable_body, names);
      ++unreadable;
    }
    const auto& record = row.record;
    if (!record.is_object()) continue;
    if (auto draft = record.find("draft"); draft != record.end()) add_draft_names(*draft, names);
  }
  return {};
}

}  // namespace

Result<std::set<std::string>, StoreError> referenced_media_files(store::Connection& db) {
  std::set<std::string> names;
  std::size_t unreadable = 0;
  bool unreadable_logo = false;
  VELMARI_TRY(scan_references(db, names, unreadable, unreadable_logo));
  return names;
}

Result<store::MediaReferences, StoreError> media_references_for_cleaning(store::Connection& db) {
  store::MediaReferences found;
  VELMARI_TRY(scan_references(db, found.names, found.unreadable_drafts, found.unreadable_logo));
  // What the reader keeps of a body is not all of its text: a member written twice keeps its
  // last value only. Every stored name in the stored text counts.
  VELMARI_ASSIGN_OR_RETURN(store::Statement st, db.prepare_cached("SELECT body FROM drafts"));
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string_view body, st.column_text_view(0));
    add_media_names_in_text(body, found.names);
  }
  return found;
}

Result<bool, CommandError> remove_unreferenced_media_file(store::Connection& db,
                                                          const std::filesystem::path& media_dir,
                                                          std::string_view file_name) {
  using store::profile_error_to_command_error;
  constexpr auto kCodes = store::ProfileErrorCodes::ByKind;
  auto in_use = referenced_media_files(db);
  if (!in_use) return Err(profile_error_to_command_error(ProfileError::store(in_use.error()), kCodes));
  if (in_use->count(std::string(file_name))) return false;
  auto removed = store::remove_media_file(media_dir, file_name);
  if (!removed) return Err(profile_error_to_command_error(ProfileError::file(removed.error()), kCodes));
  return true;
}

Result<bool, CommandError> media_remove(const WithProfile& with_profile, std::string_view file_name) {
  bool removed = false;
  auto done = with_profile([&](store::Connection& db, const std::filesystem::path& media_dir)
                               -> Status<CommandError> {
    VELMARI_ASSIGN_OR_RETURN(removed, remove_unreferenced_media_file(db, media_dir, file_name));
    return {};
  });
  if (!done) return Err(std::move(done).error());
  return removed;
}

}  // namespace velmari::media
