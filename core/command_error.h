// CommandError: the failure answer of every command body, {code, message}.
//
// `code` is a short lower snake_case word the web user interface branches on ("store",
// "invalid", "not_found", "conflict", "library_full", "secret", ...); `message` is the failing
// layer's display text, shown to the user as it is. Each subsystem converts its own error into
// this shape at the command boundary and nowhere else; the shell writes it as JSON.
#pragma once

#include <string>

namespace velmari {

struct CommandError {
  std::string code;
  std::string message;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace velmari
