// Housekeeping when a profile opens; see housekeeping.h for the order and the invariants.
//
// The upkeep's grouping pass reads only id and post_ids, so an already canonical table costs one
// scan; full rows are loaded only for groups that need a change. Which version of a draft wins a
// merge: the newest updated_at instant (whatever its offset; an unreadable time ranks last), and
// between versions of one instant the one already stored under the canonical id.
#include "store/housekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"
#include "core/media_file_name.h"
#include "store/library.h"
#include "store/stored_file.h"
#include "store/utf8.h"

namespace velmari::store {
namespace {

std::optional<std::string> canonical_uuid(std::string_view text) {
  auto uuid = contract::parse_uuid(text);
  if (!uuid) return std::nullopt;
  return uuid->to_string();
}

std::optional<contract::Timestamp> read_time(std::string_view text) {
  auto t = contract::parse_timestamp(text);
  if (!t) return std::nullopt;
  return *t;
}

// An unreadable time compares lower than every readable one; two unreadable ones are equal.
bool later(const std::optional<contract::Timestamp>& a, const std::optional<contract::Timestamp>& b) {
  if (!a) return false;
  if (!b) return true;
  return *a > *b;
}

std::string compact_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    contract::append_json_string(items[i], out);
  }
  out += ']';
  return out;
}

struct Group {
  bool changed = false;
  std::vector<std::string> stored_ids;
};

Status<StoreError> delete_row(Connection& db, const std::string& stored_id) {
  VELMARI_ASSIGN_OR_RETURN(Statement stmt, db.prepare_cached("DELETE FROM drafts WHERE id = ?1"));
  VELMARI_TRY(stmt.bind_text(1, stored_id));
  return stmt.run();
}

Result<std::optional<std::string>, StoreError> tombstone_of(Connection& db, const std::string& id) {
  VELMARI_ASSIGN_OR_RETURN(Statement stmt,
                           db.prepare_cached("SELECT deleted_at FROM draft_tombstones WHERE id = ?1"));
  VELMARI_TRY(stmt.bind_text(1, id));
  VELMARI_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::optional<std::string>();
  VELMARI_ASSIGN_OR_RETURN(std::string deleted_at, stmt.column_text(0));
  return std::optional<std::string>(std::move(deleted_at));
}

Status<StoreError> rewrite_group(Connection& db, const std::string& canonical, const Group& group) {
  VELMARI_ASSIGN_OR_RETURN(std::vector<DraftRow> rows, load_draft_rows(db, group.stored_ids));

  std::vector<std::optional<contract::Timestamp>> times;
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    order[i] = i;
    times.push_back(read_time(rows[i].updated_at));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (later(times[a], times[b])) return true;
    if (later(times[b], times[a])) return false;
    return rows[a].id == canonical && rows[b].id != canonical;
  });

  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> deleted_at, tombstone_of(db, canonical));
  std::optional<contract::Timestamp> deleted_time;
  if (deleted_at) deleted_time = read_time(*deleted_at);

  std::vector<std::size_t> survivors;
  for (std::size_t i : order) {
    bool survives = true;
    if (deleted_at) {
      // Only a version written after the deletion comes back; one whose time cannot be read
      // never does.
      survives = times[i].has_value() && (!deleted_time || *times[i] > *deleted_time);
    }
    if (survives) {
      survivors.push_back(i);
    } else {
      VELMARI_TRY(delete_row(db, rows[i].id));
    }
  }
  if (survivors.empty()) return {};

  std::vector<std::vector<std::string>> post_lists;
  for (std::size_t i : survivors) {
    auto list = canonical_post_ids(rows[i].post_ids);
    if (!list) return {};  // left as stored
    post_lists.push_back(std::move(*list));
  }
  const DraftRow& first = rows[survivors.front()];
  auto body = contract::parse_json(first.body);
  if (!body) return {};  // left as stored

  std::vector<std::string> merged;
  for (const auto& list : post_lists) {
    for (const std::string& id : list) {
      if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
    }
  }
  if (body->is_object() && body->contains("id")) (*body)["id"] = canonical;

  for (std::size_t i : survivors) VELMARI_TRY(delete_row(db, rows[i].id));

  VELMARI_ASSIGN_OR_RETURN(
      Statement insert,
      db.prepare_cached("INSERT INTO drafts (id, body, send_at, post_ids, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  VELMARI_TRY(insert.bind_text(1, canonical));
  VELMARI_TRY(insert.bind_text(2, contract::write_canonical(*body)));
  VELMARI_TRY(insert.bind_optional_text(3, first.send_at));
  VELMARI_TRY(insert.bind_text(4, compact_list(merged)));
  VELMARI_TRY(insert.bind_text(5, first.created_at));
  VELMARI_TRY(insert.bind_text(6, first.updated_at));
  return insert.run();
}

Status<StoreError> upkeep_in_transaction(Connection& db) {
  VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));

  std::map<std::string, Group> groups;  // ascending canonical id
  {
    VELMARI_ASSIGN_OR_RETURN(Statement scan,
                             db.prepare("SELECT id, post_ids FROM drafts ORDER BY id"));
    for (;;) {
      VELMARI_ASSIGN_OR_RETURN(bool row, scan.step());
      if (!row) break;
      VELMARI_ASSIGN_OR_RETURN(std::string id, scan.column_text(0));
      VELMARI_ASSIGN_OR_RETURN(std::string post_ids, scan.column_text(1));
      auto canonical = canonical_uuid(id);
      if (!canonical) continue;  // not a UUID: never touched
      bool changed = id != *canonical;
      if (!changed) {
        auto list = canonical_post_ids(post_ids);
        changed = list && compact_list(*list) != post_ids;
      }
      Group& group = groups[*canonical];
      group.changed = group.changed || changed;
      group.stored_ids.push_back(std::move(id));
    }
  }

  for (const auto& [canonical, group] : groups) {
    if (group.changed) VELMARI_TRY(rewrite_group(db, canonical, group));
  }
  return db.execute_batch("COMMIT");
}

}  // namespace

