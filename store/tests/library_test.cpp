// The image library on a real profile database and real folders: listing order, the 499/500
// limit, failing adds that leave the uploads where they were, touch, remove and file reads.
#include "store/library_commands.h"
#include "store/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>

#include "store/tests/profile_db.h"
#include "store/tests/stored_entries.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::ProfileDb;
namespace fs = std::filesystem;

// Builds a valid-looking id from n in eight lower-case hex digits plus one free last character:
// uuid(10) gives 0000000a-0000-4000-8000-000000000000. The text has 36 characters and a
// terminator, so it fits in the 40 bytes.
std::string uuid(int n, char tail = '0') {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-00000000000%c", n, tail);
  return buf;
}

// A complete entry document whose id ends in 0, picture name in 1 and preview name in 2, so one n
// gives three distinct names and two different n share none. usedAt is written as an explicit null
// when no time is given, because add refuses a document without the field.
json image(int n, std::optional<std::string> used_at = std::nullopt,
           std::string added = "2024-05-01T10:00:00Z") {
  return {{"addedAt", added},
          {"facts", {{"heightPx", 10}, {"kind", "image"}, {"mimeType", "image/png"},
                     {"sizeBytes", 5}, {"widthPx", 10}}},
          {"fileName", uuid(n, '1') + ".png"},
          {"id", uuid(n)},
          {"name", "Bild"},
          {"thumbFileName", uuid(n, '2') + ".jpg"},
          {"usedAt", used_at ? json(*used_at) : json(nullptr)}};
}

// Sets up one profile with its two folders. A test writes files into media, add moves them to
// library and writes the row, and the checks then look at both folders and the table. GoogleTest
// builds a new fixture for each test, so rows and files do not carry over from one to the next.
class Library : public ::testing::Test {
 public:
  fs::path media() const { return p.dir() / "media"; }
  fs::path library() const { return p.dir() / "library"; }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before a following add looks for them. Uploading the same name again replaces the content.
  void upload(const std::string& name, const std::string& content = "bytes") {
    fs::create_directories(media());
    std::ofstream(media() / name) << content;
  }
  void upload_files(const json& doc) {
    upload(doc["fileName"]);
    upload(doc["thumbFileName"]);
  }
  Result<json, CommandError> add(const json& doc) {
    return library_add(p.db(), media(), library(), doc);
  }
  // Joins the first eight characters of the ids in listing order, each followed by a space, so an
  // expected order is one string with a trailing space. An empty library gives an empty string,
  // and a failed listing gives its message, which then shows up in the failed comparison.
  std::string listed_ids() {
    auto list = library_list(p.db());
    if (!list) return "error: " + list.error().message;
    std::string out;
    for (const auto& e : *list) out += e["id"].get<std::string>().substr(0, 8) + " ";
    return out;
  }
  ProfileDb p;
};

TEST_F(Library, ListsUsedFirstThenNeverUsedWithTies) {
  EXPECT_EQ(listed_ids(), "");
  struct Entry { int n; std::optional<std::string> used; const char* added; };
  const Entry entries[] = {
      {1, std::nullopt, "2024-05-01T10:00:00Z"},
      {2, "2024-05-03T10:00:00Z", "2024-05-01T10:00:00Z"},
      {3, "2024-05-04T10:00:00Z", "2024-05-01T10:00:00Z"},
      {4, std::nullopt, "2024-05-02T10:00:00Z"},
      {5, "2024-05-03T10:00:00Z", "2024-05-02T10:00:00Z"},  // same used_at as 2, added later
      {6, "2024-05-03T10:00:00Z", "2024-05-02T10:00:00Z"},  // same as 5: the smaller id first
  };
  // Entries go in by rising number, which differs from the expected order, so insertion order
  // cannot make the check pass.
  for (const Entry& e : entries) {
    json doc = image(e.n, e.used, e.added);
    upload_files(doc);
    ASSERT_TRUE(add(doc));
  }
  // Latest use comes first, never used comes last, ties go to the later addedAt and then to the
  // smaller id. Entry 3 was used on the 4th; 5, 6 and 2 share the 3rd, where 5 and 6 were added a
  // day after 2; of the unused, 4 was added after 1.
  EXPECT_EQ(listed_ids(), "00000003 00000005 00000006 00000002 00000004 00000001 ");
}

