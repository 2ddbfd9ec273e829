/*
 * Answers whether a pattern is found in a text, and counts code points. pattern() looks the source
 * up in one mutex-guarded map and picks the matcher by comparing the source string exactly: two
 * sources get scanners that delegate to has_non_space and is_base64, and any other gets a PCRE2
 * object compiled in its constructor. The lock covers lookup and construction only; find() runs
 * without it, on members that stay unchanged after construction.
 */
#include "contract/text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace velmari::contract {
namespace {

// Both the lookup key in pattern() and the text source() returns. Another spelling in the contract
// would go to PCRE2 instead, and a change of meaning here has to be made in is_base64() too.
constexpr std::string_view kBase64Source =
    "^$|^(?:[0-9a-zA-Z+/]{4})*(?:(?:[0-9a-zA-Z+/]{2}==)|(?:[0-9a-zA-Z+/]{3}=))?$";

// Decodes one code point at s[i]; advances i. Returns false for invalid UTF-8.
bool decode(std::string_view s, std::size_t& i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t n;
  char32_t min;
  // Each branch strips the length marker from the lead byte, sets the number of continuation bytes
  // and the smallest code point that needs that length.
  if ((b0 & 0xE0) == 0xC0) { n = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 3; cp = b0 & 0x07; min = 0x10000; }
  else return false;
  for (std::size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. Example: C0 AF gives
  // 0x2F, below min 0x80. i has not moved yet, so a failure leaves it at the lead byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

bool is_b64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

class NonSpacePattern final : public Pattern {
 public:
  const std::string& source() const override { return source_; }
  Result<bool, std::string> find(std::string_view text) const override { return has_non_space(text); }

 private:
  std::string source_ = "\\S";
};

class Base64Pattern final : public Pattern {
 public:
  const std::string& source() const override { return source_; }
  Result<bool, std::string> find(std::string_view text) const override { return is_base64(text); }

 private:
  std::string source_{kBase64Source};
};

class Pcre2Pattern final : public Pattern {
 public:
  explicit Pcre2Pattern(std::string source) : source_(std::move(source)) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed explicitly, so no terminating zero is needed. Without
    // PCRE2_DOLLAR_ENDONLY a "$" would also match before a final newline.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(),
                          PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (code_ == nullptr) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(error, buf, sizeof buf);
      std::fprintf(stderr, "Muster des Vertrags nicht übersetzbar: %s (%s)\n", source_.c_str(),
                   reinterpret_cast<const char*>(buf));
      std::abort();
    }
  }
  ~Pcre2Pattern() override { pcre2_code_free(code_); }
  const std::string& source() const override { return source_; }
  Result<bool, std::string> find(std::string_view text) const override {
    // Only whether there is a match counts, so one pair of offsets serves every pattern (a
    // match with more groups answers 0, still a match); each thread keeps its own block.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!md) return Err(std::string("pattern matcher out of memory"));
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                         md.get(), nullptr);
    if (rc >= 0) return true;
    // Only this code means a clean "no"; other negative codes are matcher failures and must reach
    // the caller as errors.
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    return Err("pattern matcher failed: " + std::string(reinterpret_cast<const char*>(buf)));
  }

 private:
  std::string source_;
  pcre2_code* code_ = nullptr;
};

}  // namespace

std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts once by
  // its lead byte: C3 A9 counts 1.
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_ecmascript_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Result<bool, std::string> has_non_space(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    if (!decode(utf8, i, cp)) return Err(std::string("text is not valid UTF-8"));
    // The scan ends at the first character that is not a space. Empty text and text of spaces
    // alone fall through to false.
    if (!is_ecmascript_space(cp)) return true;
  }
  return false;
}

bool is_base64(std::string_view t) {
  if (t.empty()) return true;
  if (t.size() % 4 != 0) return false;
  // The size is a multiple of 4 and not 0 here, so the subtraction cannot wrap. Padding is allowed
  // only in the last four characters, which are checked separately below.
  std::size_t body = t.size() - 4;
  for (std::size_t i = 0; i < body; ++i)
    if (!is_b64_char(static_cast<unsigned char>(t[i]))) return false;
  auto a = static_cast<unsigned char>(t[body]), b = static_cast<unsigned char>(t[body + 1]),
       c = static_cast<unsigned char>(t[body + 2]), d = static_cast<unsigned char>(t[body + 3]);
  if (!is_b64_char(a) || !is_b64_char(b)) return false;
  // The last group is either four characters, three and "=", or two and "==". "QUI=" passes here
  // and "QQ==" on the next line, while "QQ=A" fails there and "Q===" already failed on its second
  // character.
  if (is_b64_char(c)) return is_b64_char(d) || d == '=';
  return c == '=' && d == '=';
}

const Pattern& pattern(std::string_view source) {
  static std::mutex mutex;
  // std::less<> allows lookup by string_view without building a string. The unique_ptr keeps each
  // Pattern at a fixed address, and entries are not erased, so returned references stay valid.
  static std::map<std::string, std::unique_ptr<Pattern>, std::less<>> patterns;
  // Held through construction as well, so two threads asking for the same new source cannot both
  // build it.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = patterns.find(source);
  if (it != patterns.end()) return *it->second;
  std::unique_ptr<Pattern> p;
  if (source == "\\S") p = std::make_unique<NonSpacePattern>();
  else if (source == kBase64Source) p = std::make_unique<Base64Pattern>();
  else p = std::make_unique<Pcre2Pattern>(std::string(source));
  return *patterns.emplace(std::string(source), std::move(p)).first->second;
}

}  // namespace velmari::contract
