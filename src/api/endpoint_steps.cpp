/*
 * Holds the shared endpoint steps that need no template: method check, query lookup and outcome
 * replies. A handler must return once a step has answered.
 */
#include "api/endpoint_steps.hpp"

#include <algorithm>

#include "common/strings.hpp"
#include "http/url.hpp"

namespace brivex::api {

bool refuseMethod(http::Exchange& ex, std::initializer_list<std::string_view> allowed) {
  for (auto m : allowed) {
    if (ex.method() == m) return false;
  }
  jsonError(ex.reply, "Method not allowed", http::status::method_not_allowed);
  return true;
}

std::string queryValue(std::string_view rawQuery, std::string_view key) {
  for (const auto& pair : split(rawQuery, '&')) {
    // Empty pairs and pairs containing ";" are skipped, not split further.
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    std::size_t eq = pair.find('=');
    std::string k = pair.substr(0, eq);
    std::string v = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    // Plus signs are replaced before the escapes are decoded, so an escaped plus survives:
    // "a%2Bb+c" becomes "a+b c".
    std::replace(k.begin(), k.end(), '+', ' ');
    std::replace(v.begin(), v.end(), '+', ' ');
    auto dk = http::percentDecode(k);
    auto dv = http::percentDecode(v);
    if (!dk || !dv) continue;
    if (*dk == key) return *dv;
  }
  return {};
}

void internalError(Reply& reply, const Error& e) { jsonError(reply, e.message(), http::status::internal_server_error); }

void replyOutcome(Reply& reply, const Result<void>& outcome) {
  if (!outcome) return internalError(reply, outcome.error());
  jsonSuccess(reply);
}

}  // namespace brivex::api
