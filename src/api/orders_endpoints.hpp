#pragma once
// The orders the processor holds: its status and queue, the orders of the last day with
// the outcome of each print, printing an order again, and whether the print journal is
// being written.
#include "api/routes.hpp"

namespace brivex::order {
class Processor;
}

namespace brivex::api {

/// /api/order/status, /api/order/queue, /api/orders, /api/orders/{id}/reprint and
/// /api/journal.
class OrdersEndpoints : public EndpointGroup {
 public:
  /// The processor must outlive the group.
  explicit OrdersEndpoints(order::Processor& processor) : processor_(processor) {}

  void addRoutes(Routes& routes) override;

 private:
  void status(Exchange& ex);
  void queue(Exchange& ex);
  void orders(Exchange& ex);
  void orderByID(Exchange& ex);
  void journal(Exchange& ex);

  order::Processor& processor_;
};

}  // namespace brivex::api
