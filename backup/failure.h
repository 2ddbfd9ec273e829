// BackupFailure: the failure of every backup operation on keys and envelopes, and the command
// error it becomes at the command boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/command_error.h"

namespace velmari::backup {

class BackupFailure {
 public:
  enum class Kind { WrongPassword, PasswordNeeded, PasswordTooShort, Invalid };

  static BackupFailure wrong_password();      // "Passwort passt nicht zur Sicherung"
  static BackupFailure password_needed();     // "Passwort der Sicherung nötig"
  static BackupFailure password_too_short();  // "Passwort zu kurz (mindestens 10 Zeichen)"
  static BackupFailure invalid(std::string_view text);  // "Sicherung unlesbar: {}"

  Kind kind() const { return kind_; }
  std::string_view code() const;
  const std::string& message() const { return message_; }

 private:
  BackupFailure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

inline constexpr std::size_t kMinPasswordChars = 10;

CommandError backup_failure_to_command_error(const BackupFailure& failure);

}  // namespace velmari::backup
