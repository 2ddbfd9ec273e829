#include "contract/uuid.h"

#include <vector>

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
      for (std::size_t j = 0; j < offset + i; ++j)
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++chars;
      return Err("invalid character: found `" + char_at(body, i) + "` at " +
                 std::to_string(chars + 1));
    }
  }
  std::string digits;
  if (body.find('-') == std::string_view::npos) {
    if (body.size() != 32) return Err("invalid length: found " + std::to_string(body.size()));
    digits = std::string(body);
  } else {
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    while (true) {
      auto dash = body.find('-', start);
      groups.push_back(body.substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (groups.size() != 5)
      return Err("invalid group count: expected 5, found " + std::to_string(groups.size()));
    static const std::size_t lengths[5] = {8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < 5; ++g) {
      if (groups[g].size() != lengths[g])
        return Err("invalid group length in group " + std::to_string(g) + ": expected " +
                   std::to_string(lengths[g]) + ", found " + std::to_string(groups[g].size()));
      digits += groups[g];
    }
  }
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i)
    u.bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  return u;
}

}  // namespace velmari::contract