TEST_F(Library, TakesThe500thEntryAndRefusesThe501st) {
  // Rows go straight into the table, which spares 499 pairs of files. Their ids come from 1001 to
  // 1499, clear of the images 1 to 3 added below, and the body {} names no file that could clash
  // with theirs.
  for (int n = 1; n <= 499; ++n) {
    auto st = p.db().prepare(
        "INSERT INTO library_images (id, body, used_at, added_at) VALUES (?1, '{}', NULL, ?2)");
    ASSERT_TRUE(st->bind_text(1, uuid(n + 1000)));
    ASSERT_TRUE(st->bind_text(2, "2024-05-01T10:00:00Z"));
    ASSERT_TRUE(st->run());
  }
  // With 499 rows present one place is left, so this add must succeed and bring the count to
  // exactly 500.
  json at_499 = image(1);
  upload_files(at_499);
  ASSERT_TRUE(add(at_499));
  EXPECT_EQ(p.one("SELECT count(*) FROM library_images"), "500");

  json at_500 = image(2);
  upload_files(at_500);
  auto full = add(at_500);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "library_full");
  EXPECT_EQ(full.error().message, "Die Bibliothek hält höchstens 500 Bilder");
  // Both uploads stay in the media folder, where the housekeeping keeps what drafts name.
  EXPECT_TRUE(fs::exists(media() / at_500["fileName"].get<std::string>()));
  EXPECT_TRUE(fs::exists(media() / at_500["thumbFileName"].get<std::string>()));
  EXPECT_FALSE(fs::exists(library() / at_500["fileName"].get<std::string>()));

  // A missing upload is what a full library's add reports first.
  json missing = image(3);
  // Only the picture is uploaded, so two reasons to refuse hold at once: the preview is missing
  // and the table has 500 rows. The expected code is store and not library_full, which pins the
  // order in which add reports them.
  upload(missing["fileName"]);
  auto not_there = add(missing);
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().code, "store");
  EXPECT_EQ(not_there.error().message, "No such file or directory (os error 2)");
}

TEST_F(Library, AddAnswersTheWrittenDocumentAndMovesBothFiles) {
  json doc = image(7);
  upload_files(doc);
  auto added = add(doc);
  ASSERT_TRUE(added) << added.error().message;
  // The whole document can be compared because image() already writes the normal form, with a
  // lower-case id and times in UTC. A document in another spelling would come back changed.
  EXPECT_EQ(*added, doc);
  EXPECT_FALSE(fs::exists(media() / doc["fileName"].get<std::string>()));
  EXPECT_TRUE(fs::exists(library() / doc["fileName"].get<std::string>()));
  EXPECT_TRUE(fs::exists(library() / doc["thumbFileName"].get<std::string>()));
  // coalesce is needed because joining NULL with || makes the whole SQL result NULL, which would
  // hide added_at as well.
  EXPECT_EQ(p.one("SELECT coalesce(used_at, 'NULL') || ' ' || added_at FROM library_images"),
            "NULL 2024-05-01T10:00:00Z");
}

// One way for an add to fail. prepare runs right before the add and puts its own uploads in place,
// so the cases stay independent although they share one database and one library folder.
struct FailingAdd {
  const char* name;
  std::function<json(Library&)> prepare;  // sets the scene, answers the document to add
  const char* code;
  const char* message;  // a prefix of the message
};

