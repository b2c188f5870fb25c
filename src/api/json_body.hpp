#pragma once
// Request and manifest bodies: one JSON value read from the start of the text; what
// follows that value is ignored.
#include <boost/json/value.hpp>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace brivex::api {

/// The first JSON value of `text`. Errors when the text is empty or that value is not
/// valid JSON.
Result<boost::json::value> parseFirstValue(std::string_view text);

/// The first JSON value of `text` decoded into a fresh T (keys matched without regard
/// to letter case, absent or null keys left empty, wrong kinds refused).
template <class T>
Result<T> decodeFirstValue(std::string_view text) {
  auto value = parseFirstValue(text);
  if (!value) return fail(value.error());
  T out{};
  if (auto r = json::decode(*value, out); !r) return fail(r.error());
  return out;
}

}  // namespace brivex::api
