/*
 * Turns UUID text into 16 bytes and back. parse_uuid strips a wrapper, refuses the first character
 * that is neither hex digit nor hyphen, then collects 32 digits from a plain or a grouped body and
 * pairs them into bytes. Because characters are checked before lengths and groups, a wrong
 * character is the error reported whatever the length, and the later steps meet only hex digits
 * and hyphens.
 */
#include "contract/uuid.h"

#include <algorithm>

namespace velmari::contract {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at `at` (0-based) of `s`, whole even when it is a multi-byte UTF-8 sequence.
std::string char_at(std::string_view s, std::size_t at) {
  // The length comes from the lead byte alone; substr cuts it short if the text ends earlier.
  std::size_t n = 1;
  auto c = static_cast<unsigned char>(s[at]);
  if (c >= 0xF0) n = 4;
  else if (c >= 0xE0) n = 3;
  else if (c >= 0xC0) n = 2;
  return std::string(s.substr(at, n));
}

}  // namespace

std::string Uuid::to_string() const {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

Result<Uuid, std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;  // where body starts inside text, for positions in messages
  // A wrapper is recognised only at its full size. Braces around 32 plain digits stay in the body
  // and fail as an invalid character at position 1.
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
  } else if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") {
    body = body.substr(9);
    offset = 9;
  }
  // Character positions in messages count characters from 1 in the whole text.
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '-' && hex_value(c) < 0) {
      std::size_t chars = 0;
      // Counts from the start of text, wrapper included: a bad first character inside braces has
      // offset 1 and i 0, so it is reported at position 2.
      for (std::size_t j = 0; j < offset + i; ++j)
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++chars;
      return Err("invalid character: found `" + char_at(body, i) + "` at " +
                 std::to_string(chars + 1));
    }
  }
  // The 32 hex digits, without any text of their own: every accepted form is checked in place.
  char digits[32];
  if (body.find('-') == std::string_view::npos) {
    if (body.size() != 32) return Err("invalid length: found " + std::to_string(body.size()));
    std::copy(body.begin(), body.end(), digits);
  } else {
    std::size_t groups = 1;
    for (char c : body) groups += (c == '-');
    if (groups != 5)
      return Err("invalid group count: expected 5, found " + std::to_string(groups));
    static const std::size_t lengths[5] = {8, 4, 4, 4, 12};
    std::size_t start = 0, n = 0;
    for (std::size_t g = 0; g < 5; ++g) {
      // Exactly four hyphens are present here, so the search succeeds for the first four groups
      // and the last one runs to the end.
      std::size_t dash = g < 4 ? body.find('-', start) : body.size();
      std::size_t length = dash - start;
      // Must precede the copy: the five lengths add up to 32, so digits is filled exactly and
      // never overrun.
      if (length != lengths[g])
        return Err("invalid group length in group " + std::to_string(g) + ": expected " +
                   std::to_string(lengths[g]) + ", found " + std::to_string(length));
      std::copy(body.begin() + start, body.begin() + dash, digits + n);
      n += length;
      start = dash + 1;
    }
  }
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i)
    u.bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  return u;
}

}  // namespace velmari::contract