TEST_F(Library, AFailingAddLeavesTheUploadsAndTheLibraryFolderAsTheyWere) {
  // An entry already stored, whose files the failing adds must not touch.
  json stored = image(1);
  upload_files(stored);
  ASSERT_TRUE(add(stored));
  // Two of the cases below capture this name by reference, and the loop reads the file again after
  // each failure to see that its content is still the first upload's.
  const std::string stored_file = stored["fileName"];

  const FailingAdd cases[] = {
      {"id already stored",
       [](Library& t) {
         // The file names of image 2 are free and both uploads exist, so nothing but the id
         // clashes, and the refusal comes from the table's unique constraint.
         json doc = image(2);
         doc["id"] = image(1)["id"];
         t.upload_files(doc);
         return doc;
       },
       "store", "Datenbank: UNIQUE constraint failed: library_images.id"},
      {"id already stored and the preview missing: the upload is named first",
       [](Library& t) {
         json doc = image(9);
         doc["id"] = image(1)["id"];
         t.upload(doc["fileName"]);
         return doc;
       },
       "store", "No such file or directory (os error 2)"},
      {"file name of another entry",
       [&](Library& t) {
         // The upload carries the stored entry's file name but other content. Had the add replaced
         // the library's file, the later read would give "new picture" instead of "bytes".
         json doc = image(3);
         doc["fileName"] = stored_file;
         t.upload(stored_file, "new picture");
         t.upload(doc["thumbFileName"]);
         return doc;
       },
       "store", "Datei gehört schon einem anderen Bild"},
      {"preview of another entry",
       [&](Library& t) {
         json doc = image(7);
         doc["thumbFileName"] = image(1)["thumbFileName"];
         t.upload(doc["fileName"]);
         t.upload(doc["thumbFileName"], "new preview");
         return doc;
       },
       "store", "Datei gehört schon einem anderen Bild"},
      {"picture missing from the media folder",
       [](Library& t) {
         json doc = image(4);
         t.upload(doc["thumbFileName"]);
         return doc;
       },
       "store", "No such file or directory (os error 2)"},
      {"preview missing: the picture moves back",
       [](Library& t) {
         // The picture is present and the preview is not, so a picture that was already moved has
         // to return to the media folder for the comparison of the uploads to hold.
         json doc = image(5);
         t.upload(doc["fileName"]);
         return doc;
       },
       "store", "No such file or directory (os error 2)"},
      {"picture and preview the same file",
       [](Library& t) {
         // One upload stands for both names. Once it has been moved as the picture, nothing is
         // left to move as the preview, hence the message of a missing file.
         json doc = image(6);
         doc["thumbFileName"] = doc["fileName"];
         t.upload(doc["fileName"]);
         return doc;
       },
       "store", "No such file or directory (os error 2)"},
      {"a name outside the library file-name pattern",
       [](Library& t) {
         json doc = image(8);
         // The parent-folder prefix must be refused by the name check, so the code is invalid and
         // not the store code that a failed file operation gives.
         doc["thumbFileName"] = "../" + doc["thumbFileName"].get<std::string>();
         t.upload(doc["fileName"]);
         return doc;
       },
       "invalid", "doesn't match pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = c.prepare(*this);
    // The snapshot is taken after prepare and before the add, so it holds exactly what the add was
    // given. Directory iteration has no fixed order, so both lists are sorted before they are
    // compared.
    std::vector<std::string> uploads;
    for (const auto& e : fs::directory_iterator(media())) uploads.push_back(e.path().filename());
    std::sort(uploads.begin(), uploads.end());

    auto failed = add(doc);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(failed.error().message.rfind(c.message, 0), 0u) << failed.error().message;

    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(media())) after.push_back(e.path().filename());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, uploads);
    std::vector<std::string> in_library;
    for (const auto& e : fs::directory_iterator(library())) in_library.push_back(e.path().filename());
    // The two files are the stored entry's picture and preview; a third would be one that a failed
    // add left behind.
    EXPECT_EQ(in_library.size(), 2u);
    EXPECT_EQ(*library_read(library(), stored_file), "bytes");
    EXPECT_EQ(p.one("SELECT count(*) FROM library_images"), "1");
    // The cases share one connection, so a transaction left open by a failure would carry over
    // into the next add.
    EXPECT_FALSE(p.db().in_transaction());
    // Empties the media folder for the next case, whose own snapshot and missing-file conditions
    // would otherwise be mixed with these uploads.
    for (const auto& name : uploads) fs::remove(media() / name);
  }
}

