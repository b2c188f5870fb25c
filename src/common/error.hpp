#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace brivex {

/// Conditions that callers branch on. An error's message is for people and may be
/// reworded; its code is what code tests.
enum class errc {
  /// The printer service holds no printer under the id (order printing retries longer).
  printer_not_found = 1,
  /// An outbound request could not be built from its input (the pass-through answers 400).
  invalid_request,
  /// The local HTTP server stopped serving because it was asked to.
  server_closed,
  /// Work was cut short because the process is ending; it is not a failure of the work.
  interrupted,
  /// The printer said, before anything of the job was sent, that it cannot print now
  /// (paper out, cover open, offline, error): nothing reached it.
  printer_not_ready,
  /// No connection to the printer could be made (refused, timed out): nothing reached it.
  printer_unreachable,
};

/// The category of `errc` codes ("brivex").
const std::error_category& errorCategory() noexcept;
std::error_code make_error_code(errc e) noexcept;

/// An error value: a message, an optional error code and the error it wraps.
/// Messages read "context: cause", each layer adding a lower-case prefix; the cause
/// stays attached so a caller can still ask what went wrong underneath (`is`).
class Error {
 public:
  /// An error with its own message and, optionally, a code that identifies it.
  explicit Error(std::string message, std::error_code code = {});

  /// "context: <cause's message>", keeping `cause` attached.
  static Error wrap(std::string_view context, Error cause);
  /// The same, the new layer carrying `code`.
  static Error wrap(std::string_view context, Error cause, std::error_code code);

  /// An error from a system error code: "<code's message>" with the code attached.
  static Error fromCode(std::error_code code);

  /// An error from errno as it is now.
  static Error fromErrno();

  const std::string& message() const noexcept { return message_; }
  std::error_code code() const noexcept { return code_; }
  /// The wrapped error, or null.
  const Error* cause() const noexcept { return cause_.get(); }

  /// True when this error or any error it wraps carries `code`.
  bool is(std::error_code code) const noexcept;
  bool is(std::errc code) const noexcept { return is(std::make_error_code(code)); }
  bool is(errc code) const noexcept { return is(make_error_code(code)); }

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

/// A value or an error. `Result<void>` is success or an error.
template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for returning an error from a function that returns a Result.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace brivex

template <>
struct std::is_error_code_enum<brivex::errc> : std::true_type {};
