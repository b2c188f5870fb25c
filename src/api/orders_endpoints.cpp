/*
 * Translates HTTP requests on orders, queue and journal into calls on the processor and its
 * results into JSON. Each handler checks the method first, except orderByID, which settles the
 * path's shape before that. The group keeps no state of its own besides the processor reference.
 * Only clearing the queue and reprinting change anything.
 */
#include "api/orders_endpoints.hpp"

#include "api/endpoint_steps.hpp"
#include "common/strings.hpp"
#include "order/processor.hpp"

namespace brivex::api {

/// The optional body of a reprint: which prints to make again (either field may be empty).
using ReprintRequest = order::PrintRef;

void OrdersEndpoints::addRoutes(Routes& routes) {
  routes.quick("/api/order/status", [this](Exchange& ex) { status(ex); });
  routes.quick("/api/order/queue", [this](Exchange& ex) { queue(ex); });
  routes.blocking("/api/orders", [this](Exchange& ex) { orders(ex); });
  routes.blocking("/api/orders/", [this](Exchange& ex) { orderByID(ex); });
  routes.quick("/api/journal", [this](Exchange& ex) { journal(ex); });
}

void OrdersEndpoints::status(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, processor_.GetStatus());
}

void OrdersEndpoints::queue(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "DELETE"})) return;
  if (ex.method() == "GET") {
    jsonResponse(ex.reply, processor_.GetQueue());
    return;
  }
  processor_.ClearQueue();
  jsonSuccess(ex.reply);
}

void OrdersEndpoints::orders(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, processor_.GetOrders());
}

void OrdersEndpoints::journal(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, processor_.GetJournalHealth());
}

void OrdersEndpoints::orderByID(Exchange& ex) {
  std::vector<std::string> pieces =
      split(std::string_view(ex.path).substr(std::string_view("/api/orders/").size()), '/');
  // After the prefix exactly an id and "reprint" must remain: "/api/orders/42/reprint" leaves "42"
  // and "reprint". The size test comes first because the others index into the list. Other shapes
  // are a 404 whatever the method.
  if (pieces.size() != 2 || pieces[0].empty() || pieces[1] != "reprint") {
    jsonError(ex.reply, "Not found", http::status::not_found);
    return;
  }
  if (refuseMethod(ex, {"POST"})) return;
  ReprintRequest request;
  // No body at all means every print of the order.
  if (!trimSpace(ex.request.body()).empty()) {
    auto body = decodeBody<ReprintRequest>(ex);
    // decodeBody has already written the error reply when it fails.
    if (!body) return;
    request = std::move(*body);
  }
  auto queued = processor_.Reprint(pieces[0], request.PrinterID, request.Purpose);
  // This one error code means an unknown order and becomes a 404; other failures go through
  // replyOutcome below.
  if (!queued && queued.error().is(std::errc::no_such_file_or_directory)) {
    jsonError(ex.reply, "Order not found", http::status::not_found);
    return;
  }
  if (!queued) {
    replyOutcome(ex.reply, fail(queued.error()));
    return;
  }
  // Which prints were queued, and which the order still holds for their printer.
  jsonResponse(ex.reply, *queued);
}

}  // namespace brivex::api