// Stands in for the system call: it reports failure through errno and -1 and touches no file, so
// library_add has to move the files in its other way.
int rename_unsupported(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;  // as NFS answers RENAME_NOREPLACE
  return -1;
}

// The same adds with the system's rename and on a file system without exchange-free renames:
// the files move, a failing add moves them back, and a stray file in the library folder is never
// replaced.
TEST_F(Library, AddMovesWithAndWithoutExchangeFreeRenames) {
  struct Rename {
    const char* name;
    Renameat2Call call;
  };
  const Rename renames[] = {{"renameat2", system_renameat2}, {"link and unlink", rename_unsupported}};
  // The counter runs on through both rounds, 11 to 13 and then 14 to 16, because rows and library
  // files of the first round are still there in the second.
  int n = 10;
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.name);
    json doc = image(++n);
    upload_files(doc);
    auto added = library_add(p.db(), media(), library(), doc, r.call);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_FALSE(fs::exists(media() / doc["fileName"].get<std::string>()));
    EXPECT_EQ(*library_read(library(), doc["fileName"].get<std::string>()), "bytes");
    EXPECT_EQ(*library_read(library(), doc["thumbFileName"].get<std::string>()), "bytes");

    json missing_preview = image(++n);
    upload(missing_preview["fileName"]);
    auto failed = library_add(p.db(), media(), library(), missing_preview, r.call);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(*read_media_file(media(), missing_preview["fileName"].get<std::string>()), "bytes");
    EXPECT_FALSE(fs::exists(library() / missing_preview["fileName"].get<std::string>()));
    fs::remove(media() / missing_preview["fileName"].get<std::string>());

    // Only the preview's name is taken in the library folder, while the picture's is free. The
    // refusal must therefore leave the picture in media too, as the checks on both uploads and on
    // the library folder show.
    json stray = image(++n);
    upload_files(stray);
    std::ofstream(library() / stray["thumbFileName"].get<std::string>()) << "stray";
    auto refused = library_add(p.db(), media(), library(), stray, r.call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "File exists (os error 17)");
    EXPECT_EQ(*library_read(library(), stray["thumbFileName"].get<std::string>()), "stray");
    EXPECT_EQ(*read_media_file(media(), stray["fileName"].get<std::string>()), "bytes");
    EXPECT_EQ(*read_media_file(media(), stray["thumbFileName"].get<std::string>()), "bytes");
    EXPECT_FALSE(fs::exists(library() / stray["fileName"].get<std::string>()));
  }
  // Each round has one accepted add and two refused ones, so two rounds leave two rows.
  EXPECT_EQ(p.one("SELECT count(*) FROM library_images"), "2");
}

TEST_F(Library, AddReadsTheDocumentAsLibraryImage) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;  // nullptr: accepted
  };
  // Each case changes one thing in a valid document. The name limit is tested on both sides, 200
  // characters accepted and 201 refused, and an unknown facts kind is accepted as it stands.
  const Case cases[] = {
      {"usedAt missing", [](json& d) { d.erase("usedAt"); }, "missing field `usedAt`"},
      {"empty name", [](json& d) { d["name"] = ""; }, "shorter than 1 characters"},
      {"name of 201 characters", [](json& d) { d["name"] = std::string(201, 'x'); },
       "longer than 200 characters"},
      {"name of 200 characters", [](json& d) { d["name"] = std::string(200, 'x'); }, nullptr},
      {"picture ending in mp4",
       [](json& d) { d["fileName"] = uuid(9, '1') + ".mp4"; }, "doesn't match pattern"},
      {"another facts kind", [](json& d) { d["facts"]["kind"] = "drawing"; }, nullptr},
  };
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = image(++n);
    c.change(doc);
    // The uploads go under the names as changed, so the mp4 case has its file in place and is
    // refused for the name, not for a missing upload.
    if (doc.contains("fileName")) upload(doc["fileName"]);
    upload(doc["thumbFileName"]);
    auto added = add(doc);
    if (!c.error) {
      EXPECT_TRUE(added) << added.error().message;
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().code, "invalid");
      EXPECT_EQ(added.error().message.rfind(c.error, 0), 0u) << added.error().message;
    }
  }
}

