/*
 * Checks what the customer receipt and the staff ticket contain, first as lists of elements and
 * then as the bytes and paper lines made from them. Small helpers build the exact JSON text of an
 * expected element, and elements() turns the real document into the same form, so a test compares
 * two lists of strings. Orders start from baseOrder() and change only the fields a test is about.
 * The fixture fixes the time zone, which belongs to the whole process, and puts it back
 * afterwards, because both layouts print local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "escpos/preview.hpp"
#include "order/order.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"

namespace brivex::order {
namespace {

// ---- Expected elements, written as their JSON form ----

std::string quoted(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}
// An empty value or style leaves its key out, as the real JSON does. The style is inserted as it
// stands, so it must already be JSON members.
std::string text(std::string_view value, std::string_view style = "") {
  std::string out = R"({"type":"text")";
  if (!value.empty()) out += R"(,"value":)" + quoted(value);
  if (!style.empty()) out += R"(,"style":{)" + std::string(style) + "}";
  return out + "}";
}
std::string center(std::string_view value) { return text(value, R"("textAlign":"center")"); }
std::string right(std::string_view value) { return text(value, R"("textAlign":"right")"); }
std::string small(std::string_view value) { return text(value, R"("fontSize":"14px")"); }
std::string bold(std::string_view value) { return text(value, R"("fontWeight":"bold")"); }
std::string row(std::string_view left, std::int64_t width, std::string_view price) {
  return R"({"type":"row","columns":[{"text":)" + quoted(left) + R"(,"width":)" + std::to_string(width) +
         R"(,"align":"","bold":true},{"text":)" + quoted(price) + R"(,"width":0,"align":"","bold":true}]})";
}
const std::string kSeparator = center("--------------------------------");
// The comparison is on whole strings, so the style keys must stand in the order in which the real
// elements are written.
std::string number(std::string_view n) {
  return text(n, R"("fontSize":"24px","fontWeight":"bold","invert":true,"textAlign":"center")");
}
std::string orderType(std::string_view t) { return text(t, R"("fontSize":"20px","textAlign":"center")"); }
std::string total(std::string_view t) {
  return text(t, R"("fontSize":"20px","fontWeight":"bold","textAlign":"right")");
}

std::vector<std::string> elements(const std::vector<escpos::PrintData>& doc) {
  std::vector<std::string> out;
  for (const auto& e : doc) out.push_back(json::marshal(e));
  return out;
}

// ---- Orders ----

OrderModifier modifier(std::string name, double price, std::int64_t quantity, std::string type = "") {
  // Braces fix the order of evaluation from left to right, so the ID is built from the name before
  // the name is moved away.
  return OrderModifier{"m-" + name, std::move(name), price, quantity, std::move(type)};
}

// Without modifiers the item gets a present but empty list; an absent list needs a reset()
// afterwards.
OrderItem item(std::int64_t quantity, std::string name, double price, std::vector<OrderModifier> modifiers = {}) {
  OrderItem i;
  i.Quantity = quantity;
  i.Name = std::move(name);
  i.Price = price;
  i.Modifiers = std::move(modifiers);
  return i;
}

// With the fixture's UTC zone, 18:05:09+01:00 prints as 17:05:09. No currency and no VAT rate are
// set, so amounts end in EUR and no VAT lines appear until a test sets them.
Order baseOrder() {
  Order o;
  o.ID = "ord-1";
  o.OrderNum = 1042;
  o.OrderType = "TAKEAWAY";
  o.TotalPrice = 10;
  o.Status = "INPROGRESS";
  o.CreatedAt = *Timestamp::parse("2025-03-07T18:05:09+01:00");
  o.Restaurant.BusinessName = "Brivex Diner";
  o.Restaurant.Address = "Market 2, Berlin";
  o.Items = std::vector<OrderItem>{};
  return o;
}

// Layout tests read times in a fixed zone; each restores the zone it found.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because setenv may change the string getenv points to. hadTz_ is kept
    // apart from it, since a TZ set to nothing is not the same as no TZ.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    hadTz_ = std::getenv("TZ") != nullptr;
    setZone("UTC0");
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void setZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// ---- Customer receipt ----

TEST_F(LayoutTest, ReceiptElementsInOrder) {
  Order o = baseOrder();
  o.TableRoom = "T4";
  o.Name = "Ana";
  o.Address = "Main St 1";
  o.Phone = "+49 30 1234";
  o.DeliveryFee = 2.5;
  // The total comes from the order and is not added up from the items, which make 17.50 here. The
  // tax is taken out of it: 119 / 1.19 = 100.00, leaving 19.00.
  o.TotalPrice = 119;
  o.Note = "Ring twice";
  o.KioskID = "K-7";
  o.Restaurant.Phone = "030 555";
  o.Restaurant.Email = "hi@example.com";
  o.Restaurant.VAT = 19;
  o.Restaurant.Currency = "CHF";
  o.Items = std::vector<OrderItem>{item(2, "Burger", 5), item(1, "Menu", 5, {modifier("Big menu", 7.5, 1, "main")})};

  const std::vector<std::string> expected = {
      number("1042"),
      text(" "),
      orderType("TAKEAWAY - T4"),
      center("2025-03-07 17:05:09"),
      kSeparator,
      text("Name: Ana"),
      text("Address: Main St 1"),
      text("Phone: +49 30 1234"),
      kSeparator,
      row("2x Burger", 58, "10.00 CHF"),
      small("   5.00 CHF"),
      row("1x Menu", 58, "7.50 CHF"),
      small("   + Big menu 7.50 CHF"),
      kSeparator,
      right("Delivery Fee: 2.50 CHF"),
      right("Subtotal: 100.00 CHF"),
      right("VAT (19%): 19.00 CHF"),
      total("TOTAL: 119.00 CHF"),
      kSeparator,
      text("Note: Ring twice"),
      kSeparator,
      center("Thank you!"),
      text("Brivex Diner", R"("fontWeight":"bold","textAlign":"center")"),
      center("Market 2, Berlin"),
      center("030 555"),
      center("hi@example.com"),
      center("KioskId: K-7"),
      center("ID: ord-1"),
  };
  EXPECT_EQ(elements(formatReceiptPrint(o, 58)), expected);
}

TEST_F(LayoutTest, ReceiptItemBlocks) {
  // The row shows the quantity times the unit price with its options. Pizza: 8 + 0.50 + 3 x 1.00 =
  // 11.50, with quantity 0 counted as one. Salad: 2 x (6 + 3 x 0.20) = 13.20, so a removed option
  // still adds its price.
  struct Case {
    const char* name;
    OrderItem item;
    std::vector<std::string> block;
  } cases[] = {
      {"plain item, quantity 2", item(2, "Burger", 5), {row("2x Burger", 80, "10.00 EUR"), small("   5.00 EUR")}},
      {"main option replaces the base price",
       item(1, "Menu", 5, {modifier("Large", 7.5, 1, "main")}),
       {row("1x Menu", 80, "7.50 EUR"), small("   + Large 7.50 EUR")}},
      {"main option of price 0 keeps the base price",
       item(1, "Menu", 5, {modifier("Regular", 0, 1, "main")}),
       {row("1x Menu", 80, "5.00 EUR"), small("   5.00 EUR"), small("   + Regular")}},
      {"quantity 0 counts once, quantity 3 shows and counts three times",
       item(1, "Pizza", 8, {modifier("Olives", 0.5, 0), modifier("Cheese", 1, 3, "extra")}),
       {row("1x Pizza", 80, "11.50 EUR"), small("   8.00 EUR"), small("   + Olives 0.50 EUR"),
        small("   + Cheese - x3 1.00 EUR")}},
      {"remove option: minus, no suffix, its price still counts",
       item(2, "Salad", 6, {modifier("Onion", 0.2, 3, "remove"), modifier("Egg", 0, 1, "remove")}),
       {row("2x Salad", 80, "13.20 EUR"), small("   6.00 EUR"), small("   - Onion 0.20 EUR"), small("   - Egg")}},
      {"no base price line for a free item", item(1, "Water", 0), {row("1x Water", 80, "0.00 EUR")}},
      {"absent option list",
       [] {
         OrderItem i = item(3, "Tea", 1.1);
         i.Modifiers.reset();
         return i;
       }(),
       {row("3x Tea", 80, "3.30 EUR"), small("   1.10 EUR")}},
  };
  for (const auto& c : cases) {
    Order o = baseOrder();
    o.Items = std::vector<OrderItem>{c.item};
    auto doc = elements(formatReceiptPrint(o, 0));
    // Without customer data the items start right after the first separator.
    ASSERT_GT(doc.size(), 5 + c.block.size()) << c.name;
    // Elements 0 to 4 are number, blank, order type, time and separator. The strict size check
    // above keeps the element after the block within range too.
    std::vector<std::string> block(doc.begin() + 5, doc.begin() + 5 + static_cast<std::ptrdiff_t>(c.block.size()));
    EXPECT_EQ(block, c.block) << c.name;
    EXPECT_EQ(doc[5 + c.block.size()], kSeparator) << c.name;
  }
}

TEST_F(LayoutTest, ReceiptVatLinesShowTheVatContainedInTheGrossTotal) {
  // The net amount is total / (1 + rate / 100): 10 / 1.0255 = 9.751, shown as 9.75, which leaves
  // 0.25 of VAT. At a rate of zero or below both lines are dropped. The rate is shown with only
  // the decimals it needs, such as 19 or 7.5.
  struct Case {
    double total, rate;
    std::vector<std::string> lines;  // from the separator after the items to the TOTAL line
  } cases[] = {
      {119, 19, {right("Subtotal: 100.00 EUR"), right("VAT (19%): 19.00 EUR"), total("TOTAL: 119.00 EUR")}},
      {107.5, 7.5, {right("Subtotal: 100.00 EUR"), right("VAT (7.5%): 7.50 EUR"), total("TOTAL: 107.50 EUR")}},
      {108.1, 8.1, {right("Subtotal: 100.00 EUR"), right("VAT (8.1%): 8.10 EUR"), total("TOTAL: 108.10 EUR")}},
      {10, 2.55, {right("Subtotal: 9.75 EUR"), right("VAT (2.55%): 0.25 EUR"), total("TOTAL: 10.00 EUR")}},
      {0, 19, {right("Subtotal: 0.00 EUR"), right("VAT (19%): 0.00 EUR"), total("TOTAL: 0.00 EUR")}},
      {119, 0, {total("TOTAL: 119.00 EUR")}},
      {119, -5, {total("TOTAL: 119.00 EUR")}},
      {12.345, 0, {total("TOTAL: 12.35 EUR")}},
  };
  for (const auto& c : cases) {
    Order o = baseOrder();
    o.TotalPrice = c.total;
    o.Restaurant.VAT = c.rate;
    auto doc = elements(formatReceiptPrint(o, 80));
    // With no customer data and no items, the two separators meet at elements 4 and 5, so the
    // amounts start at 6.
    ASSERT_EQ(doc[5], kSeparator);
    std::vector<std::string> lines(doc.begin() + 6, doc.begin() + 6 + static_cast<std::ptrdiff_t>(c.lines.size()));
    EXPECT_EQ(lines, c.lines) << c.total << " at " << c.rate;
  }
}

TEST_F(LayoutTest, ReceiptOptionalBlocks) {
  Order bare = baseOrder();
  bare.OrderType = "";
  // An empty restaurant still gives a name and an address element, only without a value, while
  // empty phone, email and kiosk lines are left out.
  bare.Restaurant = Restaurant{};
  const std::vector<std::string> expected = {
      number("1042"),
      text(" "),
      orderType(""),
      center("2025-03-07 17:05:09"),
      kSeparator,
      kSeparator,
      total("TOTAL: 10.00 EUR"),
      kSeparator,
      center("Thank you!"),
      text("", R"("fontWeight":"bold","textAlign":"center")"),
      center(""),
      center("ID: ord-1"),
  };
  EXPECT_EQ(elements(formatReceiptPrint(bare, 80)), expected);

  // Absent items print like an empty list.
  Order absent = bare;
  absent.Items.reset();
  EXPECT_EQ(elements(formatReceiptPrint(absent, 80)), expected);

  // One customer field alone still closes the customer block with a separator.
  Order phoneOnly = bare;
  phoneOnly.Phone = "0170";
  auto doc = elements(formatReceiptPrint(phoneOnly, 80));
  ASSERT_GE(doc.size(), 8u);
  EXPECT_EQ(doc[5], text("Phone: 0170"));
  EXPECT_EQ(doc[6], kSeparator);
  EXPECT_EQ(doc[7], kSeparator);

  Order typeOnly = bare;
  typeOnly.OrderType = "DELIVERY";
  EXPECT_EQ(elements(formatReceiptPrint(typeOnly, 80))[2], orderType("DELIVERY"));
}

TEST_F(LayoutTest, ReceiptColumnWidthFollowsThePaper) {
  // Of these only 0 is replaced, by 80; the others, even the negative one, pass through as the
  // width of the first column.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 80}, {58, 58}, {80, 80}, {-3, -3}, {40, 40}};
  for (auto [paper, column] : cases) {
    Order o = baseOrder();
    o.Items = std::vector<OrderItem>{item(1, "Fries", 3)};
    auto doc = formatReceiptPrint(o, paper);
    ASSERT_EQ(doc[5].Type, "row");
    EXPECT_EQ(doc[5].Columns[0].Width, column) << paper;
    EXPECT_EQ(doc[5].Columns[1].Width, 0) << paper;
  }
}

// ---- Staff ticket ----

TEST_F(LayoutTest, StaffTicketElementsInOrder) {
  Order o = baseOrder();
  o.TableRoom = "Room 12";
  // The name and the kiosk ID are set to show that the staff ticket leaves them out, as it does
  // prices.
  o.Name = "Ana";
  o.Note = "Allergy: nuts";
  o.KioskID = "K-7";
  // Cheese shows its count as "x2"; Ice has quantity 3 but, as a removal, gets no count.
  o.Items = std::vector<OrderItem>{
      item(2, "Burger", 9, {modifier("Onion", 0.5, 1, "remove"), modifier("Cheese", 1, 2)}),
      item(1, "Menu", 5, {modifier("Large", 7.5, 1, "main"), modifier("Ice", 0, 3, "remove")}),
  };
  const std::vector<std::string> expected = {
      number("1042"),
      text(" "),
      orderType("TAKEAWAY - Room 12"),
      kSeparator,
      bold("2x Burger"),
      text("   - Onion"),
      text("   + Cheese - x2"),
      bold("1x Menu"),
      text("   + Large"),
      text("   - Ice"),
      kSeparator,
      bold("NOTE: Allergy: nuts"),
      kSeparator,
      center("2025-03-07 17:05:09"),
  };
  EXPECT_EQ(elements(formatStaffPrint(o)), expected);
  EXPECT_EQ(elements(formatStaffPrint(o)), expected);  // the same order prints the same twice
}

TEST_F(LayoutTest, StaffTicketWithoutItemsOrNote) {
  Order o = baseOrder();
  EXPECT_EQ(elements(formatStaffPrint(o)),
            (std::vector<std::string>{number("1042"), text(" "), orderType("TAKEAWAY"), kSeparator, kSeparator,
                                      center("2025-03-07 17:05:09")}));
  o.Note = "Quick";
  o.Items.reset();
  EXPECT_EQ(elements(formatStaffPrint(o)),
            (std::vector<std::string>{number("1042"), text(" "), orderType("TAKEAWAY"), kSeparator, kSeparator,
                                      bold("NOTE: Quick"), kSeparator, center("2025-03-07 17:05:09")}));
}

// ---- Times, amounts ----

TEST_F(LayoutTest, OrderTimeIsPrintedInTheLocalZone) {
  // The zone strings count hours west, so CET-1 is one hour east of UTC. 23:30 UTC in July plus
  // two hours of summer time is 01:30 the next day; 03:00:00.75+01:00 is 02:00 UTC, and five hours
  // earlier falls in the previous year, with the fraction dropped.
  struct Case {
    const char* zone;
    const char* createdAt;
    const char* printed;
  } cases[] = {
      {"UTC0", "2025-03-07T18:05:09+01:00", "2025-03-07 17:05:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-03-07T17:05:09Z", "2025-03-07 18:05:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-07-01T23:30:00Z", "2025-07-02 01:30:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2025-01-01T03:00:00.75+01:00", "2024-12-31 21:00:00"},
  };
  for (const auto& c : cases) {
    setZone(c.zone);
    Order o = baseOrder();
    o.CreatedAt = *Timestamp::parse(c.createdAt);
    EXPECT_EQ(formatReceiptPrint(o, 80)[3].Value, c.printed) << c.zone << " " << c.createdAt;
    EXPECT_EQ(formatStaffPrint(o).back().Value, c.printed) << c.zone << " " << c.createdAt;
  }
  setZone("UTC0");
  EXPECT_EQ(Timestamp{}.formatLocal(), "0001-01-01 00:00:00");
}

TEST(PriceArithmetic, RoundingAndCurrency) {
  // The results fit adding half a cent and cutting towards zero: -2.349 becomes -234.9 + 0.5 =
  // -234.4, then -234, so -2.34. 1e17 times 100 is too large for a 64-bit integer, and such values
  // must come back unchanged.
  const std::pair<double, double> rounding[] = {{2.345, 2.35}, {2.344, 2.34}, {-2.349, -2.34}, {0.005, 0.01},
                                                {19.999, 20},  {0, 0},        {1e17, 1e17},    {-1e300, -1e300}};
  for (auto [in, out] : rounding) EXPECT_DOUBLE_EQ(roundToTwoDecimals(in), out) << in;

  EXPECT_EQ(formatCurrency(7.5, ""), "7.50 EUR");
  EXPECT_EQ(formatCurrency(2.675, "USD"), "2.67 USD");  // the double is just below 2.675
  EXPECT_EQ(formatCurrency(-3, "CHF"), "-3.00 CHF");

  // The negative quantity counts as one (1.25), the removal adds 2 x 2, and the negative price is
  // taken off, which makes 8.25.
  OrderItem i = item(1, "x", 4, {modifier("a", 1.25, -2), modifier("b", 2, 2, "remove"), modifier("c", -1, 1)});
  EXPECT_DOUBLE_EQ(calculateItemPrice(i), 4 + 1.25 + 4 - 1);
  // A main price above zero, even 0.01, replaces the base price of 4, so the sum is 4.26.
  i.Modifiers->push_back(modifier("main", 0.01, 1, "main"));
  EXPECT_DOUBLE_EQ(calculateItemPrice(i), 1.25 + 4 - 1 + 0.01);
}

// ---- Outside text and bad input ----

TEST_F(LayoutTest, NoteCannotOpenTheCashDrawer) {
  // ESC p 0 25 250 (kick the drawer), GS V 0 (cut), ESC @ (reset), inside customer fields.
  auto o = json::unmarshal<Order>(
      R"({"orderNum":7,"name":"Ana\u001b@","note":"Ring twice\u001bp\u0000\u0019\u00fa!\u001dV\u0000",)"
      R"("items":[{"quantity":1,"name":"Tea\u001bp\u0000","price":2}]})");
  ASSERT_TRUE(o) << o.error().message();
  for (const std::string& bytes :
       {escpos::FromDataArray(formatReceiptPrint(*o, 80)), escpos::FromDataArray(formatStaffPrint(*o))}) {
    EXPECT_EQ(bytes.find("\x1Bp"), std::string::npos);
    // The length 3 keeps the command's zero byte, which a plain literal would lose. As find gives
    // the first match, one at the very end rules out an earlier cut.
    EXPECT_EQ(bytes.find(std::string("\x1DV\x00", 3)), bytes.size() - 3);  // only the final cut
    EXPECT_EQ(bytes.find("\x1B@", 2), std::string::npos);                  // only the first reset
    // Only the control bytes go: of ESC p NUL EM ú ! GS V NUL the printable characters remain,
    // with ú printed as u.
    EXPECT_NE(bytes.find("Ring twicepu!V"), std::string::npos);
  }
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: 0xE2, which starts a euro sign, gives 3. A continuation byte
    // in lead position gives 0 and fails, as does a character that runs past the end, the mark of
    // text cut in the middle of one.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST_F(LayoutTest, AbsurdOrdersRenderWithoutHarm) {
  std::string longName;
  for (int i = 0; i < 5000; ++i) longName += "Sm\u00f8rrebr\u00f8d \u20ac ";
  Order o = baseOrder();
  o.TotalPrice = 1e300;
  o.DeliveryFee = 1e18;
  o.Restaurant.VAT = 1e6;
  o.Note = longName;
  std::vector<OrderItem> items;
  for (int i = 0; i < 10000; ++i) {
    // The name is cut by bytes. One repeat of the pattern is 17 bytes, so length 61 ends 10 bytes
    // into the fourth, after the first half of the second "ø", and 65 and 66 end inside the euro
    // sign. Quantities and prices near the ends of their types go through the sums.
    items.push_back(item(
        i % 3 == 0 ? -5 : INT64_MAX, i % 2 ? longName.substr(0, 61 + i % 7) : "x", i % 500 ? 9.99 : -1e300,
        {modifier("m", i % 500 ? -1 : -1e308, INT64_MIN), modifier("n", i % 700 ? 0.5 : 1e308, INT64_MAX, "main")}));
  }
  o.Items = std::move(items);

  for (std::int64_t paper : std::initializer_list<std::int64_t>{0, 58, 80, INT64_MIN}) {
    auto doc = formatReceiptPrint(o, paper);
    std::string bytes = escpos::FromDataArray(doc);
    EXPECT_GT(bytes.size(), 10000u);
    if (paper != 58 && paper != 80) continue;
    for (const auto& e : doc) {
      if (e.Type != "row") continue;
      // Each rendered row keeps whole characters.
      std::string line = escpos::FromDataArray({e});
      ASSERT_TRUE(isValidUtf8(line)) << e.Columns[0].Text.substr(0, 80);
    }
  }
  EXPECT_GT(escpos::FromDataArray(formatStaffPrint(o)).size(), 10000u);
}

// ---- What the paper shows ----

TEST_F(LayoutTest, ReceiptOnFiftyEightMillimetrePaper) {
  Order o = baseOrder();
  o.TotalPrice = 21.4;
  o.Restaurant.VAT = 7;
  o.Name = "Ana";
  o.Items =
      std::vector<OrderItem>{item(2, "Cr\u00e8me Br\u00fbl\u00e9e", 4.5),
                             item(1, "Pizza Margherita extra large family", 12.4, {modifier("Basil", 0, 1, "remove")})};
  const std::string paper = escpos::Preview(escpos::FromDataArray(formatReceiptPrint(o, 58)), 32);
  EXPECT_EQ(paper,
            "BWHI|            1 0 4 2             |\n"
            "    |                                |\n"
            "  H |            TAKEAWAY            |\n"
            "    |      2025-03-07 17:05:09       |\n"
            "    |--------------------------------|\n"
            "    |Name: Ana                       |\n"
            "    |--------------------------------|\n"
            "B   |2x Creme Brulee         9.00 EUR|\n"
            "    |   4.50 EUR                     |\n"
            "B   |1x Pizza Margherita .. 12.40 EUR|\n"
            "    |   12.40 EUR                    |\n"
            "    |   - Basil                      |\n"
            "    |--------------------------------|\n"
            "    |             Subtotal: 20.00 EUR|\n"
            "    |              VAT (7%): 1.40 EUR|\n"
            "B H |                TOTAL: 21.40 EUR|\n"
            "    |--------------------------------|\n"
            "    |           Thank you!           |\n"
            "B   |          Brivex Diner          |\n"
            "    |        Market 2, Berlin        |\n"
            "    |           ID: ord-1            |\n"
            "    |                                |\n"
            "    |                                |\n"
            "    |                                |\n"
            "    |                                |\n"
            "    |                                |\n"
            "~~~~ cut ~~~~\n");
}

// A restaurant that prices in € and names its dishes in its own language: in every
// character mode the receipt's rows end flush with the paper's edge, price last, on 58 mm
// and on 80 mm paper, because the rows count what the printer prints.
TEST_F(LayoutTest, RowsWithEuroPricesAndAccentedNamesStayFlushRight) {
  Order o = baseOrder();
  o.Restaurant.Currency = "\u20ac";
  o.Items =
      std::vector<OrderItem>{item(2, "Sm\u00f8rrebr\u00f8d med r\u00f8dbeder og l\u00f8g", 12.5),
                             item(1, "Cr\u00e8me br\u00fbl\u00e9e", 6.5), item(1, "\u0141\u00f3dzkie pierogi", 9)};
  // Code page 437 and ASCII have no euro sign, so it prints as EUR there; the price grows by two
  // columns, which the left part of the row has to give up.
  struct Mode {
    const char* characters;
    const char* euro;  // as the price's currency prints
  } modes[] = {{"cp858", "\u20ac"}, {"cp1252", "\u20ac"}, {"iso8859-15", "\u20ac"},
               {"auto", "\u20ac"},  {"cp437", "EUR"},     {"ascii", "EUR"}};
  for (const auto& mode : modes) {
    const auto characters = escpos::characterSettingsFrom(mode.characters, "epson");
    ASSERT_TRUE(characters);
    for (std::int64_t paper : {58, 80}) {
      SCOPED_TRACE(std::string(mode.characters) + " " + std::to_string(paper) + " mm");
      const auto columns = static_cast<std::size_t>(escpos::lineWidthForPaper(paper));
      const auto lines = escpos::PreviewLines(escpos::FromDataArray(formatReceiptPrint(o, paper), {*characters, false}),
                                              static_cast<std::int64_t>(columns), escpos::PrinterFamily::Epson);
      int rows = 0;
      for (const auto& line : lines) {
        // Picks the item rows: bold, not double height like the number and the total, and with the
        // "x" of "2x " as second character.
        if (!line.bold || line.doubleHeight || line.glyphs.find("x ") != 1) continue;
        ++rows;
        EXPECT_EQ(line.used, columns) << line.glyphs;
        EXPECT_TRUE(line.glyphs.ends_with(std::string(" ") + mode.euro)) << line.glyphs;
        // A question mark would stand for a letter lost in conversion; "Ł" is in none of the code
        // pages named above.
        EXPECT_EQ(line.glyphs.find('?'), std::string::npos) << line.glyphs;
      }
      // Without this count the checks in the loop would also pass if no line matched.
      EXPECT_EQ(rows, 3);
    }
  }
}

}  // namespace
}  // namespace brivex::order
