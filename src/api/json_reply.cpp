/*
 * Builds the error and success replies for JSON handlers; each sets status, content type and a
 * body ending in a line feed, but it does not end the handler, which must return itself.
 */
#include "api/json_reply.hpp"

namespace brivex::api {

void jsonError(Reply& reply, std::string_view message, http::status status) {
  json::Writer w;
  w.beginObject();
  w.key("error");
  w.string(message);
  w.endObject();
  std::string body = w.take();
  body += '\n';
  reply.status = status;
  reply.headers.set(http::field::content_type, "application/json");
  reply.setBody(std::move(body));
}

void jsonSuccess(Reply& reply) {
  reply.status = http::status::ok;
  reply.headers.set(http::field::content_type, "application/json");
  reply.setBody("{\"success\":true}\n");
}

}  // namespace brivex::api
