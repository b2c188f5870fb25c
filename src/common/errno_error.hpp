#pragma once
// The error of a failed call on a file or another named thing, in the one form the
// file code reports it: "<op> <subject>: <why>", carrying the call's error code.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

namespace brivex {

/// "<op> <subject>: <text>", carrying `code`; `text` is the code's own message unless
/// given (a system's own wording of the code).
inline Error systemError(std::string_view op, std::string_view subject, std::error_code code,
                         std::string_view text = {}) {
  std::string message(op);
  message.append(" ").append(subject).append(": ");
  if (text.empty()) {
    message.append(code.message());
  } else {
    message.append(text);
  }
  return Error(std::move(message), code);
}

/// "<op> <subject>: <errno's message>", carrying errno (read before anything else).
inline Error errnoError(std::string_view op, std::string_view subject) {
  const std::error_code code(errno, std::generic_category());
  return systemError(op, subject, code);
}

}  // namespace brivex
