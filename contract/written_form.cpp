#include "contract/written_form.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "contract/json.h"
#include "contract/reading.h"
#include "contract/timestamp.h"

namespace velmari::contract::written {
namespace {

using simdjson::dom::element_type;

bool get_string(Element v, std::string_view& s) { return v.get_string().get(s) == simdjson::SUCCESS; }

// An integer element in [min, max]; simdjson gives non-negative numbers below 2^63 as INT64.
bool unsigned_in(Element v, std::uint64_t min, std::uint64_t max) {
  std::uint64_t n = 0;
  if (v.type() == element_type::INT64) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) != simdjson::SUCCESS || i < 0) return false;
    n = static_cast<std::uint64_t>(i);
  } else if (v.type() == element_type::UINT64) {
    if (v.get_uint64().get(n) != simdjson::SUCCESS) return false;
  } else {
    return false;
  }
  return n >= min && n <= max;
}

// The decimal text of an integer element, in `buf`.
std::string_view integer_text(Element v, char (&buf)[24]) {
  auto r = v.type() == element_type::INT64 ? std::to_chars(buf, buf + sizeof buf, std::int64_t(v))
                                           : std::to_chars(buf, buf + sizeof buf, std::uint64_t(v));
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Walks a value and a text together: the text must be, piece by piece, what the canonical
// writer writes for the value.
class Matcher {
 public:
  Matcher(std::string_view text, std::string& scratch) : text_(text), scratch_(scratch) {}

  bool whole(Element v) { return value(v) && at_ == text_.size(); }

 private:
  bool literal(std::string_view piece) {
    if (text_.size() - at_ < piece.size() || text_.compare(at_, piece.size(), piece) != 0)
      return false;
    at_ += piece.size();
    return true;
  }
  bool character(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A string literal. When the text holds the value's bytes between two quotes, the text's
  // literal has no escape (every escape is longer than the character it stands for, and a
  // quote inside a literal is always escaped), so the value needs none either and this is its
  // canonical form; otherwise the canonical escaping is written out and compared.
  bool string(std::string_view s) {
    const std::size_t n = s.size();
    if (text_.size() - at_ >= n + 2 && text_[at_] == '"' && text_[at_ + 1 + n] == '"' &&
        std::memcmp(text_.data() + at_ + 1, s.data(), n) == 0) {
      at_ += n + 2;
      return true;
    }
    scratch_.clear();
    append_json_string(s, scratch_);
    return literal(scratch_);
  }

  bool value(Element v) {
    switch (v.type()) {
      case element_type::NULL_VALUE:
        return literal("null");
      case element_type::BOOL:
        return literal(bool(v) ? "true" : "false");
      case element_type::INT64:
      case element_type::UINT64: {
        char buf[24];
        return literal(integer_text(v, buf));
      }
      case element_type::DOUBLE:
        return literal(format_double(double(v)));
      case element_type::STRING:
        return string(std::string_view(v));
      case element_type::ARRAY: {
        if (!character('[')) return false;
        bool first = true;
        for (Element e : simdjson::dom::array(v)) {
          if (!first && !character(',')) return false;
          first = false;
          if (!value(e)) return false;
        }
        return character(']');
      }
      case element_type::OBJECT: {
        if (!character('{')) return false;
        bool first = true;
        std::string_view previous;
        for (simdjson::dom::key_value_pair field : simdjson::dom::object(v)) {
          if (!first) {
            // Keys in strictly ascending byte order: no repeats, the canonical order.
            if (!(previous < field.key) || !character(',')) return false;
          }
          first = false;
          previous = field.key;
          if (!string(field.key) || !character(':') || !value(field.value)) return false;
        }
        return character('}');
      }
    }
    return false;
  }

  std::string_view text_;
  std::string& scratch_;
  std::size_t at_ = 0;
};

}  // namespace

bool string(Element v) { return v.type() == element_type::STRING; }

bool text_value(std::string_view s, std::optional<std::uint64_t> min,
                std::optional<std::uint64_t> max, const Pattern* pattern) {
  return static_cast<bool>(check_text(s, min, max, pattern));
}

bool text(Element v, std::optional<std::uint64_t> min, std::optional<std::uint64_t> max,
          const Pattern* pattern) {
  std::string_view s;
  return get_string(v, s) && text_value(s, min, max, pattern);
}

// The writer's form exactly: 8-4-4-4-12 lower-case hexadecimal digits, which is what a UUID
// that reads and writes back to the same text is, checked without reading it.
bool uuid(Element v) {
  std::string_view s;
  if (!get_string(v, s) || s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool timestamp(Element v) {
  std::string_view s;
  return get_string(v, s) && is_written_timestamp(s);
}

bool date(Element v) {
  std::string_view s;
  if (!get_string(v, s)) return false;
  auto d = parse_date(s);
  return d && d->to_string() == s;
}

bool boolean(Element v) { return v.type() == element_type::BOOL; }

bool f64(Element v) { return v.type() == element_type::DOUBLE; }

bool f64_in(Element v, std::span<const double> allowed) {
  if (v.type() != element_type::DOUBLE) return false;
  const double d = double(v);
  for (double a : allowed)
    if (d == a) return true;
  return false;
}

bool nonzero_u64(Element v) { return unsigned_in(v, 1, std::numeric_limits<std::uint64_t>::max()); }
bool u64(Element v) { return unsigned_in(v, 0, std::numeric_limits<std::uint64_t>::max()); }
bool i64(Element v) { return v.type() == element_type::INT64; }
bool nonzero_u32(Element v) { return unsigned_in(v, 1, std::numeric_limits<std::uint32_t>::max()); }
bool u32(Element v) { return unsigned_in(v, 0, std::numeric_limits<std::uint32_t>::max()); }

bool enumeration(Element v, std::span<const std::string_view> names) {
  std::string_view s;
  return get_string(v, s) && field(s, names).has_value();
}

std::optional<std::size_t> field(std::string_view key, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  return std::nullopt;
}

bool is_canonical_text(Element v, std::string_view text, std::string& scratch) {
  return Matcher(text, scratch).whole(v);
}

void append_canonical(Element v, std::string& out) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      out += "null";
      return;
    case element_type::BOOL:
      out += bool(v) ? "true" : "false";
      return;
    case element_type::INT64:
    case element_type::UINT64: {
      char buf[24];
      out += integer_text(v, buf);
      return;
    }
    case element_type::DOUBLE:
      out += format_double(double(v));
      return;
    case element_type::STRING:
      append_json_string(std::string_view(v), out);
      return;
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (Element e : simdjson::dom::array(v)) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(e, out);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      // The members in ascending byte order of their keys, by a stable sort (a repeated key
      // keeps its members in text order): small objects by insertion on the stack.
      struct Member {
        std::string_view key;
        Element value;
      };
      constexpr std::size_t kSmall = 16;
      Member small[kSmall];
      std::vector<Member> large;
      std::size_t n = 0;
      for (simdjson::dom::key_value_pair field : simdjson::dom::object(v)) {
        if (n < kSmall) {
          small[n] = {field.key, field.value};
        } else {
          if (n == kSmall) large.assign(small, small + kSmall);
          large.push_back({field.key, field.value});
        }
        ++n;
      }
      Member* fields = n <= kSmall ? small : large.data();
      if (n <= kSmall) {
        for (std::size_t i = 1; i < n; ++i) {
          Member m = fields[i];
          std::size_t j = i;
          for (; j > 0 && m.key < fields[j - 1].key; --j) fields[j] = fields[j - 1];
          fields[j] = m;
        }
      } else {
        std::stable_sort(fields, fields + n,
                         [](const Member& a, const Member& b) { return a.key < b.key; });
      }
      out.push_back('{');
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(',');
        append_json_string(fields[i].key, out);
        out.push_back(':');
        append_canonical(fields[i].value, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace velmari::contract::written
