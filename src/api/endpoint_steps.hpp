#pragma once
// The steps the JSON endpoints share: read the request body, run one operation of a
// component, answer with its outcome. One copy, so every endpoint answers a bad body and
// a failed operation alike.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "api/json_body.hpp"
#include "api/json_reply.hpp"
#include "common/error.hpp"
#include "http/exchange.hpp"

namespace brivex::api {

/// The text of the 400 answer to a body that is not the JSON an endpoint takes.
inline constexpr std::string_view kInvalidBody = "Invalid request body";

/// Answers 405 "Method not allowed" unless the method is one of `allowed`; true when answered.
bool refuseMethod(http::Exchange& ex, std::initializer_list<std::string_view> allowed);

/// The value of the first `key` parameter of a raw query string ("+" as space,
/// percent escapes decoded; pairs with malformed escapes skipped); empty when absent.
std::string queryValue(std::string_view rawQuery, std::string_view key);

/// 500 with {"error": the error's text}.
void internalError(Reply& reply, const Error& e);

/// 500 with the error's text when `outcome` failed, {"success":true} when it succeeded.
void replyOutcome(Reply& reply, const Result<void>& outcome);

/// The request body decoded into a fresh T (see `decodeFirstValue`); when it is not a T,
/// answers 400 "Invalid request body" and returns nothing.
template <class T>
std::optional<T> decodeBody(http::Exchange& ex) {
  auto body = decodeFirstValue<T>(ex.request.body());
  if (!body) {
    jsonError(ex.reply, kInvalidBody, http::status::bad_request);
    return std::nullopt;
  }
  return std::move(*body);
}

/// A write that takes a body: decodes it into a T (400 when it is not one), hands it to
/// `apply`, which returns `Result<void>` (500 with its error's text when that failed),
/// then answers {"success":true}.
template <class T, class Apply>
void decodeAndApply(http::Exchange& ex, Apply&& apply) {
  auto body = decodeBody<T>(ex);
  if (!body) return;
  replyOutcome(ex.reply, apply(*body));
}

}  // namespace brivex::api
