// The store's error texts and the command codes they become: every kind, with its filled text.
#include "store/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace velmari::store {
namespace {

// Both sides are finished CommandErrors, so the comparison covers the code and the filled text
// together.
struct Case {
  const char* name;
  CommandError error;
  CommandError expected;
};

// Each entry builds an error through its factory function and converts it at once. The arguments
// differ from one another, so swapped places would show in the text: too_new(4, 3) must name 4 as
// the version found and 3 as the one known. The two size cases lie one byte above their limits of
// 64 MiB (67108864) and 300 MiB (314572800). The io case takes its text from the operating system
// and adds the error number.
std::vector<Case> cases() {
  auto s = store_error_to_command_error;
  auto f = file_error_to_command_error;
  return {
      {"sqlite", s(StoreError::sqlite("no such table: drafts")),
       {"store", "Datenbank: no such table: drafts"}},
      {"too_new", s(StoreError::too_new(4, 3)),
       {"store", "Datenbank ist neuer als diese App (Version 4, bekannt bis 3)"}},
      {"damaged", s(StoreError::damaged("velmari.db hat nur 0 Bytes")),
       {"store", "Datenbank beschädigt: velmari.db hat nur 0 Bytes"}},
      {"contract", s(StoreError::contract("Feld id fehlt")),
       {"invalid", "Daten passen nicht zum Schema aus contract: Feld id fehlt"}},
      {"inconsistent", s(StoreError::inconsistent("Kanal doppelt")),
       {"invalid", "Entwurf passt nicht zusammen: Kanal doppelt"}},
      {"library_full", s(StoreError::library_full(500)),
       {"library_full", "Die Bibliothek hält höchstens 500 Bilder"}},
      {"hidden", s(StoreError::hidden("d1")),
       {"invalid", "Entwurf d1 passt nicht zum Schema dieser Version und ist ausgeblendet"}},
      {"missing_draft", s(StoreError::missing("d1")), {"not_found", "Entwurf d1 gibt es nicht"}},
      {"conflict", s(StoreError::conflict("d1", "fehlt", "2024-05-01T10:00:00Z")),
       {"conflict", "Entwurf d1 wurde inzwischen geändert (fehlt ist neuer als 2024-05-01T10:00:00Z)"}},
      {"invalid_file_name", f(FileError::invalid_file_name("../x")),
       {"invalid", "ungültiger Dateiname: ../x"}},
      {"missing_file", f(FileError::missing("a.jpg")), {"not_found", "Datei fehlt: a.jpg"}},
      {"no_logo", f(FileError::no_logo()), {"invalid", "kein Logo hinterlegt"}},
      {"range_too_large", f(FileError::range_too_large(67108865)),
       {"invalid", "Ausschnitt von 67108865 Bytes über der Grenze von 67108864 Bytes"}},
      {"chunk_out_of_order", f(FileError::chunk_out_of_order(10, 20)),
       {"invalid", "Stück außer der Reihe: erwartet ab Byte 10, gekommen ab 20"}},
      {"not_regular", f(FileError::not_regular("a.jpg")), {"invalid", "keine gewöhnliche Datei: a.jpg"}},
      {"linked_folder", f(FileError::linked_folder("/p/media")),
       {"invalid", "Ordner ist eine Verknüpfung: /p/media"}},
      {"too_large", f(FileError::too_large("a.mp4", 314572801, 314572800)),
       {"invalid", "Datei a.mp4 ist mit 314572801 Bytes größer als 314572800 Bytes"}},
      {"io", f(FileError::io(std::error_code(ENOENT, std::system_category()))),
       {"store", "No such file or directory (os error 2)"}},
      {"poisoned", lock_poisoned_error(), {"store", "lock poisoned"}},
      {"no_profile", no_open_profile_error(), {"store", "kein Konto geöffnet (profile_open)"}},
  };
}

TEST(StoreErrors, TextsAndCodes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // One failing kind does not stop the loop, so a run lists all kinds that differ.
    EXPECT_EQ(c.error, c.expected);
  }
}

struct ProfileCase {
  const char* name;
  ProfileError error;
  const char* text;
  // This is the code expected under ByKind; under AlwaysStore it is "store" for each case.
  const char* code_by_kind;  // profile_open, profile_delete, media_remove
};

// The text is the same under both modes and only the code changes. With ByKind, an invalid account
// id gives "invalid" and a failing data folder "store"; with AlwaysStore both give "store".
TEST(StoreErrors, ProfileErrorCodesDependOnTheCommand) {
  const ProfileCase cases[] = {
      {"invalid_account_id", ProfileError::invalid_account_id("ABC"), "ungültige Kontokennung: ABC",
       "invalid"},
      {"deleted", ProfileError::deleted("a1"), "das Konto a1 ist gelöscht", "invalid"},
      {"data_dir", ProfileError::data_dir(std::error_code(EACCES, std::system_category())),
       "Datenordner: Permission denied (os error 13)", "store"},
      {"other_account", ProfileError::other_account("b2"),
       "offen ist der Bestand eines anderen Kontos als b2", "store"},
      // A wrapped error keeps its text but takes the code store, even where its own table says
      // invalid.
      {"wrapped_contract", ProfileError::store(StoreError::contract("x")),
       "Daten passen nicht zum Schema aus contract: x", "store"},
      {"wrapped_file_name", ProfileError::file(FileError::invalid_file_name("x")),
       "ungültiger Dateiname: x", "store"},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_profile_error(c.error), c.text);
    EXPECT_EQ(profile_error_to_command_error(c.error, ProfileErrorCodes::ByKind),
              (CommandError{c.code_by_kind, c.text}));
    // This mode flattens the code even for the kinds that ByKind calls "invalid".
    EXPECT_EQ(profile_error_to_command_error(c.error, ProfileErrorCodes::AlwaysStore),
              (CommandError{"store", c.text}));
  }
}

// Wrapping does not lose the inner error. A caller can take it out and convert it by its own
// table, which gives "invalid" here, while converting the wrapper gives "store".
TEST(StoreErrors, WrappedErrorsStayReachable) {
  ProfileError e = ProfileError::file(FileError::invalid_file_name("x"));
  // The next check dereferences this pointer, so the test must stop here if it is null.
  ASSERT_NE(e.file_error(), nullptr);
  EXPECT_EQ(file_error_to_command_error(*e.file_error()).code, "invalid");
  // The accessor for the kind that is not held gives null, so callers can use it to tell the two
  // apart.
  EXPECT_EQ(e.store_error(), nullptr);
}

}  // namespace
}  // namespace velmari::store
