// The orders view: the orders of the last day with the outcome of each print, printing
// an order again, and whether the print journal is being written.
#include "api/endpoint_steps.hpp"
#include "api/server_impl.hpp"
#include "common/strings.hpp"
#include "order/processor.hpp"

namespace brivex::api {

namespace {

/// The optional body of a reprint: which prints to make again.
struct ReprintRequest {
  std::string PrinterID;
  std::string Purpose;
  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
  }
};

}  // namespace

void Server::Impl::handleOrders(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, orderProcessor->GetOrders());
}

void Server::Impl::handleJournal(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, orderProcessor->GetJournalHealth());
}

void Server::Impl::handleOrderByID(Exchange& ex) {
  std::vector<std::string> pieces =
      split(std::string_view(ex.path).substr(std::string_view("/api/orders/").size()), '/');
  if (pieces.size() != 2 || pieces[0].empty() || pieces[1] != "reprint") {
    jsonError(ex.reply, "Not found", http::status::not_found);
    return;
  }
  if (refuseMethod(ex, {"POST"})) return;
  ReprintRequest request;
  // No body at all means every print of the order.
  if (!trimSpace(ex.request.body()).empty()) {
    auto body = decodeBody<ReprintRequest>(ex);
    if (!body) return;
    request = std::move(*body);
  }
  auto queued = orderProcessor->Reprint(pieces[0], request.PrinterID, request.Purpose);
  if (!queued && queued.error().is(std::errc::no_such_file_or_directory)) {
    jsonError(ex.reply, "Order not found", http::status::not_found);
    return;
  }
  replyOutcome(ex.reply, queued);
}

}  // namespace brivex::api
