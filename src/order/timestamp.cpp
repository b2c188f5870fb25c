/*
 * Converts between RFC 3339 text and a point in time held as Unix seconds, nanoseconds and the
 * offset it was written with. Parsing checks the text, turns the calendar date into a day count
 * and subtracts the offset; formatting adds the offset back and reverses the day count. The JSON
 * functions at the end go through the same two paths. The calendar arithmetic is done here,
 * without the C library, which is used for local time.
 */
#include "order/timestamp.hpp"

#include <cstdio>
#include <ctime>

#include "common/local_time.hpp"

namespace brivex::order {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given proleptic Gregorian date (any year).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of the year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1 and the year within the era stays 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day zero from 0000-03-01 to 1970-01-01.
  // For 2000-03-01 this is 5 * 146097 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A calendar date and time of day without a zone; month and day count from 1.
struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// The inverse of daysFromCivil, with the time of day split off first. It knows no offset: a caller
// that wants wall-clock time adds the offset beforehand.
Civil civilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Keeps the time of day non-negative before 1970: -1 second becomes day -1 with 86399 seconds,
  // which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365. Without them the last day of a
  // four-year group, day 1460, would already count as year 4 instead of 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  Civil c{};
  // January and February were counted with the previous March-based year, so they get the year
  // back.
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  c.month = m;
  c.day = d;
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  return c;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; parse checks it first.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t count, unsigned& out) {
  // Checking the length here lets callers probe short text without reading past its end. After a
  // failure `out` must not be used.
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

Error parseError(std::string_view text) {
  // Limits how much of the input is quoted, so a huge value cannot bloat the error message.
  constexpr std::size_t kShown = 64;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return Error("parsing time \"" + shown + "\": not an RFC 3339 date-time",
               std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

Timestamp Timestamp::fromUnix(std::int64_t unixSeconds, std::int64_t nanoseconds, std::int32_t offsetSeconds) {
  Timestamp t;
  std::int64_t carry = nanoseconds / 1'000'000'000;
  std::int64_t nanos = nanoseconds % 1'000'000'000;
  // Remainders take the sign of the input, so a negative one borrows a second: 10 s and -1 ns
  // become 9 s and 999999999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --carry;
  }
  t.unixSeconds_ = unixSeconds + carry;
  t.nanoseconds_ = static_cast<std::int32_t>(nanos);
  t.offsetSeconds_ = offsetSeconds;
  return t;
}

Result<Timestamp> Timestamp::parse(std::string_view s) {
  // 2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm)
  unsigned year, month, day, hour, minute, second;
  // The size test must stay ahead of the direct indexing. Twenty characters is the shortest valid
  // form, 19 for date and time plus "Z", which also makes the read at position 19 below valid.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return fail(parseError(s));
  }
  // The month is tested before daysInMonth uses it. A leap second written as 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return fail(parseError(s));
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // Each digit is worth a tenth of the one before: ".25" gives 200000000 + 50000000 ns. After
    // nine digits the scale is 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail(parseError(s));
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    unsigned oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return fail(parseError(s));
    }
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail(parseError(s));
  }
  // Anything after the zone is an error.
  if (pos != s.size()) return fail(parseError(s));

  // The text holds wall-clock time, so the offset is subtracted to reach UTC:
  // 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  const std::int64_t local = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return fromUnix(local - offset, nanos, offset);
}

std::string Timestamp::format() const {
  const Civil c = civilFromSeconds(unixSeconds_ + offsetSeconds_);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // A half second becomes ".500000000" and then ".5". The test for zero guarantees a non-zero
  // digit at which the stripping stops.
  if (nanoseconds_ != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanoseconds_);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // A zero offset is written as "Z", even if it was read as "+00:00".
  if (offsetSeconds_ == 0) {
    out += 'Z';
  } else {
    const int minutes = (offsetSeconds_ < 0 ? -offsetSeconds_ : offsetSeconds_) / 60;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds_ < 0 ? '-' : '+', minutes / 60, minutes % 60);
    out += buf;
  }
  return out;
}

// Uses the machine's time zone rather than the stored offset and leaves out the fraction. If the
// local conversion yields nothing, the time is printed in UTC, without a mark to tell them apart.
std::string Timestamp::formatLocal() const {
  char buf[64];
  if (const auto local = localTime(static_cast<std::time_t>(unixSeconds_))) {
    const std::tm& tm = *local;
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    const Civil c = civilFromSeconds(unixSeconds_);
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
  }
  return buf;
}

// `out` is assigned only after a successful parse, so it keeps its old value on any error.
Result<void> decode(const boost::json::value& v, Timestamp& out) {
  if (!v.is_string()) return fail(json::typeError(v, "time"));
  auto t = Timestamp::parse(std::string_view(v.get_string().data(), v.get_string().size()));
  if (!t) return fail(t.error());
  out = *t;
  return {};
}

void encode(json::Writer& w, const Timestamp& t) { w.string(t.format()); }

}  // namespace brivex::order
