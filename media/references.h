// Which stored media files are still in use, and the removal of one that is not.
//
// A file is in use while the logo settings or any stored draft (its media, or the media of any
// of its variants) name it. The scan reads records that no longer fit the draft schema too, so
// a draft the current version cannot read still protects its files.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "media/media_dir.h"
#include "store/db.h"
#include "store/errors.h"
#include "store/profile.h"

namespace velmari::media {

// Adds every string value of a member "fileName", at any depth of `value`, to `names`.
void collect_file_names(const contract::Json& value, std::set<std::string>& names);

// The names the profile still uses: every "fileName" text anywhere in the stored logo settings
// (of a value that is not JSON, every stored name that stands in its text), and the "fileName" texts of the objects in each
// draft's "media" and in each of its variants' "media". Anything of another shape is skipped; a
// draft body that cannot be read at all keeps every stored name that stands in its text.
// The caller holds the open-profile lock.
Result<std::set<std::string>, store::StoreError> referenced_media_files(store::Connection& db);

// What the clean-up on opening goes by: the names of referenced_media_files, every stored name
// that stands anywhere in a draft's stored text (a member the reader shadows or a shape it
// passes over still keeps its files), the number of drafts whose body cannot be read at all, and
// whether the logo setting cannot be read.
Result<store::MediaReferences, store::StoreError> media_references_for_cleaning(store::Connection& db);

// media_remove under the open-profile lock, which the caller holds from before the scan until
// the answer: false (nothing changed) when the file is in use; true when it was deleted or did
// not exist. Every failure has code store and the inner error's text.
Result<bool, CommandError> remove_unreferenced_media_file(store::Connection& db,
                                                          const std::filesystem::path& media_dir,
                                                          std::string_view file_name);

// media_remove: the scan and the deletion run under one hold of the open-profile lock, so no
// draft or logo change can come between the check and the deletion.
Result<bool, CommandError> media_remove(const WithProfile& with_profile, std::string_view file_name);

}  // namespace velmari::media
