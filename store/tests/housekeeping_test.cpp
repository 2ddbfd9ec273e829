// Housekeeping on a real profile database and folders: the draft id upkeep (merges, winners,
// tombstones, post-id lists, a failure rolled back) and the media and library clean-ups.
#include "store/housekeeping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "store/profile.h"
#include "store/schema.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

namespace fs = std::filesystem;
using velmari::testing::TempDir;

// The two constants spell one UUID. kLower is the canonical form that upkeep moves rows to.
constexpr const char* kLower = "abcdefab-1234-4321-8765-0123456789ab";
constexpr const char* kUpper = "ABCDEFAB-1234-4321-8765-0123456789AB";
constexpr const char* kPost1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kPost2 = "aaaaaaaa-0000-4000-8000-000000000002";

// The members stand in the order of the table's columns, which the brace lists in the cases and
// the positional INSERT below both depend on.
struct Row {
  std::string id;
  std::string body;
  std::optional<std::string> send_at;
  std::string post_ids;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this operator and uses it to print rows when a comparison fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.id << ", " << r.body << ", " << r.send_at.value_or("NULL") << ", "
            << r.post_ids << ", " << r.created_at << ", " << r.updated_at << "}";
}

// The text is joined without escaping, so neither argument may contain a quote or a backslash. Its
// members are already in alphabetical order, as upkeep writes them, so the result can serve as an
// expected body.
std::string body_with_id(const std::string& id, const std::string& marker) {
  return "{\"id\":\"" + id + "\",\"text\":\"" + marker + "\"}";
}

