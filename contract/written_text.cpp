#include "contract/written_text.h"

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>

#include "contract/json.h"
#include "contract/reading.h"
#include "contract/timestamp.h"

namespace velmari::contract::written {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes of `w` is a quote, a backslash or a control character: the
// bytes a canonical string literal ends at, escapes, or never holds. Exact for "none"; a byte
// after a true one may be flagged too, which only sends the caller to look byte by byte.
bool may_need_look(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_backslash | below_space) & kHighs) != 0;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool lower_hex(char c, unsigned& v) {
  if (c >= '0' && c <= '9') {
    v = static_cast<unsigned>(c - '0');
    return true;
  }
  if (c >= 'a' && c <= 'f') {
    v = static_cast<unsigned>(c - 'a' + 10);
    return true;
  }
  return false;
}

}  // namespace

bool TextCursor::valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

bool TextCursor::string(std::string_view& s) {
  if (at_ == end_ || *at_ != '"') return false;
  const char* const begin = at_ + 1;
  const char* p = begin;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time; the first byte to look at is found exactly.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  controls = _mm_set1_epi8(0x1f);
    while (end_ - p >= 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)),
          _mm_cmpeq_epi8(_mm_max_epu8(b, controls), controls));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    while (end_ - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (may_need_look(w)) break;
      p += 8;
    }
    const char* const stop = end_ - p >= 8 ? p + 8 : end_;
    if (p == stop) return false;
    for (; p != stop; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        s = std::string_view(begin, static_cast<std::size_t>(p - begin));
        at_ = p + 1;
        return true;
      }
      if (c == '\\') return escaped_string(begin, p, s);
      if (c < 0x20) return false;
    }
  }
}

// The rest of a literal from its first backslash: each escape must be the one the canonical
// writer writes for its character (the short forms for the quote, the backslash and \b \f \n
// \r \t, lower-case \u00XX for the other control characters, nothing else escaped).
bool TextCursor::escaped_string(const char* begin, const char* at, std::string_view& s) {
  scratch_.assign(begin, at);
  const char* p = at;
  while (p != end_) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      s = scratch_;
      at_ = p + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    if (end_ - p < 2) return false;
    char value;
    switch (p[1]) {
      case '"': value = '"'; break;
      case '\\': value = '\\'; break;
      case 'b': value = '\b'; break;
      case 'f': value = '\f'; break;
      case 'n': value = '\n'; break;
      case 'r': value = '\r'; break;
      case 't': value = '\t'; break;
      case 'u': {
        unsigned hi = 0, lo = 0;
        if (end_ - p < 6 || p[2] != '0' || p[3] != '0' || !lower_hex(p[4], hi) ||
            !lower_hex(p[5], lo))
          return false;
        const unsigned code = hi * 16 + lo;
        if (code >= 0x20 || code == '\b' || code == '\f' || code == '\n' || code == '\r' ||
            code == '\t')
          return false;
        scratch_.push_back(static_cast<char>(code));
        p += 6;
        continue;
      }
      default:
        return false;
    }
    scratch_.push_back(value);
    p += 2;
  }
  return false;
}

bool TextCursor::text(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max,
                      const Pattern* pattern) {
  std::string_view s;
  return string(s) && static_cast<bool>(check_text(s, min, max, pattern));
}

// The writer's form: 8-4-4-4-12 lower-case hexadecimal digits between quotes, as for the
// written-form check over a parsed value.
bool TextCursor::uuid() {
  if (end_ - at_ < 38 || at_[0] != '"' || at_[37] != '"') return false;
  const auto* s = reinterpret_cast<const unsigned char*>(at_ + 1);
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = true;
    return t;
  }();
#if defined(__SSE2__)
  // The first 32 bytes sixteen at a time: digits everywhere but the hyphens' places.
  auto in_range = [](__m128i b, char lo, char hi) {
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(b, _mm_set1_epi8(lo)), b),
                         _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(hi)), b));
  };
  auto places = [&](const unsigned char* at, int hyphens) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int digits =
        _mm_movemask_epi8(_mm_or_si128(in_range(b, '0', '9'), in_range(b, 'a', 'f')));
    const int dashes = _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
    return digits == (0xFFFF & ~hyphens) && (dashes & hyphens) == hyphens;
  };
  bool ok = places(s, (1 << 8) | (1 << 13)) && places(s + 16, (1 << 2) | (1 << 7));
  for (int i = 32; i < 36; ++i) ok &= kLowerHex[s[i]];
