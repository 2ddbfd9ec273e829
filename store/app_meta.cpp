// app_meta reads and writes; the statement texts are part of the schema's use and stay as they are.
#include "store/app_meta.h"

namespace velmari::store {

// Reads and writes single app_meta rows by key through cached prepared statements, handing the
// first database error straight back. Reading takes a missing row as none and writing none deletes
// the row, so the two functions agree on what an absent value looks like.
Result<std::optional<std::string>, StoreError> read_app_meta(Connection& db, std::string_view key) {
  VELMARI_ASSIGN_OR_RETURN(Statement stmt,
                           db.prepare_cached("SELECT value FROM app_meta WHERE key = ?1"));
  VELMARI_TRY(stmt.bind_text(1, key));
  VELMARI_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::optional<std::string>();
  VELMARI_ASSIGN_OR_RETURN(std::string value, stmt.column_text(0));
  return std::optional<std::string>(std::move(value));
}

Status<StoreError> write_app_meta(Connection& db, std::string_view key,
                                  const std::optional<std::string>& value) {
  // SQLite accepts this ON CONFLICT target only while key has a unique index or is the primary
  // key.
  if (value) {
    VELMARI_ASSIGN_OR_RETURN(
        Statement stmt,
        db.prepare_cached("INSERT INTO app_meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO "
                          "UPDATE SET value = excluded.value"));
    VELMARI_TRY(stmt.bind_text(1, key));
    VELMARI_TRY(stmt.bind_text(2, *value));
    return stmt.run();
  }
  // Deleting, not storing an empty text, is what makes the next read answer none.
  VELMARI_ASSIGN_OR_RETURN(Statement stmt, db.prepare_cached("DELETE FROM app_meta WHERE key = ?1"));
  VELMARI_TRY(stmt.bind_text(1, key));
  return stmt.run();
}

}  // namespace velmari::store
