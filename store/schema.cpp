// Schema steps of the profile database. The statement texts are the schema's definition: a
// database created by any version of the application holds exactly these definitions in its
// sqlite_schema, so they must never be edited once released; a change is a new step.
#include "store/schema.h"

#include <string>

namespace velmari::store {

const std::array<std::string_view, kSchemaVersion> kSchemaSteps = {
    // 1: the profile's key/value settings.
    "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT;",

    // 2: drafts and the statistics history.
    "CREATE TABLE drafts (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    body TEXT NOT NULL CHECK (json_valid(body)),\n"
    "    send_at TEXT,\n"
    "    post_ids TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(post_ids) AND json_type(post_ids) = 'array'),\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ") STRICT;\n"
    "CREATE INDEX drafts_updated_at ON drafts (updated_at DESC);\n"
    "CREATE INDEX drafts_send_at ON drafts (send_at) WHERE send_at IS NOT NULL;\n"
    "-- The statistics history keeps one state per day; a missing number (NULL) never overwrites a stored one.\n"
    "CREATE TABLE account_stats (\n"
    "    channel_id TEXT NOT NULL,\n"
    "    day TEXT NOT NULL CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),\n"
    "    followers INTEGER CHECK (followers >= 0),\n"
    "    fetched_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (channel_id, day)\n"
    ") STRICT;\n"
    "CREATE TABLE post_stats (\n"
    "    post_id TEXT NOT NULL,\n"
    "    day TEXT NOT NULL CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),\n"
    "    views INTEGER CHECK (views >= 0),\n"
    "    reach INTEGER CHECK (reach >= 0),\n"
    "    reactions INTEGER CHECK (reactions >= 0),\n"
    "    comments INTEGER CHECK (comments >= 0),\n"
    "    shares INTEGER CHECK (shares >= 0),\n"
    "    saves INTEGER CHECK (saves >= 0),\n"
    "    clicks INTEGER CHECK (clicks >= 0),\n"
    "    fetched_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (post_id, day)\n"
    ") STRICT;",

    // 3: deletion marks of drafts.
    "CREATE TABLE draft_tombstones (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL) STRICT;",
};

Result<std::int64_t, StoreError> read_user_version(Connection& db) {
  return query_int64(db, "PRAGMA user_version");
}

namespace {

// One step in its own transaction: the step's statements and the new version commit together.
Status<StoreError> run_step(Connection& db, std::int64_t step) {
  auto attempt = [&]() -> Status<StoreError> {
    VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
    VELMARI_TRY(db.execute_batch(kSchemaSteps[static_cast<std::size_t>(step - 1)]));
    VELMARI_TRY(db.execute_batch("PRAGMA user_version = " + std::to_string(step)));
    VELMARI_TRY(db.execute_batch("COMMIT"));
    return {};
  };
  Status<StoreError> done = attempt();
  if (!done) db.rollback_quietly();
  return done;
}

}  // namespace

Result<Connection, StoreError> open_profile_database(const std::filesystem::path& path) {
  // Returning an error drops `db`, which closes the connection.
  VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(path));
  VELMARI_TRY(db.execute_batch(kProfilePragmas));
  VELMARI_ASSIGN_OR_RETURN(std::int64_t version, read_user_version(db));
  if (version > kSchemaVersion) return Err(StoreError::too_new(version, kSchemaVersion));
  // No version of the application writes a negative user_version; such a file starts at step 1
  // like a new one (whose steps then fail on any table already there) rather than indexing
  // outside the step list.
  for (std::int64_t step = version < 0 ? 1 : version + 1; step <= kSchemaVersion; ++step) {
    VELMARI_TRY(run_step(db, step));
  }
  VELMARI_TRY(db.execute_batch(kLibraryImagesTable));
  return db;
}

}  // namespace velmari::store
