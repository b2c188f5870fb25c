#pragma once
// Building blocks shared by the receipt and the staff ticket.

#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "escpos/document.hpp"
#include "order/order.hpp"

namespace brivex::order {

/// One style key with a text or boolean value, as the layouts use them.
struct StyleEntry {
  const char* key;
  const char* text = nullptr;
  bool flag = false;
  StyleEntry(const char* k, const char* value) : key(k), text(value) {}
  StyleEntry(const char* k, bool value) : key(k), flag(value) {}
};

/// A "text" element with `value` and the given style keys (none: no style).
escpos::PrintData textElement(std::string value, std::initializer_list<StyleEntry> style = {});

/// The 32-hyphen separator line, centred.
escpos::PrintData separatorElement();

/// The order number, centred, large, bold, white on black.
escpos::PrintData orderNumberElement(const Order& order);

/// The order type, with " - " and the table or room when there is one, centred, tall.
escpos::PrintData orderTypeElement(const Order& order);

/// "   + Cheese", "   - Onion", "   + Cheese - x2": a "remove" option with a minus
/// sign, any other with a plus; the quantity shows from 2 on, never for "remove".
std::string modifierText(const OrderModifier& modifier);

}  // namespace brivex::order