class Upkeep : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on db_
  // holding a connection.
  void SetUp() override {
    auto opened = open_profile_database(dir_ / "velmari.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(opened).value());
  }
  // The row is written past the store's own functions, since the cases need ids and times that
  // saving would normalise or refuse. A failed ASSERT returns from this helper only, and the
  // calling test goes on.
  void insert(const Row& r) {
    auto stmt = db_->prepare("INSERT INTO drafts VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(stmt->bind_text(1, r.id));
    ASSERT_TRUE(stmt->bind_text(2, r.body));
    ASSERT_TRUE(stmt->bind_optional_text(3, r.send_at));
    ASSERT_TRUE(stmt->bind_text(4, r.post_ids));
    ASSERT_TRUE(stmt->bind_text(5, r.created_at));
    ASSERT_TRUE(stmt->bind_text(6, r.updated_at));
    ASSERT_TRUE(stmt->run());
  }
  void tombstone(const std::string& id, const std::string& deleted_at) {
    auto stmt = db_->prepare("INSERT INTO draft_tombstones VALUES (?1, ?2)");
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(stmt->bind_text(2, deleted_at));
    ASSERT_TRUE(stmt->run());
  }
  std::vector<Row> rows() {
    // Sorting by id gives a fixed order, so the result can be compared with a list as a whole.
    auto stmt = db_->prepare("SELECT id, body, send_at, post_ids, created_at, updated_at FROM drafts ORDER BY id");
    std::vector<Row> out;
    while (*stmt->step()) {
      out.push_back({*stmt->column_text(0), *stmt->column_text(1), *stmt->column_optional_text(2),
                     *stmt->column_text(3), *stmt->column_text(4), *stmt->column_text(5)});
    }
    return out;
  }
  // Runs the upkeep and gives what it wrote to standard error.
  std::string upkeep() {
    ::testing::internal::CaptureStderr();
    // Upkeep returns nothing. A failure is visible only in the line it writes to standard error,
    // which is why the output is captured.
    upkeep_draft_ids(*db_);
    return ::testing::internal::GetCapturedStderr();
  }

  TempDir dir_;
  // Members are destroyed in reverse order, so the connection closes before dir_ removes the
  // folder with the database file. Keep it declared after dir_.
  std::optional<Connection> db_;
};

// The rows in "after" must be sorted by id, as rows() returns them.
struct UpkeepCase {
  const char* name;
  std::vector<Row> before;
  std::vector<std::pair<std::string, std::string>> tombstones;
  std::vector<Row> after;
};

// Rows whose ids spell the same UUID form one group, and the group ends as at most one row under
// the lower-case id. A tombstone first drops the versions that are not later than it. Of the rest
// the newest wins, with its body, send time and both timestamps; on equal instants the row already
// under the canonical id wins. The post ids of the survivors are joined, the winner's first. A row
// whose id is no UUID stays outside all of this.
std::vector<UpkeepCase> upkeep_cases() {
  const std::string lower = kLower, upper = kUpper;
  const std::string p1 = kPost1, p2 = kPost2;
  const std::string list1 = "[\"" + p1 + "\"]", list2 = "[\"" + p2 + "\"]";
  // In the first case the capital row is newer, so its body and times survive and the lists join
  // as p2, p1. A deletion at 12:00+02:00 equals the newest version's 10:00Z and therefore covers
  // it. A version dropped by its tombstone also loses its post ids: list1 does not reach the
  // merged row. One post id that is no UUID stops the rewrite of its group, even the change of the
  // row's id. A canonical row that needs no rewrite stays even beside a later tombstone.
  return {
      {"capitals and lower case merge under the lower-case id; the newer row wins",
       {{upper, body_with_id(upper, "new"), "2024-06-01T08:00:00Z", list2, "c-new", "2024-05-02T10:00:00Z"},
        {lower, body_with_id(lower, "old"), std::nullopt, list1, "c-old", "2024-05-01T10:00:00Z"}},
       {},
       {{lower, body_with_id(lower, "new"), "2024-06-01T08:00:00Z", "[\"" + p2 + "\",\"" + p1 + "\"]",
         "c-new", "2024-05-02T10:00:00Z"}}},
      {"equal instants in other offsets: the row under the canonical id wins",
       {{upper, body_with_id(upper, "upper"), std::nullopt, "[]", "c1", "2024-05-01T12:00:00+02:00"},
        {lower, body_with_id(lower, "lower"), std::nullopt, "[]", "c2", "2024-05-01T10:00:00Z"}},
       {},
       {{lower, body_with_id(lower, "lower"), std::nullopt, "[]", "c2", "2024-05-01T10:00:00Z"}}},
      {"an unreadable time loses to a readable one",
       {{upper, body_with_id(upper, "upper"), std::nullopt, "[]", "c1", "2024-05-01T10:00:00Z"},
        {lower, body_with_id(lower, "lower"), std::nullopt, "[]", "c2", "yesterday"}},
       {},
       {{lower, body_with_id(lower, "upper"), std::nullopt, "[]", "c1", "2024-05-01T10:00:00Z"}}},
      {"braces move to the canonical id and the body's id follows",
       {{"{" + lower + "}", "{\"z\":1,\"id\":\"{" + lower + "}\",\"a\":[60.0]}", std::nullopt, "[]", "c", "u"}},
       {},
       {{lower, "{\"a\":[60.0],\"id\":\"" + lower + "\",\"z\":1}", std::nullopt, "[]", "c", "u"}}},
      {"32 digits and urn form collapse into one row",
       {{"abcdefab123443218765" "0123456789ab", body_with_id("x", "plain"), std::nullopt, "[]", "c1", "2024-01-02T00:00:00Z"},
        {"urn:uuid:" + lower, body_with_id("y", "urn"), std::nullopt, "[]", "c2", "2024-01-01T00:00:00Z"}},
       {},
       {{lower, body_with_id(lower, "plain"), std::nullopt, "[]", "c1", "2024-01-02T00:00:00Z"}}},
      {"a body without an id member keeps its members",
       {{upper, "{\"text\":\"t\"}", std::nullopt, "[]", "c", "u"}},
       {},
       {{lower, "{\"text\":\"t\"}", std::nullopt, "[]", "c", "u"}}},
      {"a row whose id is no UUID is never touched",
       {{"draft-1", "{\"id\":\"draft-1\"}", std::nullopt, "[\"" + std::string(kUpper) + "\"]", "c", "u"}},
       {},
       {{"draft-1", "{\"id\":\"draft-1\"}", std::nullopt, "[\"" + std::string(kUpper) + "\"]", "c", "u"}}},
      {"a canonical row gets its post ids in lower case",
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[ \"" + upper + "\" ]", "c", "u"}},
       {},
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[\"" + lower + "\"]", "c", "u"}}},
      {"a canonical row with a post id that is no UUID is left alone",
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[\"" + upper + "\",\"post-9\"]", "c", "u"}},
       {},
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[\"" + upper + "\",\"post-9\"]", "c", "u"}}},
      {"survivors with a post id that is no UUID stay as stored",
       {{upper, body_with_id(upper, "a"), std::nullopt, "[\"post-9\"]", "c", "2024-01-01T00:00:00Z"}},
       {},
       {{upper, body_with_id(upper, "a"), std::nullopt, "[\"post-9\"]", "c", "2024-01-01T00:00:00Z"}}},
      {"a tombstone not earlier than every version deletes the whole group",
       {{upper, body_with_id(upper, "a"), std::nullopt, "[]", "c", "2024-05-02T10:00:00Z"},
        {lower, body_with_id(lower, "b"), std::nullopt, "[]", "c", "2024-05-01T10:00:00Z"}},
       {{lower, "2024-05-02T12:00:00+02:00"}},
       {}},
      {"a tombstone drops only the versions it covers",
       {{upper, body_with_id(upper, "after"), std::nullopt, "[]", "c", "2024-05-03T00:00:00Z"},
        {lower, body_with_id(lower, "before"), std::nullopt, list1, "c", "2024-05-01T00:00:00Z"}},
       {{lower, "2024-05-02T00:00:00Z"}},
       {{lower, body_with_id(lower, "after"), std::nullopt, "[]", "c", "2024-05-03T00:00:00Z"}}},
      {"an unreadable tombstone time keeps every readable version",
       {{upper, body_with_id(upper, "a"), std::nullopt, "[]", "c", "2024-05-03T00:00:00Z"},
        {lower, body_with_id(lower, "b"), std::nullopt, "[]", "c", "never"}},
       {{lower, "some day"}},
       {{lower, body_with_id(lower, "a"), std::nullopt, "[]", "c", "2024-05-03T00:00:00Z"}}},
      {"a tombstone beside a row that needs no change touches nothing",
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[]", "c", "2024-05-01T00:00:00Z"}},
       {{lower, "2025-01-01T00:00:00Z"}},
       {{lower, "{\"id\":\"" + lower + "\"}", std::nullopt, "[]", "c", "2024-05-01T00:00:00Z"}}},
  };
}

