// Display texts and command codes of the store's errors. The German texts here are shown to the
// user as they are; keep them byte for byte.
#include "store/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace velmari::store {
namespace {

// Turns each failure into an error value with a finished German text, and error values into
// command errors. The named constructors join fixed wording and reported values through cat, which
// copies every part, so the arguments need to live only for the call. A ProfileError built from
// another error takes over its text and keeps the error itself beside it. At the command boundary
// the code comes from the kind alone and the message from the stored text, so a change of wording
// cannot change a code.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

// The description is kept a second time as the detail, so code can read it without cutting off the
// prefix.
StoreError StoreError::sqlite(std::string_view description) {
  return {Kind::Sqlite, cat({"Datenbank: ", description}), std::string(description)};
}
// The texts from to_string are temporaries that live until the full expression ends, long enough
// for cat to copy them. Found 7 and known 5 give "(Version 7, bekannt bis 5)". The numbers appear
// only in the text; the detail stays empty.
StoreError StoreError::too_new(std::int64_t found, std::int64_t known) {
  return {Kind::TooNew,
          cat({"Datenbank ist neuer als diese App (Version ", std::to_string(found),
               ", bekannt bis ", std::to_string(known), ")"}),
          {}};
}
StoreError StoreError::damaged(std::string_view finding) {
  return {Kind::Damaged, cat({"Datenbank beschädigt: ", finding}), std::string(finding)};
}
// Besides reader texts this carries those of required_string_field, such as "Feld createdAt
// fehlt".
StoreError StoreError::contract(std::string_view reader_text) {
  return {Kind::Contract, cat({"Daten passen nicht zum Schema aus contract: ", reader_text}),
          std::string(reader_text)};
}
StoreError StoreError::inconsistent(std::string_view rule_text) {
  return {Kind::Inconsistent, cat({"Entwurf passt nicht zusammen: ", rule_text}),
          std::string(rule_text)};
}
StoreError StoreError::library_full(std::int64_t limit) {
  return {Kind::LibraryFull, cat({"Die Bibliothek hält höchstens ", std::to_string(limit), " Bilder"}),
          {}};
}
// For a row that exists but cannot be used, which is why it becomes "invalid" while missing
// becomes "not_found".
StoreError StoreError::hidden(std::string_view draft_id) {
  return {Kind::Hidden,
          cat({"Entwurf ", draft_id, " passt nicht zum Schema dieser Version und ist ausgeblendet"}),
          std::string(draft_id)};
}
StoreError StoreError::missing(std::string_view draft_id) {
  return {Kind::Missing, cat({"Entwurf ", draft_id, " gibt es nicht"}), std::string(draft_id)};
}
// Both times are printed as handed in, without parsing, so `stored` may also be a word such as the
// "fehlt" of a save whose row has gone. The detail holds only the draft id.
StoreError StoreError::conflict(std::string_view draft_id, std::string_view stored,
                                std::string_view saved) {
  return {Kind::Conflict,
          cat({"Entwurf ", draft_id, " wurde inzwischen geändert (", stored, " ist neuer als ",
               saved, ")"}),
          std::string(draft_id)};
}

FileError FileError::invalid_file_name(std::string_view name) {
  return {Kind::InvalidFileName, cat({"ungültiger Dateiname: ", name})};
}
FileError FileError::missing(std::string_view name) {
  return {Kind::Missing, cat({"Datei fehlt: ", name})};
}
FileError FileError::no_logo() { return {Kind::NoLogo, "kein Logo hinterlegt"}; }
// Only words the refusal; the comparison is the caller's. One byte too many reads "Ausschnitt von
// 67108865 Bytes über der Grenze von 67108864 Bytes".
FileError FileError::range_too_large(std::uint64_t asked) {
  return {Kind::RangeTooLarge, cat({"Ausschnitt von ", std::to_string(asked),
                                    " Bytes über der Grenze von ", std::to_string(kRangeLimit),
                                    " Bytes"})};
}
// Both numbers are byte offsets, not chunk counts: expected 4096 and came 8192 means that the
// bytes from 4096 to 8191 were skipped.
FileError FileError::chunk_out_of_order(std::uint64_t expected, std::uint64_t came) {
  return {Kind::ChunkOutOfOrder, cat({"Stück außer der Reihe: erwartet ab Byte ",
                                      std::to_string(expected), ", gekommen ab ",
                                      std::to_string(came)})};
}
FileError FileError::not_regular(std::string_view name) {
  return {Kind::NotRegular, cat({"keine gewöhnliche Datei: ", name})};
}
// Shares its kind with not_regular, so both give the same command code and only the text tells a
// folder from a file.
FileError FileError::linked_folder(std::string_view path) {
  return {Kind::NotRegular, cat({"Ordner ist eine Verknüpfung: ", path})};
}
FileError FileError::too_large(std::string_view name, std::uint64_t size, std::uint64_t limit) {
  return {Kind::TooLarge, cat({"Datei ", name, " ist mit ", std::to_string(size),
                               " Bytes größer als ", std::to_string(limit), " Bytes"})};
}
FileError FileError::io(const std::error_code& error) { return {Kind::Io, io_error_text(error)}; }
// Takes the description as it is and adds no "(os error …)", since there is no system number
// behind it.
FileError FileError::io_text(std::string_view description) {
  return {Kind::Io, std::string(description)};
}

ProfileError ProfileError::invalid_account_id(std::string_view id) {
  return {Kind::InvalidAccountId, cat({"ungültige Kontokennung: ", id})};
}
ProfileError ProfileError::store(StoreError error) {
  // The text is copied before the error is moved into `store_`; after the move it could no longer
  // be relied on. The same order holds in file below.
  ProfileError out{Kind::Store, error.text()};
  out.store_ = std::move(error);
  return out;
}
ProfileError ProfileError::file(FileError error) {
  ProfileError out{Kind::File, error.text()};
  out.file_ = std::move(error);
  return out;
}
ProfileError ProfileError::data_dir(const std::error_code& error) {
  // The std::errc comparison matches a full disk in either standard category. EDQUOT has no
  // std::errc name, so its raw number is compared, which means something only in the system
  // category.
  if (error == std::errc::no_space_on_device ||
      (error.category() == std::system_category() && error.value() == EDQUOT)) {
    // A used-up quota gets the same words as a full disk, but the number stays the real one, so
    // the two can still be told apart.
    return {Kind::DataDir, cat({"Datenordner: ", kDiskFull, " (os error ",
                                std::to_string(error.value()), ")"})};
  }
  // Handled apart from the general case so that the user reads the fixed German text and not the
  // system's own description.
  if (error == std::errc::read_only_file_system) {
    return {Kind::DataDir, cat({"Datenordner: ", kReadOnly, " (os error ",
                                std::to_string(error.value()), ")"})};
  }
  return {Kind::DataDir, cat({"Datenordner: ", io_error_text(error)})};
}
ProfileError ProfileError::data_dir_text(std::string_view description) {
  return {Kind::DataDir, cat({"Datenordner: ", description})};
}
ProfileError ProfileError::other_account(std::string_view id) {
  return {Kind::OtherAccount, cat({"offen ist der Bestand eines anderen Kontos als ", id})};
}
ProfileError ProfileError::deleted(std::string_view id) {
  return {Kind::Deleted, cat({"das Konto ", id, " ist gelöscht"})};
}

std::string io_error_text(const std::error_code& error) {
  // On POSIX systems both categories carry errno values, so the number is worth showing, as in "No
  // such file or directory (os error 2)". In any other category it would not be a system error
  // number, and only the message is used.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return cat({error.message(), " (os error ", std::to_string(error.value()), ")"});
  }
  return error.message();
}

