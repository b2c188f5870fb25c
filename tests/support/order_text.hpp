#pragma once
// Passes of printing as one short line each, for tests that compare queues and pending
// passes: "order-1#0", a reprint's filters in brackets, then each completed print.
#include <string>
#include <vector>

#include "order/order_book.hpp"

namespace brivex::test {

/// "<order id>#<pass>[<printer>/<purpose>] <printer>:<purpose>=ok|failed ...".
inline std::vector<std::string> describePasses(const std::vector<order::OrderPass>& passes) {
  std::vector<std::string> out;
  for (const auto& p : passes) {
    std::string s = p.order.ID + "#" + std::to_string(p.number);
    if (!p.printerId.empty() || !p.purpose.empty()) s += "[" + p.printerId + "/" + p.purpose + "]";
    for (const auto& [job, ok] : p.completed) s += " " + job.printerId + ":" + job.purpose + (ok ? "=ok" : "=failed");
    for (const auto& [job, since] : p.held) s += " " + job.printerId + ":" + job.purpose + "=held";
    for (const auto& [job, route] : p.routed) {
      s += " " + job.printerId + ":" + job.purpose + "->" + route.via + (route.duplicate ? "(dup)" : "");
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace brivex::test
