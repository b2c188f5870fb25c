// Every order stream event is decoded, and every order it carries is laid out as a
// receipt and a staff ticket. Whatever the event holds: no crash, every accepted order
// survives the JSON round trip the print queue listing makes, and every ticket is a
// bounded ESC/POS job in which order text never acts as a printer command.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "fuzz_check.hpp"
#include "order/intake.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"

using namespace brivex;
using brivex::fuzz::check;

namespace {

// Boost.JSON 1.81 reads long digit strings without correct rounding, so an amount
// may come back one unit in the last place away: amounts are compared apart, with
// that much room, and everything else must come back exactly.
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 4e-16 * std::max(std::fabs(a), std::fabs(b)); }

bool sameAmounts(order::Order& a, order::Order& b) {
  bool same = near(a.TotalPrice, b.TotalPrice) && near(a.DeliveryFee, b.DeliveryFee) &&
              near(a.Restaurant.VAT, b.Restaurant.VAT);
  a.TotalPrice = b.TotalPrice = a.DeliveryFee = b.DeliveryFee = a.Restaurant.VAT = b.Restaurant.VAT = 0;
  if (a.Items.has_value() != b.Items.has_value() || (a.Items && a.Items->size() != b.Items->size())) return false;
  for (std::size_t i = 0; a.Items && i < a.Items->size(); ++i) {
    auto& x = (*a.Items)[i];
    auto& y = (*b.Items)[i];
    same = same && near(x.Price, y.Price) && near(x.Cost, y.Cost);
    x.Price = y.Price = x.Cost = y.Cost = 0;
    if (x.Modifiers.has_value() != y.Modifiers.has_value() ||
        (x.Modifiers && x.Modifiers->size() != y.Modifiers->size()))
      return false;
    for (std::size_t j = 0; x.Modifiers && j < x.Modifiers->size(); ++j) {
      same = same && near((*x.Modifiers)[j].Price, (*y.Modifiers)[j].Price);
      (*x.Modifiers)[j].Price = (*y.Modifiers)[j].Price = 0;
    }
  }
  return same;
}

void checkJob(const std::vector<escpos::PrintData>& document, std::size_t inputSize) {
  std::string job = escpos::FromDataArray(document);
  check(fuzz::strayControlAt(job) == std::string_view::npos, "order text never becomes a printer command");
  // Every element of the input costs it at least a few bytes and prints at most a
  // line of paper plus its own text.
  check(job.size() <= 4096 + 32 * inputSize, "a ticket is bounded by the event that carried it");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sse::Event event{"message", std::string(reinterpret_cast<const char*>(data), size)};
  std::vector<order::Order> accepted;
  order::handleSSEEvent(event, [&](order::Order o) { accepted.push_back(std::move(o)); });

  for (const auto& o : accepted) {
    std::string listed = json::marshal(o);
    auto again = json::unmarshal<order::Order>(listed);
    check(again.has_value(), "a queued order lists as JSON that decodes again");
    order::Order first = o;
    check(sameAmounts(first, *again) && json::marshal(first) == json::marshal(*again),
          "a queued order survives the JSON round trip");

    // The paper width comes from the printer's settings: any number may be stored.
    for (std::int64_t width : {std::int64_t{0}, std::int64_t{58}, std::int64_t{80}, o.OrderNum}) {
      checkJob(order::formatReceiptPrint(o, width), size);
    }
    checkJob(order::formatStaffPrint(o), size);
  }
  return 0;
}
