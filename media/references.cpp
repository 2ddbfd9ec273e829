#include "media/references.h"

#include <unistd.h>

#include <cerrno>

#include "contract/json.h"
#include "media/file_name.h"
#include "media/media_dir.h"
#include "store/app_meta.h"

namespace velmari::media {

using store::FileError;
using store::ProfileError;
using store::StoreError;

void collect_file_names(const nlohmann::json& value, std::set<std::string>& names) {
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

void add_media_names(const nlohmann::json& media, std::set<std::string>& names) {
  if (!media.is_array()) return;
  for (const auto& item : media) {
    if (!item.is_object()) continue;
    auto it = item.find("fileName");
    if (it != item.end() && it->is_string()) names.insert(it->get<std::string>());
  }
}

void add_draft_names(const nlohmann::json& draft, std::set<std::string>& names) {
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

Result<std::set<std::string>, StoreError> referenced_media_files(store::Connection& db) {
  std::set<std::string> names;
  VELMARI_ASSIGN_OR_RETURN(const auto logo, store::read_app_meta(db, "logo"));
  if (logo) {
    if (auto parsed = contract::parse_json(*logo)) collect_file_names(*parsed, names);
  }
  // Every stored draft, readable by the current schema or not: a draft row's body is the
  // record's draft object.
  VELMARI_ASSIGN_OR_RETURN(auto stmt, db.prepare("SELECT body FROM drafts"));
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(const std::string body, stmt.column_text(0));
    if (auto parsed = contract::parse_json(body)) add_draft_names(*parsed, names);
  }
  return names;
}

Result<bool, CommandError> remove_unreferenced_media_file(store::Connection& db,
                                                          const std::filesystem::path& media_dir,
                                                          std::string_view file_name) {
  using store::profile_error_to_command_error;
  constexpr auto kCodes = store::ProfileErrorCodes::ByKind;
  auto in_use = referenced_media_files(db);
  if (!in_use) return Err(profile_error_to_command_error(ProfileError::store(in_use.error()), kCodes));
  if (in_use->count(std::string(file_name))) return false;
  if (!is_media_file_name(file_name)) {
    return Err(profile_error_to_command_error(
        ProfileError::file(FileError::invalid_file_name(file_name)), kCodes));
  }
  const auto path = media_dir / std::string(file_name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Err(profile_error_to_command_error(ProfileError::file(file_error_from_errno(errno)), kCodes));
  }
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