std::string not_a_file_text(std::string_view name, unsigned mode) {
  // The macros test the file type bits, of which exactly one type applies, so their order does not
  // matter. The link case needs a mode from lstat, because stat follows links. Devices and sockets
  // end in the last text, and so would a regular file, so call this only once the entry is known
  // not to be one.
  const char* what = S_ISDIR(mode)    ? " ist ein Ordner, keine Datei"
                     : S_ISLNK(mode)  ? " ist eine Verknüpfung, keine Datei"
                     : S_ISFIFO(mode) ? " ist eine benannte Pipe (FIFO), keine Datei"
                                      : " ist keine gewöhnliche Datei";
  return cat({name, what});
}

std::string entry_in_the_way_text(const std::filesystem::path& entry, unsigned mode,
                                  std::string_view database) {
  // An owned string, because filename() returns a temporary path and a view into it would dangle.
  // For a folder at /p/a.db the text begins "a.db ist ein Ordner, keine Datei. Bitte a.db aus /p
  // an einen anderen Ort verschieben".
  const std::string name = entry.filename().string();
  return cat({not_a_file_text(name, mode), ". Bitte ", name, " aus ", entry.parent_path().string(),
              " an einen anderen Ort verschieben; ", database, " bleibt unverändert"});
}

// These four return copies of the text built with the error; nothing is formatted again.
std::string format_store_error(const StoreError& error) { return error.text(); }
std::string format_file_error(const FileError& error) { return error.text(); }
std::string format_profile_error(const ProfileError& error) { return error.text(); }
std::string store_error_text(const StoreError& error) { return error.text(); }

