// Instants and calendar days as the contract holds them.
//
// A Timestamp is an instant in UTC with nanoseconds whose UTC calendar form lies in the years
// 0000 to 9999: the only instants the written form "YYYY-MM-DDTHH:MM:SS[.f]Z" can express and
// every reader accepts back. parse_timestamp refuses anything outside that range ("input is out
// of range"), so every Timestamp can be written.
//
// Reading is lenient RFC 3339: "T", "t" or a space between date and time; "Z", "z" or "UTC" in
// any case, or an offset ±HH:MM or ±HHMM; a fraction of one or more digits, of which those after
// the ninth are ignored. Writing gives UTC, with a fraction only when the nanoseconds are not 0:
// 3 digits for whole milliseconds, else 6 for whole microseconds, else 9.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::contract {

class Timestamp {
 public:
  // 1970-01-01T00:00:00Z.
  Timestamp() = default;
  // Seconds since 1970-01-01T00:00:00Z and nanoseconds (0 to 999999999); none when the instant
  // lies outside the years 0000 to 9999 or nanos is too large.
  static std::optional<Timestamp> from_unix(std::int64_t seconds, std::uint32_t nanos);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanos() const { return nanos_; }
  // The written form, e.g. "2024-03-01T09:00:00.500Z".
  std::string to_string() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  Timestamp(std::int64_t s, std::uint32_t n) : seconds_(s), nanos_(n) {}
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// The instant, or one of the reader's texts: "input contains invalid characters", "premature end
// of input", "trailing input", "input is out of range", "no possible date and time matching
// input".
Result<Timestamp, std::string> parse_timestamp(std::string_view text);

// Whether `text` is the written form of an instant: parse_timestamp reads it and to_string gives
// it back unchanged. Decided by the form alone, without reading or writing.
bool is_written_timestamp(std::string_view text);

// A calendar day of the proleptic Gregorian calendar, years 0000 to 9999.
struct Date {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
  // "YYYY-MM-DD".
  std::string to_string() const;
};

// Reads exactly "YYYY-MM-DD" naming a day that exists; the texts as for parse_timestamp.
Result<Date, std::string> parse_date(std::string_view text);

// Days from 1970-01-01 to the given civil day (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace velmari::contract
