/*
 * Gives errc values their std::error_code category and builds errors that stay linked to their
 * cause. Each wrap puts a context in front of the cause's text and keeps the cause behind a shared
 * pointer, and it is that chain which the code test walks from the outermost layer inwards.
 */
#include "common/error.hpp"

#include <cerrno>

namespace brivex {

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "brivex"; }
  std::string message(int value) const override {
    switch (static_cast<errc>(value)) {
      case errc::printer_not_found:
        return "printer not found";
      case errc::invalid_request:
        return "invalid request";
      case errc::server_closed:
        return "server closed";
      case errc::interrupted:
        return "interrupted";
      case errc::printer_not_ready:
        return "printer not ready";
      case errc::printer_unreachable:
        return "printer unreachable";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& errorCategory() noexcept {
  // Categories compare by address, so all codes must refer to this single object; a second
  // instance would make equal values compare unequal.
  static const Category category;
  return category;
}

std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), errorCategory()}; }

Error::Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

Error Error::wrap(std::string_view context, Error cause) {
  std::string message;
  // The 2 is for the ": " between the parts.
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  // This layer has no code of its own; a lookup through the chain still finds the cause's.
  Error error(std::move(message));
  error.cause_ = std::make_shared<const Error>(std::move(cause));
  return error;
}

Error Error::wrap(std::string_view context, Error cause, std::error_code code) {
  Error error = wrap(context, std::move(cause));
  error.code_ = code;
  return error;
}

Error Error::fromCode(std::error_code code) { return Error(code.message(), code); }

Error Error::fromErrno() { return fromCode(std::error_code(errno, std::generic_category())); }

bool Error::is(std::error_code code) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Layers without a code are skipped. Comparing default conditions as well lets a
    // system-category code match its portable std::errc counterpart.
    if (e->code_ && (e->code_ == code || e->code_.default_error_condition() == code.default_error_condition())) {
      return true;
    }
  }
  return false;
}

}  // namespace brivex
