// The image library: listing, the transactional add with its file moves, touch, remove, and the
// stored-file reads and removals by checked name.
#include "store/library_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/media_file_name.h"
#include "core/rename_no_replace.h"
#include "store/contract_use.h"
#include "store/drafts.h"
#include "store/library.h"
#include "store/stored_file.h"

namespace velmari::store {
namespace {

using json = contract::Json;
namespace fs = std::filesystem;

// The count runs inside the add's transaction, before the insert, so it leaves out the image being
// added.
constexpr std::string_view kCountSql = "SELECT count(*) FROM library_images";
// Counts rows other than ?3 whose body names either file under either key. A body without one of
// the keys yields NULL there, which cannot make the row match, while a match under the other key
// still counts. A row naming both files counts once.
constexpr std::string_view kNamedSql =
    "SELECT count(*) FROM library_images WHERE id <> ?3 AND "
    "(json_extract(body, '$.fileName') IN (?1, ?2) OR json_extract(body, '$.thumbFileName') IN (?1, ?2))";
// used_at and added_at repeat values from the body because the listing sorts by these columns and
// not by the JSON.
constexpr std::string_view kInsertSql =
    "INSERT INTO library_images (id, body, used_at, added_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kBodySql = "SELECT body FROM library_images WHERE id = ?1";
constexpr std::string_view kTouchSql =
    "UPDATE library_images SET used_at = ?2, body = ?3 WHERE id = ?1";
// RETURNING hands back the deleted body in the same statement, so the file names are still known
// once the row is gone.
constexpr std::string_view kRemoveSql = "DELETE FROM library_images WHERE id = ?1 RETURNING body";

// Must be called straight after the failing system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// These overloads let each failure path below write from(error), whichever layer the error came
// from.
CommandError from(const StoreError& e) { return store_error_to_command_error(e); }
CommandError from(const FileError& e) { return file_error_to_command_error(e); }

// Moves a file without ever replacing one at the target.
Status<FileError> move_new(const fs::path& from_path, const fs::path& to_path,
                           Renameat2Call renameat2_call) {
  auto moved = rename_no_replace(from_path, to_path, renameat2_call);
  if (!moved) return Err(FileError::io(moved.error()));
  return {};
}

struct Move {
  fs::path from;
  fs::path to;
};

// Undoes the moves in reverse order, as far as possible. A file that has meanwhile appeared at the
// old place is not replaced, and a failed move back is ignored so that the caller can report the
// error that started the undo.
void move_back(const std::vector<Move>& moved, Renameat2Call renameat2_call) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    (void)rename_no_replace(it->to, it->from, renameat2_call);
  }
}

// The insert and the moves, inside the add's transaction. `moved` lists what has moved.
Result<Unit, CommandError> add_in_transaction(Connection& db, const fs::path& media_dir,
                                              const fs::path& library_dir, const json& image,
                                              const std::string& file, const std::string& thumb,
                                              Renameat2Call renameat2_call,
                                              std::vector<Move>& moved) {
  // An error return from here on leaves the transaction open and `moved` filled as far as the
  // moves got; library_add then rolls back and undoes them.
  auto count = query_int64(db, kCountSql);
  if (!count) return Err(from(count.error()));
  // With one entry fewer than kLibraryLimit the add still passes and fills the library; the next
  // one is refused.
  if (*count >= kLibraryLimit) return Err(from(StoreError::library_full(kLibraryLimit)));

  auto id = image.find("id");
  if (id == image.end() || !id->is_string()) {
    return Err(from(StoreError::inconsistent("Bild ohne Kennung")));
  }
  auto added = image.find("addedAt");
  if (added == image.end() || !added->is_string()) {
    return Err(from(StoreError::inconsistent("Bild ohne Zeitpunkt")));
  }
  // Stays empty when usedAt is missing or not a string. The column then holds NULL, and the
  // listing puts such entries after all used ones.
  std::optional<std::string> used_at;
  if (auto used = image.find("usedAt"); used != image.end() && used->is_string()) {
    used_at = used->get<std::string>();
  }

  // The VELMARI macros return a StoreError from the function around them, so the statements sit in
  // a lambda and its error is converted once outside.
  auto run = [&]() -> Status<StoreError> {
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kInsertSql));
    VELMARI_TRY(st.bind_text(1, id->get<std::string>()));
    VELMARI_TRY(st.bind_text(2, contract_use::write_json(image)));
    VELMARI_TRY(st.bind_optional_text(3, used_at));
    VELMARI_TRY(st.bind_text(4, added->get<std::string>()));
    return st.run();
  };
  if (auto inserted = run(); !inserted) return Err(from(inserted.error()));
  // Another entry's files must never become this entry's too: removing either would delete the
  // other's picture.
  auto named = [&]() -> Result<std::int64_t, StoreError> {
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kNamedSql));
    VELMARI_TRY(st.bind_text(1, file));
    VELMARI_TRY(st.bind_text(2, thumb));
    // The new row is already in the table at this point and names both files, so without excluding
    // its id every add would find itself.
    VELMARI_TRY(st.bind_text(3, id->get<std::string>()));
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return Err(StoreError::sqlite("query returned no rows"));
    return st.column_int64(0);
  }();
  if (!named) return Err(from(named.error()));
  if (*named > 0) return Err(from(FileError::io_text("Datei gehört schon einem anderen Bild")));

  for (const std::string* name : {&file, &thumb}) {
    Move m{media_dir / *name, library_dir / *name};
    if (auto done = move_new(m.from, m.to, renameat2_call); !done) return Err(from(done.error()));
    // Recorded only after the rename succeeded: if the thumbnail's move fails, the list holds just
    // the first file and only that one is moved back.
    moved.push_back(std::move(m));
  }
  // The commit comes after both moves, so a failed move can still take the row back, and a failed
  // commit still has both moves listed for undoing.
  if (auto committed = db.execute_batch("COMMIT"); !committed) return Err(from(committed.error()));
  return Unit{};
}

}  // namespace

