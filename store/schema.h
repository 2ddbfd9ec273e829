// The profile database's schema: the pragmas of a profile connection, the schema steps that bring
// a database from user_version 0 up to the current version 3, and the image-library table that
// every open creates when it is missing.
//
// Invariants: a database only moves upwards, one committed step at a time (each step and its new
// user_version commit together or not at all); a database newer than this application is never
// migrated; every successful open ends with the table library_images present.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

inline constexpr std::int64_t kSchemaVersion = 3;

inline constexpr std::string_view kProfilePragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;";

// Step N brings a database from user_version N-1 to N; kSchemaSteps[N-1] is its text.
extern const std::array<std::string_view, kSchemaVersion> kSchemaSteps;

inline constexpr std::string_view kLibraryImagesTable =
    "CREATE TABLE IF NOT EXISTS library_images (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    body TEXT NOT NULL CHECK (json_valid(body)),\n"
    "    used_at TEXT,\n"
    "    added_at TEXT NOT NULL\n"
    ") STRICT;";

// Opens the profile database at `path` (created when missing, whole under "velmari.db.new" first
// and then renamed), applies the pragmas, runs the missing schema steps and creates
// library_images when missing. Fails with Sqlite (nothing of a failed step remains; earlier steps
// of this open stay committed), TooNew (nothing migrated) or Damaged: a file that stands at
// `path` but is no regular file, is shorter than 512 bytes, lacks the SQLite header, fails
// SQLite's integrity check (pages, and every index against its table), has a negative version,
// or lacks a table or index of a step its version says ran (or holds one of a step it says did
// not) is never opened as a new database nor migrated. Before all that, a folder, link or other
// entry that is not a file where the database's log, shared index or journal belongs fails with
// Sqlite, naming it and saying to move it. Until the checks pass nothing is written: a refused
// file, its log and the log's index keep every byte, and no journal is made or deleted. A
// database with a log in a folder that may not be written is checked all the same, its log read
// without locks into the checking connection's own memory.
// The connection is closed on every failure.
Result<Connection, StoreError> open_profile_database(const std::filesystem::path& path);

// Whether this process may not write in `folder`: its file system is mounted read-only, or the
// folder's permissions (or an immutable flag) keep it out.
bool cannot_write_in(const std::filesystem::path& folder);

// The checks that open_profile_database makes of a file that stands at `path`, alone: their
// failures as there; success for a sound file or none. Changes no byte of the file or its
// journals.
Status<StoreError> check_database_file(const std::filesystem::path& path);

// The database's user_version.
Result<std::int64_t, StoreError> read_user_version(Connection& db);

}  // namespace velmari::store
