/*
 * Converts between calendar text and seconds since 1970. Reading moves a Cursor over the fields
 * and returns the first failure text; ranges are checked only once the whole form has been read,
 * then days_from_civil yields a day number and Timestamp::from_unix applies the limits. Writing
 * goes back through civil_from_days and Date::to_string. is_written_timestamp is a separate check
 * by fixed positions that has to agree with Timestamp::to_string, so a change to the written form
 * must be made in both.
 */
#include "contract/timestamp.h"

#include <cctype>

namespace velmari::contract {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kShort = "premature end of input";
constexpr const char* kTrailing = "trailing input";
constexpr const char* kRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";

// Earliest and latest seconds the written form can hold: 0000-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z.
const std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * 86400;
const std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * 86400 + 86399;

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, since it indexes the table; callers test the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// Inverse of days_from_civil. It counts from 0000-03-01 in eras of 400 years (146097 days), with
// years starting in March so that the leap day comes last. Example: z = 0 gives era 4, doe 135080,
// yoe 369, doy 306, mp 10, hence day 1, month 1 and, after the final step, year 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down. 0000-01-01
  // gives z = -60 and needs era -1, which keeps doe in 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 would otherwise give 146000 / 365 = 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each five months hold 153 days, so this linear formula finds the month without
  // a table; mp 0 is March and 11 is February.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// v must be below 100, or the first character is no digit.
void put2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A cursor over the text that reads fixed-width digit fields.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  // Reads n digits; the failure text when they are not there.
  const char* digits(unsigned n, unsigned& out) {
    out = 0;
    for (unsigned k = 0; k < n; ++k) {
      // Running out of text and meeting a wrong character are different failures. In both cases
      // the cursor stays where reading stopped.
      if (at_end()) return kShort;
      char c = s[i];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++i;
    }
    return nullptr;
  }
  const char* expect(char c) {
    if (at_end()) return kShort;
    if (s[i] != c) return kInvalid;
    ++i;
    return nullptr;
  }
};

// Leaves the enclosing function with the failure text when the step returns one; a null pointer
// means success. Usable only where the function returns a Result with a string error.
#define TS_TRY(expr)                    \
  do {                                  \
    if (const char* e_ = (expr)) return Err(std::string(e_)); \
  } while (0)

struct DateFields {
  unsigned year, month, day;
};

Result<DateFields, std::string> read_date(Cursor& c) {
  DateFields f{};
  TS_TRY(c.digits(4, f.year));
  TS_TRY(c.expect('-'));
  TS_TRY(c.digits(2, f.month));
  TS_TRY(c.expect('-'));
  TS_TRY(c.digits(2, f.day));
  return f;
}

Result<Unit, std::string> check_date(const DateFields& f) {
  // A field outside its general range is "out of range", while a day missing from that month is
  // "no possible date": 32 April is the former, 31 April the latter. The month test also guards
  // the table index in days_in_month.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return Err(std::string(kRange));
  if (f.day > days_in_month(f.year, f.month)) return Err(std::string(kImpossible));
  return Unit{};
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year. Example: 1970-01-01
  // becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<Timestamp> Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos > 999999999u || seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return Timestamp(seconds, nanos);
}

std::string Timestamp::to_string() const {
  // Rounds down for times before 1970 so that rem stays in 0 to 86399. Example: -1 gives day -1
  // and rem 86399, which is 23:59:59 on 1969-12-31.
  std::int64_t days = seconds_ >= 0 ? seconds_ / 86400 : -((-seconds_ + 86399) / 86400);
  std::int64_t rem = seconds_ - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::string out = Date{static_cast<int>(y), m, d}.to_string();
  out.push_back('T');
  put2(out, static_cast<unsigned>(rem / 3600));
  out.push_back(':');
  put2(out, static_cast<unsigned>(rem / 60 % 60));
  out.push_back(':');
  put2(out, static_cast<unsigned>(rem % 60));
  if (nanos_ != 0) {
    std::string frac = std::to_string(nanos_);
    // Restores the leading zeros before cutting: 5000000 becomes "005000000" and then "005". The
    // millisecond test has to come first, because such values are whole microseconds too.
    frac.insert(0, 9 - frac.size(), '0');
    if (nanos_ % 1000000 == 0) frac.resize(3);
    else if (nanos_ % 1000 == 0) frac.resize(6);
    out.push_back('.');
    out += frac;
  }
  out.push_back('Z');
  return out;
}

std::string Date::to_string() const {
  std::string out;
  unsigned y = static_cast<unsigned>(year);
  out.push_back(static_cast<char>('0' + y / 1000 % 10));
  out.push_back(static_cast<char>('0' + y / 100 % 10));
  put2(out, y % 100);
  out.push_back('-');
  put2(out, month);
  out.push_back('-');
  put2(out, day);
  return out;
}

