// Every order stream event is decoded, and every order it carries is laid out as a
// receipt and a staff ticket. Whatever the event holds: no crash, every accepted order
// survives the JSON round trip the print queue listing makes, and every ticket is a
// bounded ESC/POS job in which order text never acts as a printer command.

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
    check(json::marshal(*again) == listed, "a queued order survives the JSON round trip");

    // The paper width comes from the printer's settings: any number may be stored.
    for (std::int64_t width : {std::int64_t{0}, std::int64_t{58}, std::int64_t{80}, o.OrderNum}) {
      checkJob(order::formatReceiptPrint(o, width), size);
    }
    checkJob(order::formatStaffPrint(o), size);
  }
  return 0;
}