TEST_F(Library, AddAnswersTheNormalForm) {
  json doc = image(3, std::nullopt, "2024-05-01T12:00:00+02:00");
  upload_files(doc);
  std::string id = doc["id"];
  for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  doc["id"] = id;
  auto added = add(doc);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ((*added)["id"], image(3)["id"]);
  // Noon at +02:00 is 10:00 UTC, and both the answer and the added_at column carry the UTC text.
  EXPECT_EQ((*added)["addedAt"], "2024-05-01T10:00:00Z");
  EXPECT_TRUE((*added)["usedAt"].is_null());
  EXPECT_EQ(p.one("SELECT id || ' ' || added_at FROM library_images"),
            image(3)["id"].get<std::string>() + " 2024-05-01T10:00:00Z");
}

TEST_F(Library, TouchKeepsTheCallersTextInTheColumn) {
  json doc = image(1);
  upload_files(doc);
  ASSERT_TRUE(add(doc));
  // The column and the body differ on purpose of the check: used_at holds the text as passed, with
  // +02:00, while usedAt in the body holds the same moment as 10:00 UTC.
  ASSERT_TRUE(library_touch(p.db(), doc["id"].get<std::string>(), "2024-06-01T12:00:00+02:00"));
  EXPECT_EQ(p.one("SELECT used_at FROM library_images"), "2024-06-01T12:00:00+02:00");
  EXPECT_EQ(p.one("SELECT json_extract(body, '$.usedAt') FROM library_images"),
            "2024-06-01T10:00:00Z");
  // A text that is no time is refused before anything is written, so the column keeps the earlier
  // touch. An unknown id, in contrast, succeeds and answers null.
  auto bad = library_touch(p.db(), doc["id"].get<std::string>(), "bald");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid");
  EXPECT_EQ(p.one("SELECT used_at FROM library_images"), "2024-06-01T12:00:00+02:00");
  auto none = library_touch(p.db(), "no-such-id", "2024-06-01T12:00:00Z");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

TEST_F(Library, RemoveTwiceAndAfterTheFilesWentByHand) {
  json doc = image(1);
  upload_files(doc);
  ASSERT_TRUE(add(doc));
  json other = image(2);
  upload_files(other);
  ASSERT_TRUE(add(other));
  fs::remove(library() / other["fileName"].get<std::string>());

  // The answer tells whether an entry was there: true the first time, false when repeated, neither
  // an error. For the other entry, a picture already deleted by hand does not stop the removal.
  EXPECT_EQ(*library_remove(p.db(), library(), doc["id"].get<std::string>()), true);
  EXPECT_FALSE(fs::exists(library() / doc["fileName"].get<std::string>()));
  EXPECT_FALSE(fs::exists(library() / doc["thumbFileName"].get<std::string>()));
  EXPECT_EQ(*library_remove(p.db(), library(), doc["id"].get<std::string>()), false);
  EXPECT_EQ(*library_remove(p.db(), library(), other["id"].get<std::string>()), true);
  EXPECT_EQ(p.one("SELECT count(*) FROM library_images"), "0");
}

TEST_F(Library, RemoveKeepsAFileThatAnEarlierEntryStillNames) {
  // Two entries written before adds refused shared files, naming the same picture.
  json first = image(1);
  json second = image(2);
  second["fileName"] = first["fileName"];
  upload_files(first);
  ASSERT_TRUE(add(first));
  upload(second["thumbFileName"]);
  // The row is inserted directly because add refuses a picture name that another entry holds. The
  // dumped document contains no single quote, so it can stand inside the SQL literal.
  p.exec("INSERT INTO library_images (id, body, used_at, added_at) VALUES ('" +
         second["id"].get<std::string>() + "', '" + second.dump() + "', NULL, '" +
         second["addedAt"].get<std::string>() + "')");
  fs::rename(media() / second["thumbFileName"].get<std::string>(),
             library() / second["thumbFileName"].get<std::string>());

  // Removing the first entry deletes its own preview but keeps the picture, which the second still
  // names. The picture goes with the second entry, the last one to name it.
  EXPECT_EQ(*library_remove(p.db(), library(), first["id"].get<std::string>()), true);
  EXPECT_TRUE(fs::exists(library() / first["fileName"].get<std::string>()));
  EXPECT_FALSE(fs::exists(library() / first["thumbFileName"].get<std::string>()));
  EXPECT_EQ(*library_remove(p.db(), library(), second["id"].get<std::string>()), true);
  EXPECT_FALSE(fs::exists(library() / first["fileName"].get<std::string>()));
  EXPECT_FALSE(fs::exists(library() / second["thumbFileName"].get<std::string>()));
}

TEST_F(Library, ReadChecksTheNameBeforeAnyPath) {
  fs::create_directories(library());
  const std::string name = uuid(1) + ".mp4";
  std::ofstream(library() / name) << "movie";
  struct Case { std::string name; const char* code; std::string message; };
  // An empty code marks the case that must succeed. The folder sub does not exist, yet the answer
  // is invalid and not not_found, so the name is judged before the file is looked up; the
  // upper-case extension is refused the same way.
  const Case cases[] = {
      {name, "", ""},
      {"sub/" + name, "invalid", "ungültiger Dateiname: sub/" + name},
      {uuid(2) + ".png", "not_found", "Datei fehlt: " + uuid(2) + ".png"},
      {uuid(1) + ".PNG", "invalid", "ungültiger Dateiname: " + uuid(1) + ".PNG"},
  };
  for (const auto& c : cases) {
    auto read = library_read(library(), c.name);
    if (!*c.code) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, "movie");
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().code, c.code);
      EXPECT_EQ(read.error().message, c.message);
    }
  }
  EXPECT_TRUE(remove_media_file(library(), uuid(9) + ".png"));  // absent counts as removed
  EXPECT_FALSE(remove_media_file(library(), "x.png"));
}