TEST_F(Upkeep, Cases) {
  for (const UpkeepCase& c : upkeep_cases()) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so both tables are emptied first; a leftover tombstone could
    // delete rows of the next case.
    ASSERT_TRUE(db_->execute_batch("DELETE FROM drafts; DELETE FROM draft_tombstones;"));
    for (const Row& r : c.before) insert(r);
    for (const auto& [id, at] : c.tombstones) tombstone(id, at);
    // Empty output means that no failure was reported, which the rows alone could not show.
    EXPECT_EQ(upkeep(), "");
    EXPECT_EQ(rows(), c.after);
    // A second run finds nothing to do.
    EXPECT_EQ(upkeep(), "");
    // Upkeep runs at each opening of a profile, so its own result must be a fixed point: a second
    // run may not merge, reorder or drop anything more.
    EXPECT_EQ(rows(), c.after);
  }
}

TEST_F(Upkeep, AFailureRollsEverythingBackAndIsReported) {
  const std::string lower = kLower, upper = kUpper;
  // Two groups: the first is rewritten, then the second's tombstone look-up fails.
  const std::string first_upper = "0000000A-0000-4000-8000-000000000000";
  // This group has to be handled before the other one for the test to prove a rollback. Its id
  // starts with 0 and sorts ahead of kUpper, and its capital A means that it needs rewriting.
  insert({first_upper, "{}", std::nullopt, "[]", "c", "u"});
  insert({upper, body_with_id(upper, "x"), std::nullopt, "[]", "c", "u"});
  const std::vector<Row> before = rows();
  // Renaming the table makes the tombstone look-up fail inside SQLite, without touching the
  // drafts.
  ASSERT_TRUE(db_->execute_batch("ALTER TABLE draft_tombstones RENAME TO gone"));
  EXPECT_EQ(upkeep(), "Pflege der Kennungen: Datenbank: no such table: draft_tombstones\n");
  // Without the rollback the first row would already stand under its lower-case id.
  EXPECT_EQ(rows(), before);
  // The connection stays in use after a failure, so no transaction may remain open on it.
  EXPECT_FALSE(db_->in_transaction());
}

// The function gives the ids in lower case without braces, or nullopt when the text is no JSON
// array of UUID strings. One bad entry voids the whole list.
TEST(PostIds, CanonicalLists) {
  using List = std::optional<std::vector<std::string>>;
  // An empty list is a valid result and differs from nullopt, which stands for a text that cannot
  // be used.
  EXPECT_EQ(canonical_post_ids("[]"), List(std::vector<std::string>{}));
  EXPECT_EQ(canonical_post_ids(std::string("[\"") + kUpper + "\",\"{" + kPost1 + "}\"]"),
            List({kLower, kPost1}));
  EXPECT_EQ(canonical_post_ids("[1]"), std::nullopt);
  EXPECT_EQ(canonical_post_ids("{}"), std::nullopt);
  EXPECT_EQ(canonical_post_ids("not json"), std::nullopt);
  EXPECT_EQ(canonical_post_ids("[\"post-1\"]"), std::nullopt);
}

