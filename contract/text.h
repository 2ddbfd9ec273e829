// Text checks of the contract: lengths in Unicode code points and the patterns of constrained
// texts.
//
// Patterns follow ECMAScript RegExp semantics without flags: searched for anywhere in the text,
// "$" only at the very end, \d \w \s as ASCII classes. Two patterns are matched by hand-written
// linear scanners because they are applied to large or arbitrary input: "\S" (ECMAScript's
// WhiteSpace and LineTerminator set) and the Base64 pattern (envelopes of tens of MiB). All
// others go through PCRE2 (UTF mode, dollar-end-only, no UCP), each compiled once per process on
// its first use and shared read-only afterwards; safe for concurrent use.
//
// A matcher failure (invalid UTF-8, a PCRE2 resource limit) is an error, never "no match".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::contract {

// Number of code points of valid UTF-8 text (a character outside the BMP counts 1).
std::size_t code_points(std::string_view utf8);

// ECMAScript WhiteSpace or LineTerminator.
bool is_ecmascript_space(char32_t c);

// Whether the text holds a character that is neither (the pattern "\S"); an error for invalid
// UTF-8.
Result<bool, std::string> has_non_space(std::string_view utf8);

// Whether the text matches "^$|^(?:[0-9a-zA-Z+/]{4})*(?:(?:[0-9a-zA-Z+/]{2}==)|(?:[0-9a-zA-Z+/]{3}=))?$".
bool is_base64(std::string_view text);

// A compiled pattern. Obtain one with pattern(); it lives for the whole process.
class Pattern {
 public:
  virtual ~Pattern() = default;
  // The pattern as written in the contract (single backslashes).
  virtual const std::string& source() const = 0;
  // Whether the pattern is found in the text; an error when the matcher fails.
  virtual Result<bool, std::string> find(std::string_view text) const = 0;
};

// The process-wide matcher for `source`, built on first use ("\S" and the Base64 pattern get the
// linear matchers). A pattern that does not compile is a fault of the compiled-in contract and
// stops the program with a message.
const Pattern& pattern(std::string_view source);

}  // namespace velmari::contract
