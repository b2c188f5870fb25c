// Rendering speed of the customer receipt and the staff ticket: the layout of a
// realistic 20-item order plus its rendering to ESC/POS bytes, on one core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "escpos/document.hpp"
#include "order/order.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"

namespace {

using brivex::order::Order;
using brivex::order::OrderItem;
using brivex::order::OrderModifier;

// Every value follows from the item's index, with nothing random, so runs with the same
// `itemCount` render the same order and can be compared. Names repeat after 10 items, prices after
// 7 and quantities after 3.
Order realisticOrder(int itemCount) {
  static const char* names[] = {"Cr\u00e8me Br\u00fbl\u00e9e",
                                "Caf\u00e9 au lait",
                                "Jalape\u00f1o Burger",
                                "Smash Burger Deluxe",
                                "Pommes frites",
                                "Gr\u00fcner Salat mit Ziegenk\u00e4se",
                                "Cola Zero 0,5l",
                                "Cr\u00eape Su\u00e9zette",
                                "Pad Thai",
                                "Fl\u00e4dlesuppe"};
  static const char* options[] = {"Extra K\u00e4se", "Zwiebeln",    "Jalape\u00f1os",
                                  "Gro\u00df",       "Sauce Aioli", "Ohne Eis"};
  Order o;
  o.ID = "65f1c0ffee0123456789abcd";
  o.OrderNum = 1042;
  o.OrderType = "DELIVERY";
  o.TableRoom = "Terrasse 4";
  o.Name = "Ren\u00e9e M\u00fcller";
  o.Address = "K\u00f6nigstra\u00dfe 12, 10115 Berlin";
  o.Phone = "+49 30 123456";
  o.Note = "Bitte klingeln, 2. Stock. Keine N\u00fcsse!";
  o.DeliveryFee = 2.5;
  o.Status = "INPROGRESS";
  o.CreatedAt = *brivex::order::Timestamp::parse("2025-03-07T18:05:09.25+01:00");
  o.KioskID = "kiosk-2";
  o.Restaurant.BusinessName = "Brivex Diner GmbH";
  o.Restaurant.Address = "Marktplatz 2, 10115 Berlin";
  o.Restaurant.Phone = "030 555 0100";
  o.Restaurant.Email = "hallo@brivex-diner.example";
  o.Restaurant.Currency = "EUR";
  o.Restaurant.VAT = 19;
  std::vector<OrderItem> items;
  double total = 0;
  for (int i = 0; i < itemCount; ++i) {
    OrderItem item;
    // For i = 5 this gives quantity 3, the name at index 5, price 9.5 and, from the loop below,
    // one modifier.
    item.Quantity = 1 + i % 3;
    item.Name = names[i % 10];
    item.Price = 4.5 + i % 7;
    std::vector<OrderModifier> mods;
    // Items carry 0 to 3 modifiers in turn. Item 7 gets three, with the options at 1, 2 and 3: the
    // first is a free "extra", the second a "remove" at 1.5 and the third a "main" at 1.5.
    for (int m = 0; m < i % 4; ++m) {
      mods.push_back({"mod-" + std::to_string(m), options[(i + m) % 6], m == 0 ? 0.0 : 1.5, 1 + (m % 2) * 2,
                      m == 1 ? "remove" : (m == 2 ? "main" : "extra")});
    }
    // The modifiers must be in the item before `calculateItemPrice` sees it, and the item may be
    // moved into the list only after its price and quantity were read.
    item.Modifiers = std::move(mods);
    total += brivex::order::calculateItemPrice(item) * static_cast<double>(item.Quantity);
    items.push_back(std::move(item));
  }
  o.Items = std::move(items);
  // The delivery fee is added once, on top of the items; an order without items totals 2.5.
  o.TotalPrice = total + o.DeliveryFee;
  return o;
}

// Times layout and rendering together. The order is built once, outside the loop, so its
// construction is not measured.
void BM_ReceiptRender(benchmark::State& state) {
  const Order order = realisticOrder(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string job = brivex::escpos::FromDataArray(brivex::order::formatReceiptPrint(order, 80));
    bytes = job.size();
    benchmark::DoNotOptimize(job);
  }
  state.SetItemsProcessed(state.iterations());
  // Each iteration renders the same order, so the last job's size stands for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["job_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReceiptRender)->Arg(20)->Arg(100);

// The first half of `BM_ReceiptRender` at 20 items: the document is laid out but not turned into
// bytes.
void BM_ReceiptLayoutOnly(benchmark::State& state) {
  const Order order = realisticOrder(20);
  for (auto _ : state) {
    auto doc = brivex::order::formatReceiptPrint(order, 80);
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiptLayoutOnly);

// The second half: the layout is made once before the loop. Order and width match
// `BM_ReceiptLayoutOnly`, so the two results show how the time of the 20-item render divides.
void BM_ReceiptBytesOnly(benchmark::State& state) {
  const auto doc = brivex::order::formatReceiptPrint(realisticOrder(20), 80);
  for (auto _ : state) {
    std::string job = brivex::escpos::FromDataArray(doc);
    benchmark::DoNotOptimize(job);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiptBytesOnly);

// Uses the same 20-item order as the receipt, so the times and `job_bytes` of both documents can
// be set side by side. The staff layout is given no paper width.
void BM_StaffTicketRender(benchmark::State& state) {
  const Order order = realisticOrder(20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string job = brivex::escpos::FromDataArray(brivex::order::formatStaffPrint(order));
    bytes = job.size();
    benchmark::DoNotOptimize(job);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["job_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StaffTicketRender);

}  // namespace

BENCHMARK_MAIN();
