#pragma once
// The customer receipt (also the kiosk receipt): one order as a print document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/document.hpp"
#include "order/order.hpp"

namespace brivex::order {

/// The customer receipt of `order` for a printer with `paperWidth` millimetres of
/// paper (0 means 80). Pure but for the machine's local time zone.
std::vector<escpos::PrintData> formatReceiptPrint(const Order& order, std::int64_t paperWidth);

/// Price of one unit of `item` with its options: the base price (replaced by 0 when a
/// "main" option has a price above 0) plus each option's price times its quantity,
/// quantities below 1 counting as 1.
double calculateItemPrice(const OrderItem& item);

/// Rounds half up at the second decimal, then truncates toward zero (2.345 -> 2.35,
/// -2.349 -> -2.34). Values too large to carry cents are returned unchanged.
double roundToTwoDecimals(double val);

/// "%.2f %s": two decimals, a blank, the currency ("EUR" when empty).
std::string formatCurrency(double amount, std::string_view currency);

}  // namespace brivex::order