// A library file that went missing is a clear error where it is read, and the entry stays listed
// and removable; what stands under an entry's name without being the app's file is refused.
TEST_F(Library, AGoneOrReplacedFileIsAnErrorWhereItIsRead) {
  json doc = image(1);
  upload_files(doc);
  ASSERT_TRUE(add(doc));
  const std::string name = doc["fileName"];
  fs::remove(library() / name);
  EXPECT_EQ(library_read(library(), name).error(), (CommandError{"not_found", "Datei fehlt: " + name}));
  EXPECT_EQ(listed_ids(), uuid(1).substr(0, 8) + " ");

  // Puts one unsuitable thing after another under the entry's name. The oversized file is refused
  // for its size, 64 GiB against a limit of 300 MiB, and the others for not being regular files.
  for (const auto& c : velmari::testing::bad_entry_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(velmari::testing::make_bad_entry(c.kind, library() / name, p.dir().path()));
    const std::string message = c.kind == velmari::testing::BadEntry::HugeSparse
                                    ? "Datei " + name + " ist mit 68719476736 Bytes größer als 314572800 Bytes"
                                    : "keine gewöhnliche Datei: " + name;
    EXPECT_EQ(library_read(library(), name).error(), (CommandError{"invalid", message}));
    fs::remove(library() / name);
    // fs::remove answers false for a path that does not exist and does not throw, so this line
    // suits the cases that made no such file as well.
    fs::remove(p.dir() / "private.jpg");
  }
  EXPECT_EQ(*library_remove(p.db(), library(), doc["id"].get<std::string>()), true);
}

TEST_F(Library, ABodyThatIsNotJsonFailsTheListing) {
  // The check constraint would reject a body that is not JSON, so it is switched off for this one
  // insert and on again afterwards. A single unreadable row then makes the whole listing fail
  // instead of being skipped.
  p.exec("PRAGMA ignore_check_constraints = ON;"
         "INSERT INTO library_images (id, body, used_at, added_at) VALUES ('a', '{x', NULL, 'z');"
         "PRAGMA ignore_check_constraints = OFF;");
  auto list = library_list(p.db());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code, "invalid");
}

}  // namespace
}  // namespace velmari::store
