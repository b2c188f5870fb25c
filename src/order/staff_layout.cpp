/*
 * Builds the staff ticket in one pass, in paper order: heading, each item in bold followed by its
 * options, the note if there is one, then the creation time in the machine's time zone. An order
 * without items still yields a ticket.
 */
#include "order/staff_layout.hpp"

#include "order/print_elements.hpp"

namespace brivex::order {

std::vector<escpos::PrintData> formatStaffPrint(const Order& order) {
  std::vector<escpos::PrintData> doc;
  // Eight is the number of elements outside the items when a note is present, so the reserved size
  // is enough for the whole ticket.
  std::size_t lines = 8;
  if (order.Items) {
    for (const auto& item : *order.Items) lines += 1 + (item.Modifiers ? item.Modifiers->size() : 0);
  }
  doc.reserve(lines);

  doc.push_back(orderNumberElement(order));
  doc.push_back(textElement(" "));
  doc.push_back(orderTypeElement(order));
  doc.push_back(separatorElement());
  if (order.Items) {
    for (const auto& item : *order.Items) {
      doc.push_back(textElement(std::to_string(item.Quantity) + "x " + item.Name, {{"fontWeight", "bold"}}));
      if (!item.Modifiers) continue;
      for (const auto& m : *item.Modifiers) doc.push_back(textElement(modifierText(m)));
    }
  }
  if (!order.Note.empty()) {
    doc.push_back(separatorElement());
    doc.push_back(textElement("NOTE: " + order.Note, {{"fontWeight", "bold"}}));
  }
  doc.push_back(separatorElement());
  doc.push_back(textElement(order.CreatedAt.formatLocal(), {{"textAlign", "center"}}));
  return doc;
}

}  // namespace brivex::order
