#pragma once
// The error of a failed call that sets errno (system calls, the C library's file
// functions), in the one form the file code reports it.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

namespace brivex {

/// "<op> <subject>: <errno's message>", carrying errno (read before anything else).
inline Error errnoError(std::string_view op, std::string_view subject) {
  const std::error_code code(errno, std::generic_category());
  std::string message(op);
  message.append(" ").append(subject).append(": ").append(code.message());
  return Error(std::move(message), code);
}

}  // namespace brivex
