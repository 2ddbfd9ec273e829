// The command error's JSON form, and the JSON text helpers the command interface writes answers
// with.
//
// Invariants: `command_error_to_json` always gives an object with exactly the members "code" and
// "message", in that order; the texts written are valid JSON even when a message carries bytes that
// are not UTF-8 (such bytes become U+FFFD, so a file-system text never breaks the answer).
#pragma once

#include <string>
#include <string_view>

#include "core/command_error.h"

namespace velmari::shell {

using velmari::CommandError;

// {"code":"...","message":"..."}.
std::string command_error_to_json(const CommandError& error);

// The text as a JSON string: quotation mark, backslash and control characters escaped, invalid
// UTF-8 replaced by U+FFFD, everything else written as it is.
std::string json_quote(std::string_view text);

}  // namespace velmari::shell