std::optional<std::vector<std::string>> canonical_post_ids(std::string_view post_ids) {
  auto parsed = contract::parse_json(post_ids);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return std::nullopt;
    auto canonical = canonical_uuid(element.get_ref<const std::string&>());
    if (!canonical) return std::nullopt;
    out.push_back(std::move(*canonical));
  }
  return out;
}

Result<std::vector<DraftRow>, StoreError> load_draft_rows(Connection& db,
                                                          const std::vector<std::string>& ids) {
  std::vector<DraftRow> rows;
  for (const std::string& id : ids) {
    VELMARI_ASSIGN_OR_RETURN(
        Statement stmt,
        db.prepare_cached("SELECT id, body, send_at, post_ids, created_at, updated_at FROM drafts "
                          "WHERE id = ?1"));
    VELMARI_TRY(stmt.bind_text(1, id));
    VELMARI_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) return Err(StoreError::sqlite("Query returned no rows"));
    DraftRow r;
    VELMARI_ASSIGN_OR_RETURN(r.id, stmt.column_text(0));
    VELMARI_ASSIGN_OR_RETURN(r.body, stmt.column_text(1));
    VELMARI_ASSIGN_OR_RETURN(r.send_at, stmt.column_optional_text(2));
    VELMARI_ASSIGN_OR_RETURN(r.post_ids, stmt.column_text(3));
    VELMARI_ASSIGN_OR_RETURN(r.created_at, stmt.column_text(4));
    VELMARI_ASSIGN_OR_RETURN(r.updated_at, stmt.column_text(5));
    rows.push_back(std::move(r));
  }
  return rows;
}

Status<StoreError> try_upkeep_draft_ids(Connection& db) {
  Status<StoreError> done = upkeep_in_transaction(db);
  if (!done) db.rollback_quietly();
  return done;
}

void upkeep_draft_ids(Connection& db) {
  auto done = try_upkeep_draft_ids(db);
  if (!done) {
    std::string line = "Pflege der Kennungen: " + done.error().text() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

Result<std::uint64_t, FileError> remove_unreferenced_files(const std::filesystem::path& folder,
                                                           const std::set<std::string>& referenced,
                                                           OwnNames own) {
  // The folder is opened without following a link and every entry is looked at and removed
  // relative to that descriptor: a linked folder holds what the app did not write, and nothing in
  // it may go.
  VELMARI_ASSIGN_OR_RETURN(const int dir_fd, open_profile_folder(folder));
  if (dir_fd < 0) return std::uint64_t{0};
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dir_fd);
    return Err(FileError::io(std::error_code(err, std::system_category())));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  auto failure = [] { return FileError::io(std::error_code(errno, std::system_category())); };
  std::uint64_t removed = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return Err(failure());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(failure());
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) continue;  // folders, links and special entries stay
    // Only a name of the app's own forms can be a file the app wrote: a stored medium, a staging
    // file an upload left, a conversion's part file. Anything else (a note, a copy whose name a
    // tool changed) was put there by someone else and stays.
    const bool own_name =
        media::is_media_file_name(name) ||
        (own == OwnNames::stored_and_leftovers &&
         (media::is_staging_file_name(name) || media::is_conversion_part_name(name)));
    if (!own_name) continue;
    if (referenced.count(std::string(name))) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
      if (errno == ENOENT) continue;
      return Err(failure());
    }
    ++removed;
  }
  return removed;
}

Result<std::uint64_t, ProfileError> clean_library_folder(Connection& db,
                                                         const std::filesystem::path& folder) {
  // The bodies are read here rather than through the listing: a body the JSON reader cannot take
  // still keeps every stored name in its text, and never stops the profile from opening.
  std::set<std::string> names;
  std::size_t unreadable = 0;
  {
    auto stmt = db.prepare("SELECT body FROM library_images");
    if (!stmt) return Err(ProfileError::store(std::move(stmt).error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return Err(ProfileError::store(std::move(row).error()));
      if (!*row) break;
      auto body = stmt->column_text_view(0);
      if (!body) return Err(ProfileError::store(std::move(body).error()));
      auto doc = contract::parse_json(*body);
      if (!doc) {
        ++unreadable;
        continue;
      }
      if (!doc->is_object()) continue;
      for (const char* key : {"fileName", "thumbFileName"}) {
        auto it = doc->find(key);
        if (it != doc->end() && it->is_string()) names.insert(it->get<std::string>());
      }
    }
  }
  if (unreadable > 0) {
    // A row that cannot be read may name any of the files: none is known to be unused. The
    // folder is still examined, so that a linked one keeps the profile closed as always.
    auto dir_fd = open_profile_folder(folder);
    if (!dir_fd) return Err(ProfileError::file(std::move(dir_fd).error()));
    if (*dir_fd >= 0) ::close(*dir_fd);
    return std::uint64_t{0};
  }
  auto removed = remove_unreferenced_files(folder, names, OwnNames::stored);
  if (!removed) return Err(ProfileError::file(std::move(removed).error()));
  return *removed;
}

}  // namespace velmari::store