using velmari::testing::touch;

// Directory order is unspecified, so the names go into a set. The listing does not descend, and it
// includes folders and links by their own names.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// These names have the form that the clean-up takes for its own: a lower-case UUID and a
// lower-case media extension. The tests below differ in which of them something refers to.
constexpr const char* kStoredA = "0f8fad5b-d9cb-469f-a165-70867728950e.jpg";
constexpr const char* kStoredB = "1f8fad5b-d9cb-469f-a165-70867728950e.png";
constexpr const char* kStoredC = "2f8fad5b-d9cb-469f-a165-70867728950e.mp4";

// Only what the app writes there goes: a regular file with a stored media name that nothing
// names, and in the media folder the staging files and conversion part files that uploads and
// conversions cut short left. Every other name (a note, a copy whose name a tool upper-cased, a
// staging or part name in another form, a second extension, bytes that are not UTF-8) was put
// there by someone else and stays, as do folders and links, also at a leftover's name.
TEST(CleanUp, OnlyUnreferencedFilesOfTheAppsOwnNamesGo) {
  // The copy differs from kStoredA only in case, so this test needs a file system that keeps such
  // names apart.
  const std::string upper_copy = "0F8FAD5B-D9CB-469F-A165-70867728950E.jpg";
  // Only kStoredA stays because it is referenced. The other names stay because each misses the
  // expected form in some point, for example by a capital extension, a second extension or a part
  // file without an mp4 base.
  const std::set<std::string> stay = {
      kStoredA,
      "notes.txt",
      upper_copy,
      "0f8fad5b-d9cb-469f-a165-70867728950e.JPG",
      "0f8fad5b-d9cb-469f-a165-70867728950e.jpg.bak",
      "stage-staging.mp4.part",
      "0F8FAD5B-D9CB-469F-A165-70867728950E-staging.jpg",
      "0f8fad5b-d9cb-469f-a165-70867728950e-staging.txt",
      "0f8fad5b-d9cb-469f-a165-70867728950e-staging.mp4.part",
      "0f8fad5b-d9cb-469f-a165-70867728950e.jpg.part",
      std::string("bad\xff" "name"),
  };
  // These three have the exact form of a staging or part file, so whether they go depends only on
  // the OwnNames value of the case.
  const std::set<std::string> leftovers = {
      "4f8fad5b-d9cb-469f-a165-70867728950e-staging.mov",
      "5f8fad5b-d9cb-469f-a165-70867728950e-staging.m4v",
      "6f8fad5b-d9cb-469f-a165-70867728950e.mp4.part",
  };
  struct Case {
    const char* what;
    // This value widens or narrows the names that may be deleted. The library folder uses the
    // narrow one, and the leftovers stay there.
    OwnNames own;
    bool leftovers_go;
  } cases[] = {
      {"media folder", OwnNames::stored_and_leftovers, true},
      {"library folder", OwnNames::stored, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path media = dir / "media";
    for (const auto& name : stay) touch(media / name);
    for (const auto& name : leftovers) touch(media / name);
    // These two files have stored names and nothing refers to them, so they go in both cases.
    touch(media / kStoredB);
    touch(media / kStoredC);
    touch(media / "sub" / "inside.txt");
    // The same name one level down must survive, which shows that the clean-up does not enter
    // subfolders.
    touch(media / "sub" / kStoredC);
    touch(dir / kStoredB);
    // Both links carry names that would be deleted if they were regular files: one a stored name,
    // the other a staging name. Their target lies outside the cleaned folder.
    fs::create_symlink(dir / kStoredB, media / "3f8fad5b-d9cb-469f-a165-70867728950e.png");
    fs::create_symlink(dir / kStoredB, media / "7f8fad5b-d9cb-469f-a165-70867728950e-staging.png");
    // A folder at a part file's name must stay as well, so the name alone does not decide.
    fs::create_directory(media / "8f8fad5b-d9cb-469f-a165-70867728950e.mp4.part");
    // The capital copy is in the set of referenced names too; it is no stored name and stays
    // either way.
    auto removed = remove_unreferenced_files(media, {kStoredA, upper_copy}, c.own);
    ASSERT_TRUE(removed) << removed.error().text();
    // The count covers the two unreferenced files, plus the three leftovers in the media folder: 5
    // there and 2 in the library.
    EXPECT_EQ(*removed, c.leftovers_go ? 2u + leftovers.size() : 2u);
    std::set<std::string> expected = stay;
    expected.insert({"sub", "3f8fad5b-d9cb-469f-a165-70867728950e.png",
                     "7f8fad5b-d9cb-469f-a165-70867728950e-staging.png",
                     "8f8fad5b-d9cb-469f-a165-70867728950e.mp4.part"});
    if (!c.leftovers_go) expected.insert(leftovers.begin(), leftovers.end());
    EXPECT_EQ(listing(media), expected);
    // Had the clean-up followed a link, this target would be gone.
    EXPECT_TRUE(fs::exists(dir / kStoredB));
    EXPECT_EQ(listing(media / "sub"), (std::set<std::string>{"inside.txt", kStoredC}));
  }
}

TEST(CleanUp, AMissingFolderIsEmptyAndAFileInItsPlaceIsAnError) {
  TempDir dir;
  // A folder that does not exist yet is no error, since a new profile may have none.
  EXPECT_EQ(*remove_unreferenced_files(dir / "media", {}, OwnNames::stored_and_leftovers), 0u);
  touch(dir / "media");
  auto removed = remove_unreferenced_files(dir / "media", {}, OwnNames::stored_and_leftovers);
  ASSERT_FALSE(removed);
  // The system's text comes through with its error number. A file at the folder's place must not
  // pass for an empty folder.
  EXPECT_EQ(removed.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(file_error_to_command_error(removed.error()).code, "store");
}

// A folder that is a symbolic link leads out of the profile: nothing behind it is deleted, and
// the clean-up says which folder it refused.
TEST(CleanUp, ALinkedFolderIsRefusedAndKeepsEverything) {
  TempDir dir;
  touch(dir / "own" / "holiday.jpg");
  // Behind the link lies one file with a stored name and no reference. It would be deleted if the
  // link were followed, so its survival is the real check.
  touch(dir / "own" / "0f8fad5b-d9cb-469f-a165-70867728950e.jpg");
  fs::create_directory_symlink(dir / "own", dir / "media");
  auto removed = remove_unreferenced_files(dir / "media", {}, OwnNames::stored_and_leftovers);
  ASSERT_FALSE(removed);
  EXPECT_EQ(file_error_to_command_error(removed.error()),
            (CommandError{"invalid", "Ordner ist eine Verknüpfung: " + (dir / "media").string()}));
  EXPECT_EQ(listing(dir / "own"),
            (std::set<std::string>{"holiday.jpg", "0f8fad5b-d9cb-469f-a165-70867728950e.jpg"}));
}

// A library row whose body the reader cannot take may name any file: while one stands, the
// library clean-up deletes nothing.
TEST(CleanUp, AnUndecodableLibraryRowKeepsEveryFile) {
  TempDir dir;
  auto db = open_profile_database(dir / "velmari.db");
  ASSERT_TRUE(db);
  const std::string kept = kStoredA;
  // The row's own thumbnail name is damaged in its text: only holding everything keeps it.
  ASSERT_TRUE(db->execute_batch(
      "PRAGMA ignore_check_constraints = ON;"
      "INSERT INTO library_images VALUES ('i1', '{\"fileName\":\"" + kept +
      "\",\"thumbFileName\":\"1f8fad5b-d9cb-469f-a165-70867728950e.pn', NULL, 't');"
      "PRAGMA ignore_check_constraints = OFF;"));
  // The library holds the file named in the broken row and two others that no readable text names
  // in full.
  const fs::path library = dir / "library";
  for (const std::string& name : {kept, std::string(kStoredB), std::string(kStoredC)})
    touch(library / name);
  auto removed = clean_library_folder(*db, library);
  ASSERT_TRUE(removed) << removed.error().text();
  // Nothing is deleted, and the call still succeeds: a row that cannot be read holds the files
  // back but is no error.
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(listing(library), (std::set<std::string>{kept, kStoredB, kStoredC}));
}

// Only the texts under fileName and thumbFileName at the top level of a row's body keep a file. A
// name inside an array, as in row i2, or in a nested object, as in i3, does not count. Both of
// these rows are valid JSON, so unlike a broken row they do not hold the other files back.
TEST(CleanUp, LibraryRowsKeepTheirPictureAndPreview) {
  TempDir dir;
  auto db = open_profile_database(dir / "velmari.db");
  ASSERT_TRUE(db);
  const std::string pic = kStoredA, thumb = kStoredB, listed = kStoredC;
  const std::string nested = "4f8fad5b-d9cb-469f-a165-70867728950e.jpg";
  ASSERT_TRUE(db->execute_batch(
      "INSERT INTO library_images VALUES ('i1', '{\"fileName\":\"" + pic + "\",\"thumbFileName\":\"" +
      thumb + "\"}', NULL, 't');"
      "INSERT INTO library_images VALUES ('i2', '[\"" + listed + "\"]', NULL, 't');"
      "INSERT INTO library_images VALUES ('i3', '{\"fileName\":7,\"nested\":{\"fileName\":\"" + nested +
      "\"}}', NULL, 't');"));
  const fs::path library = dir / "library";
  for (const std::string& name : {pic, thumb, listed, nested, std::string("7"), std::string("notes.txt")})
    touch(library / name);
  auto removed = clean_library_folder(*db, library);
  ASSERT_TRUE(removed);
  // The files named in the array and in the nested object go. The file "7" stays because it has no
  // stored name, not because row i3 mentions the number.
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(listing(library), (std::set<std::string>{pic, thumb, "7", "notes.txt"}));
}

// The housekeeping as profile_open runs it: upkeep, media and library clean-up, their lines.
TEST(HousekeepingOnOpen, LinesAndFailures) {
  constexpr const char* kId = "0b7c2d3e-1f20-4a5b-8c6d-7e8f90a1b2c3";
  TempDir dir;
  const fs::path account = dir / "accounts" / kId;
  const std::string in_use = kStoredA;
  // The slot asks this callback for the media names in use, so the test can fix the answer. The
  // library clean-up reads the library rows instead.
  ProfileSlot slot([&](Connection&) -> Result<std::set<std::string>, StoreError> {
    return std::set<std::string>{in_use};
  });

  // No media or library folder: nothing happens and nothing is written.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot, dir.path(), kId));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(profile_close(slot));

  // Only kStoredC may go from the media folder: the note has no stored name, the second file is in
  // use and the last entry is a folder.
  touch(account / "media" / "notes.txt");
  touch(account / "media" / in_use);
  touch(account / "media" / kStoredC);
  fs::create_directories(account / "media" / "folder");
  // No library row names this file, so the library clean-up removes it.
  touch(account / "library" / kStoredB);
  {
    // A failing upkeep is reported and the open goes on.
    auto db = Connection::open(account / "velmari.db");
    // The capital id forces upkeep to move the row to its lower-case form, and the trigger refuses
    // the delete that this involves. The row is written while the profile is closed, over a
    // connection of its own that ends with the block.
    ASSERT_TRUE(db->execute_batch(std::string("INSERT INTO drafts (id, body, created_at, updated_at) "
                                              "VALUES ('") + kUpper + "', '{}', 'c', 'u');"
                                  "CREATE TRIGGER kept BEFORE DELETE ON drafts BEGIN "
                                  "SELECT RAISE(ABORT, 'Entwurf bleibt'); END;"));
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(profile_open(slot, dir.path(), kId));
  // The lines come in the order of the work. Both clean-ups report one file each, which shows that
  // they still ran after the upkeep had failed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Pflege der Kennungen: Datenbank: Entwurf bleibt\n"
            "Medien aufgeräumt: 1\n"
            "Bibliothek aufgeräumt: 1\n");
  EXPECT_EQ(listing(account / "media"), (std::set<std::string>{"folder", in_use, "notes.txt"}));
  EXPECT_EQ(listing(account / "library"), std::set<std::string>{});
  ASSERT_TRUE(profile_close(slot));

  // A media folder that cannot be listed keeps the profile closed.
  fs::remove_all(account / "media");
  // A plain file now stands where the media folder was.
  touch(account / "media");
  auto failed = profile_open(slot, dir.path(), kId);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (CommandError{"store", "Not a directory (os error 20)"}));
  // The failed open must not leave a half-open profile in the slot, so asking for its media folder
  // answers as if none had been opened.
  EXPECT_EQ(open_media_dir(slot).error().message, "kein Konto geöffnet (profile_open)");
}

}  // namespace
}  // namespace velmari::store
