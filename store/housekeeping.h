// Housekeeping when a profile opens, in this order: the draft id upkeep (rows stored under a
// UUID in another written form move to the canonical lower-case hyphenated id, rows of one id
// merge, versions covered by a deletion tombstone go, post-id lists become canonical), then the
// media clean-up and the library clean-up (regular files that nothing names are deleted).
//
// Invariants: the upkeep runs in one transaction and either all of it commits or none of it
// does; it never stops a profile from opening. A rerun on an unchanged profile changes nothing.
// A clean-up deletes only regular files (never folders or symbolic links) directly inside its
// folder whose name is of a form the app writes there (the stored media form, a lowercase UUID
// and a stored extension; in the media folder also an upload's staging file and a conversion's
// part file) and not in the referenced set; and nothing at all while a row that could name files
// cannot be read. A media or library folder that
// is a symbolic link is never entered: the clean-up fails with NotRegular and the
// profile does not open, since what lies behind the link is not the app's to delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

struct DraftRow {
  std::string id;
  std::string body;
  std::optional<std::string> send_at;
  std::string post_ids;
  std::string created_at;
  std::string updated_at;
};

// Canonicalises the draft ids; failures are reported on standard error as
// "Pflege der Kennungen: {}" and rolled back completely.
void upkeep_draft_ids(Connection& db);

// The same, giving the failure instead of reporting it.
Status<StoreError> try_upkeep_draft_ids(Connection& db);

// The full rows of the given stored ids, in that order; an id without a row is a failure.
Result<std::vector<DraftRow>, StoreError> load_draft_rows(Connection& db,
                                                          const std::vector<std::string>& ids);

// The canonical forms of a post_ids text that is a JSON array of UUID texts, in array order;
// none for anything else.
std::optional<std::vector<std::string>> canonical_post_ids(std::string_view post_ids);

// Which names a clean-up takes for the app's own: stored media file names, and in the media
// folder also the staging and part file names an upload or a conversion cut short left there
// (core/media_file_name.h).
enum class OwnNames { stored, stored_and_leftovers };

// Deletes every regular file in `folder` whose name is one of `own` not in `referenced`; gives
// the count. Other names stay. A missing folder gives 0; a folder that is a symbolic link is
// NotRegular, with nothing deleted. Files deleted before a failure stay deleted.
Result<std::uint64_t, FileError> remove_unreferenced_files(const std::filesystem::path& folder,
                                                           const std::set<std::string>& referenced,
                                                           OwnNames own);

// Deletes the files of the library folder that no library row names ("fileName",
// "thumbFileName"); while a row's body cannot be read as JSON it deletes nothing. Store for a
// failure reading the rows, File for one removing files.
Result<std::uint64_t, ProfileError> clean_library_folder(Connection& db,
                                                         const std::filesystem::path& folder);

}  // namespace velmari::store