// "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when it is not 0 and has no
// shorter of these forms, and "Z": exactly what to_string writes; every such text names an
// instant in range when its fields do.
bool is_written_timestamp(std::string_view text) {
  const std::size_t n = text.size();
  // 20 characters without a fraction, or 4, 7 or 10 more for the point and its digits. This also
  // bounds the fixed positions read below, which are not checked again.
  if (n != 20 && n != 24 && n != 27 && n != 30) return false;
  const char* s = text.data();
  auto digits = [s](std::size_t at, std::size_t count, unsigned& out) {
    out = 0;
    for (std::size_t k = at; k < at + count; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[k] - '0');
    }
    return true;
  };
  unsigned year, month, day, hh, mm, ss;
  if (!digits(0, 4, year) || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || s[10] != 'T' || !digits(11, 2, hh) || s[13] != ':' ||
      !digits(14, 2, mm) || s[16] != ':' || !digits(17, 2, ss) || s[n - 1] != 'Z')
    return false;
  if (n > 20) {
    unsigned fraction, last;
    // The last three digits must not all be 0, since to_string would then write a shorter fraction
    // or none: ".500000Z" and ".000Z" are refused.
    if (s[19] != '.' || !digits(20, n - 21, fraction) || !digits(n - 4, 3, last) || last == 0)
      return false;
  }
  if (hh > 23 || mm > 59 || ss > 59) return false;
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

Result<Date, std::string> parse_date(std::string_view text) {
  Cursor c{text};
  auto f = read_date(c);
  if (!f) return Err(f.error());
  if (!c.at_end()) return Err(std::string(kTrailing));
  auto ok = check_date(*f);
  if (!ok) return Err(ok.error());
  return Date{static_cast<int>(f->year), f->month, f->day};
}

Result<Timestamp, std::string> parse_timestamp(std::string_view text) {
  Cursor c{text};
  auto f = read_date(c);
  if (!f) return Err(f.error());
  if (c.at_end()) return Err(std::string(kShort));
  char sep = c.s[c.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return Err(std::string(kInvalid));
  ++c.i;
  unsigned hh, mm, ss;
  TS_TRY(c.digits(2, hh));
  TS_TRY(c.expect(':'));
  TS_TRY(c.digits(2, mm));
  TS_TRY(c.expect(':'));
  TS_TRY(c.digits(2, ss));
  std::uint32_t nanos = 0;
  if (!c.at_end() && c.s[c.i] == '.') {
    ++c.i;
    unsigned n = 0;
    while (!c.at_end() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))) {
      // Digits past the ninth are consumed but not added, which also keeps nanos within 32 bits.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.s[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return Err(std::string(c.at_end() ? kShort : kInvalid));
    // Scales a short fraction to nanoseconds: ".5" has n = 1 and nanos = 5, and eight
    // multiplications give 500000000.
    for (unsigned k = n; k < 9; ++k) nanos *= 10;
  }
  if (c.at_end()) return Err(std::string(kShort));
  std::int64_t offset = 0;
  char z = c.s[c.i];
  if (z == 'Z' || z == 'z') {
    ++c.i;
  } else if (z == 'U' || z == 'u') {
    std::string_view rest = c.s.substr(c.i);
    if (rest.size() < 3) return Err(std::string(kShort));
    auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
    if (lower(rest[1]) != 't' || lower(rest[2]) != 'c') return Err(std::string(kInvalid));
    c.i += 3;
  } else if (z == '+' || z == '-') {
    ++c.i;
    unsigned oh, om;
    TS_TRY(c.digits(2, oh));
    if (!c.at_end() && c.s[c.i] == ':') ++c.i;
    TS_TRY(c.digits(2, om));
    if (oh > 23 || om > 59) return Err(std::string(kRange));
    offset = static_cast<std::int64_t>(oh) * 3600 + om * 60;
    if (z == '-') offset = -offset;
  } else {
    return Err(std::string(kInvalid));
  }
  // Form is judged before values, so a text with both trailing characters and an impossible date
  // reports the trailing input.
  if (!c.at_end()) return Err(std::string(kTrailing));
  if (hh > 23 || mm > 59 || ss > 59) return Err(std::string(kRange));
  auto ok = check_date(*f);
  if (!ok) return Err(ok.error());
  std::int64_t local = days_from_civil(f->year, f->month, f->day) * 86400 + hh * 3600 + mm * 60 + ss;
  // The offset is subtracted to reach UTC: 2024-03-01T00:30:00+01:00 becomes 2024-02-29T23:30:00Z.
  // This can leave the allowed years even when the written date lies within them, as with
  // 0000-01-01T00:00:00+01:00.
  auto ts = Timestamp::from_unix(local - offset, nanos);
  if (!ts) return Err(std::string(kRange));
  return *ts;
}

}  // namespace velmari::contract