Result<std::string, FileError> read_media_file(const fs::path& folder, std::string_view name) {
  return read_stored_file(folder, name);
}

Status<FileError> remove_media_file(const fs::path& folder, std::string_view name) {
  // The name is checked before it becomes part of a path, so text that is not a media file name
  // never reaches unlink.
  if (!media::is_media_file_name(name)) return Err(FileError::invalid_file_name(name));
  const fs::path path = folder / std::string(name);
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(FileError::io(last_error()));
  return {};
}

// Keeps the order of list_library_images, most recently used first. One body that is not JSON
// fails the whole list.
Result<json, CommandError> library_list(Connection& db) {
  auto images = list_library_images(db);
  if (!images) return Err(from(images.error()));
  json out = json::array();
  for (auto& image : *images) out.push_back(std::move(image));
  return out;
}

Result<json, CommandError> library_add(Connection& db, const fs::path& media_dir,
                                       const fs::path& library_dir, const json& image,
                                       Renameat2Call renameat2_call) {
  // From here on the conformed document is used, not the caller's: it supplies the file names, is
  // stored as the body and is returned.
  auto written = contract_use::conform_library_image(image);
  if (!written) return Err(CommandError{"invalid", written.error()});
  const json& doc = *written;
  const std::string file = doc.value("fileName", std::string());
  const std::string thumb = doc.value("thumbFileName", std::string());
  for (const std::string* name : {&file, &thumb}) {
    if (!media::is_media_file_name(*name)) return Err(from(FileError::invalid_file_name(*name)));
  }
  // What the moves can be seen to need is checked before the library's limit and the insert,
  // so a missing upload or an uncreatable folder is reported as such also when the library is
  // full or the id already stored.
  std::error_code ec;
  // An existing folder is no error. A folder created here remains even if the add fails later.
  fs::create_directories(library_dir, ec);
  if (ec) return Err(from(FileError::io(ec)));
  for (const std::string* name : {&file, &thumb}) {
    struct stat info {};
    if (::lstat((media_dir / *name).c_str(), &info) != 0) {
      return Err(from(FileError::io(last_error())));
    }
  }
  // One file cannot be both: the second move would find no source.
  if (file == thumb)
    return Err(from(FileError::io(std::make_error_code(std::errc::no_such_file_or_directory))));

  if (auto begun = db.execute_batch("BEGIN DEFERRED"); !begun) return Err(from(begun.error()));
  std::vector<Move> moved;
  auto done =
      add_in_transaction(db, media_dir, library_dir, doc, file, thumb, renameat2_call, moved);
  if (!done) {
    // Database first, then files; the caller gets the error that stopped the add, not one from the
    // undoing.
    db.rollback_quietly();
    move_back(moved, renameat2_call);
    return Err(std::move(done).error());
  }
  return doc;
}

