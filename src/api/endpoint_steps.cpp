#include "api/endpoint_steps.hpp"

namespace brivex::api {

void internalError(Reply& reply, const Error& e) { jsonError(reply, e.message(), http::status::internal_server_error); }

void replyOutcome(Reply& reply, const Result<void>& outcome) {
  if (!outcome) return internalError(reply, outcome.error());
  jsonSuccess(reply);
}

}  // namespace brivex::api