#else
  bool ok = s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
  for (int i = 0; i < 36; ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) ok &= kLowerHex[s[i]];
#endif
  if (!ok) return false;
  at_ += 38;
  return true;
}

bool TextCursor::timestamp() {
  std::string_view s;
  return string(s) && is_written_timestamp(s);
}

bool TextCursor::date() {
  std::string_view s;
  if (!string(s)) return false;
  auto d = parse_date(s);
  return d && d->to_string() == s;
}

// The JSON number grammar, with a fraction or an exponent (the canonical writer gives every
// double one; a number without is an integer to every reader), read and written back.
bool TextCursor::double_value(double& d) {
  const char* p = at_;
  if (p != end_ && *p == '-') ++p;
  if (p == end_ || !digit(*p)) return false;
  if (*p == '0') {
    ++p;
  } else {
    while (p != end_ && digit(*p)) ++p;
  }
  bool fraction_or_exponent = false;
  if (p != end_ && *p == '.') {
    ++p;
    if (p == end_ || !digit(*p)) return false;
    while (p != end_ && digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !digit(*p)) return false;
    while (p != end_ && digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  if (!fraction_or_exponent) return false;
  // A whole number below 10^15 with the fraction ".0" is its value's canonical text as it
  // stands (the writer gives such a value its digits and ".0"), and reads exactly.
  const std::size_t whole = static_cast<std::size_t>(p - at_) - 2;
  if (whole >= 1 && whole <= 15 && at_[whole] == '.' && at_[whole + 1] == '0' && at_[0] != '-') {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < whole; ++k) n = n * 10 + static_cast<std::uint64_t>(at_[k] - '0');
    d = static_cast<double>(n);
    at_ = p;
    return true;
  }
  auto r = std::from_chars(at_, p, d);
  if (r.ec != std::errc() || r.ptr != p) return false;
  const std::string_view text(at_, static_cast<std::size_t>(p - at_));
  if (format_double(d) != text) return false;
  at_ = p;
  return true;
}

bool TextCursor::f64() {
  double d = 0;
  return double_value(d);
}

bool TextCursor::f64_in(std::span<const double> allowed) {
  double d = 0;
  if (!double_value(d)) return false;
  for (double a : allowed)
    if (d == a) return true;
  return false;
}

// `0` or a digit sequence without a leading zero, within 64 bits, that the number does not go
// on after (as a fraction, an exponent or a further digit): the canonical writer's form of a
// non-negative integer, from `p`, which ends after it.
bool TextCursor::magnitude(const char*& p, std::uint64_t& n) const {
  if (p == end_ || !digit(*p)) return false;
  n = 0;
  if (*p == '0') {
    ++p;
  } else {
    for (; p != end_ && digit(*p); ++p) {
      if (__builtin_mul_overflow(n, std::uint64_t{10}, &n) ||
          __builtin_add_overflow(n, static_cast<std::uint64_t>(*p - '0'), &n))
        return false;
    }
  }
  return p == end_ || !(digit(*p) || *p == '.' || *p == 'e' || *p == 'E');
}

bool TextCursor::unsigned_in(std::uint64_t min, std::uint64_t max) {
  const char* p = at_;
  std::uint64_t n = 0;
  if (!magnitude(p, n) || n < min || n > max) return false;
  at_ = p;
  return true;
}

// A signed integer in 64 bits as the canonical writer writes it: no "-0", no leading zero.
bool TextCursor::i64() {
  const char* p = at_;
  const bool negative = p != end_ && *p == '-';
  if (negative) ++p;
  std::uint64_t n = 0;
  if (!magnitude(p, n) || (negative && n == 0)) return false;
  if (n > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
  at_ = p;
  return true;
}

bool TextCursor::enumeration(std::span<const std::string_view> names) {
  std::size_t index = 0;
  return tag(names, index);
}

bool TextCursor::tag(std::span<const std::string_view> names, std::size_t& index) {
  std::string_view s;
  if (!string(s)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  return false;
}

}  // namespace velmari::contract::written