std::string_view store_error_code(StoreError::Kind kind) {
  // There is no default case, so a compiler that checks enum switches can point out a new kind
  // without a code. The return after the switch serves values outside the enumerators.
  switch (kind) {
    case StoreError::Kind::Sqlite:
    case StoreError::Kind::TooNew:
    case StoreError::Kind::Damaged:
      return "store";
    case StoreError::Kind::Contract:
    case StoreError::Kind::Inconsistent:
    case StoreError::Kind::Hidden:
      return "invalid";
    case StoreError::Kind::LibraryFull:
      return "library_full";
    case StoreError::Kind::Missing:
      return "not_found";
    case StoreError::Kind::Conflict:
      return "conflict";
  }
  return "store";
}

std::string_view file_error_code(FileError::Kind kind) {
  switch (kind) {
    case FileError::Kind::InvalidFileName:
    // A logo that was never set is "invalid", unlike a named file that is gone, which is
    // "not_found".
    case FileError::Kind::NoLogo:
    case FileError::Kind::RangeTooLarge:
    case FileError::Kind::ChunkOutOfOrder:
    case FileError::Kind::NotRegular:
    case FileError::Kind::TooLarge:
      return "invalid";
    case FileError::Kind::Missing:
      return "not_found";
    case FileError::Kind::Io:
      return "store";
  }
  return "store";
}

CommandError store_error_to_command_error(const StoreError& error) {
  return {std::string(store_error_code(error.kind())), error.text()};
}

CommandError file_error_to_command_error(const FileError& error) {
  return {std::string(file_error_code(error.kind())), error.text()};
}

CommandError profile_error_to_command_error(const ProfileError& error, ProfileErrorCodes table) {
  // Both conditions must hold, so under AlwaysStore even a deleted account gives "store". The code
  // of a wrapped error is not consulted: a StoreError of kind Missing is "not_found" by itself but
  // "store" once inside a ProfileError.
  bool invalid = table == ProfileErrorCodes::ByKind &&
                 (error.kind() == ProfileError::Kind::InvalidAccountId ||
                  error.kind() == ProfileError::Kind::Deleted);
  return {invalid ? "invalid" : "store", error.text()};
}

// Built straight from the constants, since no kind exists from which a code could be looked up.
CommandError lock_poisoned_error() { return {"store", std::string(kLockPoisoned)}; }
CommandError no_open_profile_error() { return {"store", std::string(kNoOpenProfile)}; }

}  // namespace velmari::store
