/*
 * Builds the customer receipt as a list of print elements, appended in the order they appear on
 * paper: heading, customer details, items, totals, closing lines. formatReceiptPrint hands each
 * item to appendItem, which prices it with calculateItemPrice, rounds the line total and turns
 * amounts into text with formatCurrency. The grand total is the one the order carries; it is not
 * summed from the item lines. Nothing is shared between calls.
 */
#include "order/receipt_layout.hpp"

#include <charconv>
#include <cmath>

#include "common/strings.hpp"
#include "order/print_elements.hpp"

namespace brivex::order {
namespace {

// A "main" option priced at 0 does not count, so the item keeps its base price.
bool isPriceReplacingMain(const OrderModifier& m) { return m.Type == "main" && m.Price > 0; }

// Used by both calculateItemPrice and appendItem, so a base price left out of the sum is also left
// off the paper. An item without a modifier list has no replacement.
bool hasPriceReplacingMain(const OrderItem& item) {
  if (!item.Modifiers) return false;
  for (const auto& m : *item.Modifiers) {
    if (isPriceReplacingMain(m)) return true;
  }
  return false;
}

// The VAT rate as it was given, with at most two decimals and no trailing zeros:
// 19 -> "19", 7.5 -> "7.5", 2.55 -> "2.55".
std::string formatRate(double rate) {
  std::string text = strprintf("%.2f", rate);
  // Zeros are stripped only behind a decimal point, and the loop stops at the point itself: 100
  // becomes "100.00", then "100.", then "100", keeping its own zeros.
  if (auto dot = text.find('.'); dot != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The caller passes the total for the whole quantity, already rounded; nothing is multiplied here.
escpos::PrintData itemRow(const OrderItem& item, double totalItemPrice, std::int64_t columnWidth,
                          std::string_view currency) {
  escpos::PrintData row;
  row.Type = "row";
  row.Columns.resize(2);
  row.Columns[0].Text = std::to_string(item.Quantity) + "x " + item.Name;
  row.Columns[0].Width = columnWidth;
  row.Columns[0].Bold = true;
  row.Columns[1].Text = formatCurrency(totalItemPrice, currency);
  row.Columns[1].Width = 0;
  row.Columns[1].Bold = true;
  return row;
}

void appendItem(std::vector<escpos::PrintData>& doc, const OrderItem& item, std::int64_t columnWidth,
                std::string_view currency) {
  const double unitPrice = calculateItemPrice(item);
  // Rounding comes after the multiplication, so a fraction of a cent is not multiplied: 2 x 1.125
  // gives 2.25, while rounding the unit first would give 2 x 1.13 = 2.26.
  const double totalItemPrice = roundToTwoDecimals(unitPrice * static_cast<double>(item.Quantity));
  doc.push_back(itemRow(item, totalItemPrice, columnWidth, currency));
  // The base price line appears only when that price is part of the total above it.
  if (!hasPriceReplacingMain(item) && item.Price > 0) {
    doc.push_back(textElement("   " + formatCurrency(item.Price, currency), {{"fontSize", "14px"}}));
  }
  if (!item.Modifiers) return;
  for (const auto& m : *item.Modifiers) {
    std::string text = modifierText(m);
    // Free options get no amount. The amount shown is for one option, while calculateItemPrice
    // multiplies it by the option's quantity.
    if (m.Price > 0) {
      text += ' ';
      text += formatCurrency(m.Price, currency);
    }
    doc.push_back(textElement(std::move(text), {{"fontSize", "14px"}}));
  }
}

}  // namespace

// A base of 8.00 with a "main" option at 10.00 and an extra at 0.50 taken twice gives 0 + 10.00 +
// 1.00 = 11.00. The item's own quantity is left to the caller, and the result is not rounded.
double calculateItemPrice(const OrderItem& item) {
  double itemPrice = hasPriceReplacingMain(item) ? 0 : item.Price;
  double modifierTotal = 0;
  if (item.Modifiers) {
    for (const auto& m : *item.Modifiers) {
      const std::int64_t quantity = m.Quantity < 1 ? 1 : m.Quantity;
      modifierTotal += m.Price * static_cast<double>(quantity);
    }
  }
  return itemPrice + modifierTotal;
}

double roundToTwoDecimals(double val) {
  // The cast below drops the fraction, so the added half is what rounds up: 0.125 becomes 12.5,
  // then 13, then 0.13.
  const double scaled = val * 100 + 0.5;
  // Beyond 2^63 cents a double has no fraction left to round, and the conversion
  // below would be undefined; NaN stays NaN.
  if (!(std::fabs(scaled) < 9.2e18)) return val;
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / 100;
}

std::string formatCurrency(double amount, std::string_view currency) {
  if (currency.empty()) currency = "EUR";
  // Same digits as printf's %.2f (both round the exact binary value), without the
  // cost of a format string on every amount of every receipt.
  char digits[400];
  // The largest double has 309 digits before the point; with sign, point and two decimals it still
  // fits the buffer, so the fallback below is for an unexpected error only.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, amount, std::chars_format::fixed, 2);
  std::string out;
  if (ec == std::errc()) {
    out.reserve(static_cast<std::size_t>(end - digits) + 1 + currency.size());
    out.append(digits, end);
  } else {
    out = strprintf("%.2f", amount);
  }
  out += ' ';
  out += currency;
  return out;
}

std::vector<escpos::PrintData> formatReceiptPrint(const Order& order, std::int64_t paperWidth) {
  const std::int64_t columnWidth = paperWidth == 0 ? 80 : paperWidth;
  const std::string_view currency = order.Restaurant.Currency;
  const std::size_t itemCount = order.Items ? order.Items->size() : 0;

  std::vector<escpos::PrintData> doc;
  // At most 24 elements surround the items, and four per item cover its row, base price and two
  // options. Longer orders merely make the vector grow.
  doc.reserve(26 + itemCount * 4);

  doc.push_back(orderNumberElement(order));
  doc.push_back(textElement(" "));
  doc.push_back(orderTypeElement(order));
  doc.push_back(textElement(order.CreatedAt.formatLocal(), {{"textAlign", "center"}}));
  doc.push_back(separatorElement());

  // Remembers whether a customer line was printed; without it, an order with no details would show
  // two separators in a row.
  bool customer = false;
  if (!order.Name.empty()) {
    doc.push_back(textElement("Name: " + order.Name));
    customer = true;
  }
  if (!order.Address.empty()) {
    doc.push_back(textElement("Address: " + order.Address));
    customer = true;
  }
  if (!order.Phone.empty()) {
    doc.push_back(textElement("Phone: " + order.Phone));
    customer = true;
  }
  if (customer) doc.push_back(separatorElement());

  if (order.Items) {
    for (const auto& item : *order.Items) appendItem(doc, item, columnWidth, currency);
  }
  doc.push_back(separatorElement());

  // The fee is only displayed; it is not added to the total here.
  if (order.DeliveryFee > 0) {
    doc.push_back(
        textElement("Delivery Fee: " + formatCurrency(order.DeliveryFee, currency), {{"textAlign", "right"}}));
  }
  const double rate = order.Restaurant.VAT;
  if (rate > 0) {
    // The total is gross: print the VAT it contains and the net amount before it.
    const double vatTotal = roundToTwoDecimals((order.TotalPrice * rate) / (100 + rate));
    // Subtracting the rounded VAT makes the two printed amounts add up to the total: 10.00 at 19%
    // contains 1.60 VAT, which leaves 8.40.
    const double subTotal = roundToTwoDecimals(order.TotalPrice - vatTotal);
    doc.push_back(textElement("Subtotal: " + formatCurrency(subTotal, currency), {{"textAlign", "right"}}));
    doc.push_back(textElement("VAT (" + formatRate(rate) + "%): " + formatCurrency(vatTotal, currency),
                              {{"textAlign", "right"}}));
  }
  doc.push_back(textElement("TOTAL: " + formatCurrency(order.TotalPrice, currency),
                            {{"textAlign", "right"}, {"fontSize", "20px"}, {"fontWeight", "bold"}}));

  if (!order.Note.empty()) {
    doc.push_back(separatorElement());
    doc.push_back(textElement("Note: " + order.Note));
  }
  doc.push_back(separatorElement());
  doc.push_back(textElement("Thank you!", {{"textAlign", "center"}}));
  doc.push_back(textElement(order.Restaurant.BusinessName, {{"textAlign", "center"}, {"fontWeight", "bold"}}));
  doc.push_back(textElement(order.Restaurant.Address, {{"textAlign", "center"}}));
  if (!order.Restaurant.Phone.empty()) doc.push_back(textElement(order.Restaurant.Phone, {{"textAlign", "center"}}));
  if (!order.Restaurant.Email.empty()) doc.push_back(textElement(order.Restaurant.Email, {{"textAlign", "center"}}));
  if (!order.KioskID.empty()) doc.push_back(textElement("KioskId: " + order.KioskID, {{"textAlign", "center"}}));
  doc.push_back(textElement("ID: " + order.ID, {{"textAlign", "center"}}));
  return doc;
}

}  // namespace brivex::order
