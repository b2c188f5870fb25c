#pragma once
// The instant an order was placed, as the platform sends it: RFC 3339 text whose UTC
// offset is kept, so the order is written back exactly as it was read.

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace brivex::order {

/// An instant with the UTC offset it was given in. The default value is the zero
/// instant, 0001-01-01T00:00:00Z, which an order without `createdAt` carries.
class Timestamp {
 public:
  /// Seconds from the Unix epoch to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  Timestamp() = default;

  /// `unixSeconds` and `nanoseconds` (0..999999999) name the instant; `offsetSeconds`
  /// the offset it is shown in (east of UTC positive). Out-of-range nanoseconds are
  /// carried into the seconds.
  static Timestamp fromUnix(std::int64_t unixSeconds, std::int64_t nanoseconds = 0, std::int32_t offsetSeconds = 0);

  /// Reads RFC 3339 date-time text: "2025-03-07T18:05:09Z", "2025-03-07T18:05:09.25+01:00".
  /// Fractions of any length are accepted (kept to the nanosecond).
  static Result<Timestamp> parse(std::string_view text);

  /// RFC 3339 text in the offset it was read with ("Z" for a zero offset), with
  /// fractional seconds only as far as they are not zero.
  std::string format() const;

  /// "YYYY-MM-DD HH:MM:SS" in the machine's local time zone (TZ is honoured), 24-hour clock.
  std::string formatLocal() const;

  std::int64_t unixSeconds() const noexcept { return unixSeconds_; }
  std::int32_t nanoseconds() const noexcept { return nanoseconds_; }
  std::int32_t offsetSeconds() const noexcept { return offsetSeconds_; }
  bool isZero() const noexcept { return unixSeconds_ == kZeroUnixSeconds && nanoseconds_ == 0; }

  /// Same instant and same offset.
  friend bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  std::int64_t unixSeconds_ = kZeroUnixSeconds;
  std::int32_t nanoseconds_ = 0;
  std::int32_t offsetSeconds_ = 0;
};

/// JSON form: RFC 3339 text. Any other JSON kind, or text that is not RFC 3339, is an error.
Result<void> decode(const boost::json::value& v, Timestamp& out);
void encode(json::Writer& w, const Timestamp& t);

}  // namespace brivex::order
