#pragma once
// The two reply operations of every JSON endpoint.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "http/exchange.hpp"

namespace brivex::api {

using http::Reply;

/// 200 with Content-Type application/json and the JSON form of `data` plus a line feed.
template <class T>
void jsonResponse(Reply& reply, const T& data) {
  reply.status = http::status::ok;
  reply.headers.set(http::field::content_type, "application/json");
  std::string body = json::marshal(data);
  body += '\n';
  reply.setBody(std::move(body));
}

/// `status` with Content-Type application/json and {"error":message} plus a line feed.
void jsonError(Reply& reply, std::string_view message, http::status status);

/// {"success":true}.
void jsonSuccess(Reply& reply);

}  // namespace brivex::api
