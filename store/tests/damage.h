// Damage done to a real profile database with the sqlite3 tool and by changing bytes where the
// tool shows them to be, for the tests of what the open refuses and how the profile comes back.
// Each function works on a closed database (its write-ahead log folded in) and stops the test's
// fixture with an exception when the tool fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace velmari::testing {

// Runs `sql` with the sqlite3 tool on the database at `db` and gives what it prints. With
// `keep_log` the tool closes without folding its write-ahead log into the file, as a program
// that ended before its checkpoint leaves it: velmari.db-wal holds the new frames.
inline std::string sqlite_tool(const std::filesystem::path& db, std::string_view sql,
                               bool keep_log = false) {
  return checked_output("sqlite3 " + shell_quote(db.string()) +
                        (keep_log ? " '.dbconfig no_ckpt_on_close on'" : "") + " " +
                        shell_quote(sql) + " 2>&1");
}

// Changes the last character of `key` where it is stored in the root page of `index`: the page
// stays a well-formed b-tree page (SQLite's quick check passes it), but the index no longer
// agrees with its table.
inline void change_index_key(const std::filesystem::path& db, std::string_view index,
                             std::string_view key) {
  const auto number = [&](std::string sql) {
    return std::stoll(sqlite_tool(db, sql));
  };
  const std::int64_t page_size = number("PRAGMA page_size");
  const std::int64_t root =
      number("SELECT rootpage FROM sqlite_schema WHERE name = '" + std::string(index) + "'");
  std::string bytes = read_file(db);
  const std::size_t start = static_cast<std::size_t>((root - 1) * page_size);
  const std::size_t at = bytes.find(key, start);
  if (at == std::string::npos || at + key.size() > start + static_cast<std::size_t>(page_size)) {
    throw std::runtime_error("key not in the index's root page: " + std::string(key));
  }
  char& last = bytes[at + key.size() - 1];
  last = last == '0' ? '1' : '0';
  if (!write_file(db, bytes)) throw std::runtime_error("cannot write " + db.string());
}

}  // namespace velmari::testing
