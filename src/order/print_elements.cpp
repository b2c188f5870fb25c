/*
 * Turns order fields into styled text elements and plain strings for the print layouts. The
 * separator, order number and order type all go through textElement, which fills in the type,
 * value and style map; modifierText returns only a string, leaving its styling to the caller.
 */
#include "order/print_elements.hpp"

namespace brivex::order {

escpos::PrintData textElement(std::string value, std::initializer_list<StyleEntry> style) {
  escpos::PrintData element;
  element.Type = "text";
  element.Value = std::move(value);
  for (const auto& entry : style) {
    // A null text marks a boolean entry, so the flag is stored instead, as with "invert" on the
    // order number.
    if (entry.text != nullptr) {
      element.Style.emplace(std::piecewise_construct, std::forward_as_tuple(entry.key),
                            std::forward_as_tuple(boost::json::string_view(entry.text)));
    } else {
      element.Style.emplace(std::piecewise_construct, std::forward_as_tuple(entry.key),
                            std::forward_as_tuple(entry.flag));
    }
  }
  return element;
}

escpos::PrintData separatorElement() { return textElement(std::string(32, '-'), {{"textAlign", "center"}}); }

escpos::PrintData orderNumberElement(const Order& order) {
  return textElement(std::to_string(order.OrderNum),
                     {{"textAlign", "center"}, {"fontSize", "24px"}, {"fontWeight", "bold"}, {"invert", true}});
}

escpos::PrintData orderTypeElement(const Order& order) {
  std::string text = order.OrderType;
  // Type "Dine-in" with table "4" gives "Dine-in - 4"; without a table no dash is left dangling.
  if (!order.TableRoom.empty()) {
    text += " - ";
    text += order.TableRoom;
  }
  return textElement(std::move(text), {{"textAlign", "center"}, {"fontSize", "20px"}});
}

std::string modifierText(const OrderModifier& modifier) {
  const bool remove = modifier.Type == "remove";
  std::string text = remove ? "   - " : "   + ";
  text += modifier.Name;
  if (!remove && modifier.Quantity >= 2) {
    text += " - x";
    text += std::to_string(modifier.Quantity);
  }
  return text;
}

}  // namespace brivex::order