Result<std::string, CommandError> library_read(const fs::path& library_dir,
                                               std::string_view file_name) {
  auto content = read_media_file(library_dir, file_name);
  if (!content) return Err(from(content.error()));
  return std::move(content).value();
}

// Reads the body, sets usedAt in it and writes body and column in one UPDATE, so the document and
// the sort order agree. An unknown id gives null, just as a successful touch does.
Result<json, CommandError> library_touch(Connection& db, std::string_view id,
                                         std::string_view used_at) {
  std::string body;
  {
    auto st = db.prepare_cached(kBodySql);
    if (!st) return Err(from(st.error()));
    if (auto b = st->bind_text(1, id); !b) return Err(from(b.error()));
    auto row = st->step();
    if (!row) return Err(from(row.error()));
    if (!*row) return json(nullptr);
    auto text = st->column_text(0);
    if (!text) return Err(from(text.error()));
    body = std::move(text).value();
  }
  auto parsed = contract_use::parse_json(body);
  if (!parsed) return Err(from(StoreError::contract(parsed.error())));
  json doc = std::move(parsed).value();
  // A body that is not an object goes on unchanged, leaving the verdict to the conform step.
  if (doc.is_object()) doc["usedAt"] = std::string(used_at);
  auto written = contract_use::conform_library_image(doc);
  // Returning here leaves the row as it was, since nothing has been written yet.
  if (!written) return Err(from(StoreError::contract(written.error())));

  auto st = db.prepare_cached(kTouchSql);
  if (!st) return Err(from(st.error()));
  auto run = [&]() -> Status<StoreError> {
    VELMARI_TRY(st->bind_text(1, id));
    VELMARI_TRY(st->bind_text(2, used_at));
    VELMARI_TRY(st->bind_text(3, contract_use::write_json(*written)));
    return st->run();
  };
  if (auto done = run(); !done) return Err(from(done.error()));
  return json(nullptr);
}

// Deletes the row first and its files afterwards. False means no row's body came back. A file that
// cannot be unlinked does not change the result; clean_library_folder can collect it when the
// profile next opens.
Result<bool, CommandError> library_remove(Connection& db, const fs::path& library_dir,
                                          std::string_view id) {
  std::optional<std::string> body;
  {
    auto st = db.prepare_cached(kRemoveSql);
    if (!st) return Err(from(st.error()));
    auto run = [&]() -> Status<StoreError> {
      VELMARI_TRY(st->bind_text(1, id));
      // Steps on after the first row until SQLite reports the end, so that the DELETE runs to
      // completion; the body is kept from the first row.
      for (;;) {
        VELMARI_ASSIGN_OR_RETURN(bool row, st->step());
        if (!row) break;
        if (!body) {
          VELMARI_ASSIGN_OR_RETURN(body, st->column_optional_text(0));
        }
      }
      return {};
    };
    if (auto done = run(); !done) return Err(from(done.error()));
  }
  if (!body) return false;
  auto parsed = contract_use::parse_json(*body);
  if (!parsed) return Err(from(StoreError::contract(parsed.error())));
  for (const char* key : {"fileName", "thumbFileName"}) {
    auto it = parsed->is_object() ? parsed->find(key) : parsed->end();
    // A body without this key, or with something other than text under it, has no file to remove
    // for it.
    if (!parsed->is_object() || it == parsed->end() || !it->is_string()) continue;
    const std::string name = it->get<std::string>();
    // Entries stored before adds refused shared files can still name one file twice; the file
    // then belongs to the entry that remains.
    auto named = [&]() -> Result<std::int64_t, StoreError> {
      VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kNamedSql));
      VELMARI_TRY(st.bind_text(1, name));
      // One file is asked about at a time, so its name fills both places of the query.
      VELMARI_TRY(st.bind_text(2, name));
      VELMARI_TRY(st.bind_text(3, id));
      VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return Err(StoreError::sqlite("query returned no rows"));
      return st.column_int64(0);
    }();
    // If the removed entry named files A and B and another row still names B, A is deleted and B
    // stays.
    if (named && *named > 0) continue;
    (void)remove_media_file(library_dir, name);
  }
  return true;
}

}  // namespace velmari::store
