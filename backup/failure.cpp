/*
 * Turns a backup failure into the code and message a command answers with: a factory fixes the
 * kind and its German text, code() derives the code from the kind alone, and
 * backup_failure_to_command_error copies both into a CommandError.
 */
#include "backup/failure.h"

namespace velmari::backup {

BackupFailure BackupFailure::wrong_password() {
  return {Kind::WrongPassword, "Passwort passt nicht zur Sicherung"};
}
BackupFailure BackupFailure::password_needed() {
  return {Kind::PasswordNeeded, "Passwort der Sicherung nötig"};
}
BackupFailure BackupFailure::password_too_short() {
  return {Kind::PasswordTooShort,
          "Passwort zu kurz (mindestens " + std::to_string(kMinPasswordChars) + " Zeichen)"};
}
BackupFailure BackupFailure::invalid(std::string_view text) {
  return {Kind::Invalid, "Sicherung unlesbar: " + std::string(text)};
}

std::string_view BackupFailure::code() const {
  // There is no default label, so a compiler that checks switches can report a newly added Kind.
  switch (kind_) {
    case Kind::WrongPassword: return "wrong_password";
    case Kind::PasswordNeeded: return "password_needed";
    case Kind::PasswordTooShort: return "password_too_short";
    case Kind::Invalid: break;
  }
  return "invalid";
}

CommandError backup_failure_to_command_error(const BackupFailure& failure) {
  return {std::string(failure.code()), failure.message()};
}

}  // namespace velmari::backup
