#pragma once
// The staff ticket: items and options without prices, for the kitchen or counter.

#include <vector>

#include "escpos/document.hpp"
#include "order/order.hpp"

namespace brivex::order {

/// The staff ticket of `order`. Independent of the printer; pure but for the
/// machine's local time zone.
std::vector<escpos::PrintData> formatStaffPrint(const Order& order);

}  // namespace brivex::order
