#pragma once
// Orders as the platform sends them on the order stream and as the local API lists
// the print queue. Plain values: every holder keeps its own copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "order/timestamp.hpp"

namespace brivex::order {

struct SubCategoryRef {
  std::string ID;
  std::string Name;

  template <class V>
  void describe(V& v) {
    v("_id", ID);
    v("name", Name);
  }
};

/// The catalogue product of an item. Carried, not printed.
struct ProductRef {
  std::string ID;
  std::string Name;
  std::optional<SubCategoryRef> SubCategory;

  template <class V>
  void describe(V& v) {
    v("_id", ID);
    v("name", Name);
    v("subCategory", SubCategory, json::omitEmpty);
  }
};

/// An option chosen for an item. `Type` "main" replaces the item's base price when
/// its price is above 0; "remove" takes an ingredient away; anything else adds.
struct OrderModifier {
  std::string ModifierID;
  std::string Name;
  double Price = 0;
  /// Values below 1 count as 1 in price sums.
  std::int64_t Quantity = 0;
  std::string Type;

  template <class V>
  void describe(V& v) {
    v("modifierId", ModifierID);
    v("name", Name);
    v("price", Price);
    v("quantity", Quantity);
    v("type", Type, json::omitEmpty);
  }
};

struct OrderItem {
  ProductRef Product;
  std::int64_t Quantity = 0;
  /// What the tickets print.
  std::string Name;
  /// One unit, before modifiers.
  double Price = 0;
  double Cost = 0;
  /// Absent (written as null) is kept apart from an empty list.
  std::optional<std::vector<OrderModifier>> Modifiers;

  template <class V>
  void describe(V& v) {
    v("product", Product);
    v("quantity", Quantity);
    v("name", Name);
    v("price", Price);
    v("cost", Cost);
    v("modifiers", Modifiers);
  }
};

struct Restaurant {
  std::string ID;
  std::string BusinessName;
  std::string Name;
  std::string Address;
  std::string City;
  /// Printed after every amount; "EUR" when empty.
  std::string Currency;
  std::string Phone;
  std::string Email;
  /// VAT rate in percent (19 means 19 %); 0 or less prints no VAT lines.
  double VAT = 0;

  template <class V>
  void describe(V& v) {
    v("_id", ID);
    v("businessName", BusinessName);
    v("name", Name);
    v("address", Address);
    v("city", City);
    v("currency", Currency);
    v("phone", Phone);
    v("email", Email);
    v("vat", VAT);
  }
};

struct Order {
  /// The platform's order id: the de-duplication key.
  std::string ID;
  std::int64_t OrderNum = 0;
  std::string OrderType;
  std::string TableRoom;
  /// Gross total, VAT included.
  double TotalPrice = 0;
  double DeliveryFee = 0;
  /// Absent (written as null) is kept apart from an empty list.
  std::optional<std::vector<OrderItem>> Items;
  std::string Note;
  /// Customer name; exactly "KIOSK" for orders placed at a kiosk.
  std::string Name;
  std::string Phone;
  std::string Address;
  std::string Status;
  Timestamp CreatedAt;
  order::Restaurant Restaurant;
  std::string KioskID;

  template <class V>
  void describe(V& v) {
    v("_id", ID);
    v("orderNum", OrderNum);
    v("orderType", OrderType);
    v("tableRoom", TableRoom, json::omitEmpty);
    v("totalPrice", TotalPrice);
    v("deliveryFee", DeliveryFee, json::omitEmpty);
    v("items", Items);
    v("note", Note, json::omitEmpty);
    v("name", Name, json::omitEmpty);
    v("phone", Phone, json::omitEmpty);
    v("address", Address, json::omitEmpty);
    v("status", Status);
    v("createdAt", CreatedAt);
    v("restaurant", Restaurant);
    v("kioskId", KioskID, json::omitEmpty);
  }
};

}  // namespace brivex::order
