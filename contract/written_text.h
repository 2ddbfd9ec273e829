// The pieces the generated written-text checks (is_written_text in contract_written.h) are built
// from: a cursor over a JSON text that takes a piece only where the text is, byte for byte, what
// the canonical writer (write_canonical) writes, and whose value checks are those of the
// written-form checks over parsed values (written_form.h). No value is parsed into a tree: the
// generated code knows each object's members in ascending byte order, which is the order the
// canonical writer writes them in, and takes them one after another.
//
// Every check answers false for anything it does not take, and then the cursor's position is
// unspecified: a caller that tries another reading (a union's next variant) puts it back with
// rewind(). The cursor keeps only its position and the caller's scratch space; one cursor is
// used by one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/text.h"

namespace velmari::contract::written {

class TextCursor {
 public:
  // `scratch` holds a string's value while it is checked when its text has escapes.
  TextCursor(std::string_view text, std::string& scratch)
      : at_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}

  // Whether the whole text is well-formed UTF-8 (the canonical writer writes no other); the
  // string checks below rely on it having been asked first.
  static bool valid_utf8(std::string_view text);

  bool at_end() const { return at_ == end_; }
  const char* position() const { return at_; }
  void rewind(const char* to) { at_ = to; }

  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // A literal piece; the length is known where it is called, so the comparison is a few loads.
  template <std::size_t N>
  [[gnu::always_inline]] bool take(const char (&piece)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - at_) < n || std::memcmp(at_, piece, n) != 0) return false;
    at_ += n;
    return true;
  }
  // The next member of an object opened with take('{'), when its key is `quoted_key` (the key's
  // literal followed by ':'): a comma first unless it is the object's first member (`first`,
  // which the call clears).
  template <std::size_t N>
  [[gnu::always_inline]] bool member(bool& first, const char (&quoted_key)[N]) {
    constexpr std::size_t n = N - 1;
    const char* p = at_;
    if (!first) {
      if (p == end_ || *p != ',') return false;
      ++p;
    }
    if (static_cast<std::size_t>(end_ - p) < n || std::memcmp(p, quoted_key, n) != 0) return false;
    at_ = p + n;
    first = false;
    return true;
  }

  bool null() { return take("null"); }
  bool boolean() { return take("true") || take("false"); }

  // A string literal in the canonical escaping; `s` is its value (in the text, or in the
  // scratch space when the literal has escapes).
  bool string(std::string_view& s);
  bool string() {
    std::string_view s;
    return string(s);
  }
  // The limits and pattern as in check_text.
  bool text(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max,
            const Pattern* pattern);
  bool uuid();
  bool timestamp();
  bool date();
  bool f64();
  bool f64_in(std::span<const double> allowed);
  bool nonzero_u64() { return unsigned_in(1, UINT64_MAX); }
  bool u64() { return unsigned_in(0, UINT64_MAX); }
  bool i64();
  bool nonzero_u32() { return unsigned_in(1, UINT32_MAX); }
  bool u32() { return unsigned_in(0, UINT32_MAX); }
  bool enumeration(std::span<const std::string_view> names);
  // A string whose value is one of `names`; its position in `index`.
  bool tag(std::span<const std::string_view> names, std::size_t& index);

  // An array each of whose elements `each()` takes; an empty one only when `empty_ok`.
  template <class F>
  bool list(bool empty_ok, F&& each) {
    if (!take('[')) return false;
    if (take(']')) return empty_ok;
    do {
      if (!each()) return false;
    } while (take(','));
    return take(']');
  }

 private:
  bool magnitude(const char*& p, std::uint64_t& n) const;
  bool unsigned_in(std::uint64_t min, std::uint64_t max);
  // A number as the canonical writer writes a double, and its value.
  bool double_value(double& d);
  bool escaped_string(const char* begin, const char* at, std::string_view& s);

  const char* at_;
  const char* end_;
  std::string& scratch_;
};

}  // namespace velmari::contract::written
