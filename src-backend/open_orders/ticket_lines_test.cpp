/*
 * Checks how requested and stored garment lines are numbered, refused and priced. The label and
 * attribute tests work on values built in place, while the validation tests open a TicketsDb
 * because lines are resolved against its catalog. Label numbers follow from the quantity and unit
 * of a line, and a stored row later combines its saved range with its current quantity to tell
 * which labels are still in the store. Faults in requested lines come back as INVALID_INPUT, and
 * faults in stored data as DB_RUNTIME_UNAVAILABLE.
 */
#include "open_orders/ticket_lines.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_writes.hpp"

namespace velmora::open_orders {
namespace {

using testing::TicketsDb;

// Sets just the quantity and unit, which decide the label count. Price and totals keep their
// defaults, so these lines cannot serve to check amounts.
PricedLine priced(const std::string& quantity, ItemUnit unit) {
  PricedLine p;
  p.line.quantity = quantity;
  p.line.unit = unit;
  return p;
}

// Each range starts one after the previous one ends. In the first case 3 pieces take 1 to 3, the
// 1.50 kg line takes the single label 4, and 2 pieces take 5 and 6. Half a piece still takes one
// label, as the second case shows.
TEST(TicketLabels, LinesAreNumberedInOrder) {
  struct Case {
    std::vector<PricedLine> lines;
    std::vector<LabelRange> ranges;
    std::int64_t total;
  } cases[] = {
      {{priced("3.00", ItemUnit::Piece), priced("1.50", ItemUnit::Kg), priced("2.00", ItemUnit::Piece)},
       {{1, 3}, {4, 4}, {5, 6}},
       6},
      {{priced("2.00", ItemUnit::Piece), priced("0.50", ItemUnit::Piece), priced("3.00", ItemUnit::Kg)},
       {{1, 2}, {3, 3}, {4, 4}},
       4},
      {{priced("10000.00", ItemUnit::Piece)}, {{1, 10000}}, 10000},
  };
  for (const auto& c : cases) {
    auto numbered = number_labels(c.lines);
    ASSERT_TRUE(numbered.ok());
    EXPECT_EQ(numbered->ranges, c.ranges);
    EXPECT_EQ(numbered->label_total, c.total);
  }
  // Neither line exceeds the limit alone; their sum of 10001 does, so the limit has to be checked
  // on the total over the lines.
  auto too_many = number_labels({priced("9999.00", ItemUnit::Piece), priced("2.00", ItemUnit::Piece)});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message, "a ticket has at most 10000 garment labels");
}

// A count is at least 1, even for zero, negative or fractional quantities, so that a line never
// goes without a label. A measured line gets 1 whatever its quantity. The huge quantity is cut to
// 4294967295, still far above the ticket limit, so number_labels can refuse it.
TEST(TicketLabels, LabelCountOfAQuantity) {
  EXPECT_EQ(garment_label_count("3.00", false), 3);
  EXPECT_EQ(garment_label_count("2.50", false), 1);
  EXPECT_EQ(garment_label_count("0.00", false), 1);
  EXPECT_EQ(garment_label_count("-2.00", false), 1);
  EXPECT_EQ(garment_label_count("7.00", true), 1);
  EXPECT_EQ(garment_label_count("99999999999.00", false), 4294967295LL);
}

TEST(TicketLabels, InStoreNumbersAreTheLastOfTheRange) {
  PricedTicketLine line;
  line.first_label_number = 5;
  line.last_label_number = 7;
  // With two labels left of 5 to 7, the lowest number is the one that drops out.
  line.label_count = 2;
  EXPECT_EQ(in_store_label_numbers(line), (std::vector<std::int64_t>{6, 7}));
  // A count larger than the range is held to the range: it must not reach back to numbers below 5,
  // which can belong to an earlier line.
  line.label_count = 5;
  EXPECT_EQ(in_store_label_numbers(line), (std::vector<std::int64_t>{5, 6, 7}));
  // A last number one below the first stands for an empty range, which yields no numbers even
  // though label_count is still 5.
  line.last_label_number = 4;
  EXPECT_TRUE(in_store_label_numbers(line).empty());
}

// No list and an empty list are different stored values: the first leaves the column null, the
// second writes an empty JSON array.
TEST(TicketLines, SelectedAttributesKeepNullAndEmptyApart) {
  EXPECT_EQ(*selected_attributes_column_text(std::nullopt), std::nullopt);
  EXPECT_EQ(*selected_attributes_column_text(std::vector<CheckoutSelectedAttributeInput>{}), "[]");
  std::vector<CheckoutSelectedAttributeInput> list{{"color", "azul \"claro\"", "1.50"}};
  // The text is compared whole, so member order, compact spacing and the escaping of inner quotes
  // are all fixed here, and reading it back must give the same list.
  auto text = *selected_attributes_column_text(list);
  EXPECT_EQ(text, R"([{"attribute_key":"color","attribute_value":"azul \"claro\"","price_delta":"1.50"}])");
  EXPECT_EQ(*parse_selected_attributes_json(*text), list);
  EXPECT_TRUE(parse_selected_attributes_json("[]")->empty());
  // A stored attribute is read strictly in its object form; the three-string
  // array form reads as key, value and price delta.
  EXPECT_EQ(*parse_selected_attributes_json(R"( [ ["size","XL","0.50"] ] )"),
            (std::vector<CheckoutSelectedAttributeInput>{{"size", "XL", "0.50"}}));
  // Refused in turn are a non-list, a missing member, a bare number, text that is no JSON, an
  // unknown member, a numeric price delta, a key in the wrong case, a repeated key, arrays of two
  // and four strings, and text cut short.
  for (std::string_view bad : {"{}", R"([{"attribute_key":"a","attribute_value":"b"}])", "[1]", "x",
                               R"([{"attribute_key":"a","attribute_value":"b","price_delta":"0.00","price":"1"}])",
                               R"([{"attribute_key":"a","attribute_value":"b","price_delta":0.5}])",
                               R"([{"Attribute_key":"a","attribute_value":"b","price_delta":"0.00"}])",
                               R"([{"attribute_key":"a","attribute_key":"a","attribute_value":"b","price_delta":"0.00"}])",
                               R"([["a","b"]])", R"([["a","b","0.00","x"]])", R"([{"attribute_key":"a")"}) {
    auto parsed = parse_selected_attributes_json(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  }
}

TEST(TicketLines, StoredLineWithLabels) {
  rows::open_order_items_Row row{};
  row.open_order_item_id = 9;
  row.name = "Camisa";
  row.price = money_literal("3.00");
  row.quantity = "2.00";
  row.tax_rate = "21.00";
  row.line_discount_percentage = "0.00";
  row.unit = "piece";
  // The range 5 to 7 holds three numbers while the quantity is 2.00, as on a line of which one
  // piece has left. The label count must follow the quantity, not the width of the range.
  row.first_label_number = 5;
  row.last_label_number = 7;
  auto line = ticket_line_with_labels(row);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->label_count, 2);
  EXPECT_EQ(line->priced.line.line_total_amount, "6.00");
  EXPECT_EQ(line->priced.line.tax_rate, "21.00");

  // Each case spoils one aspect of the good row. The range 1 to 10001 is one label too wide, and 5
  // to 3 is reversed by two, where a reversal by one would pass as empty. In the last case last
  // minus first does not fit in 64 bits, so the span check must not rely on that plain
  // subtraction.
  struct Fault {
    std::string unit, attributes;
    std::int64_t first, last;
    std::string detail;
  } faults[] = {
      {"box", "", 1, 1, "unit is invalid: box"},
      {"piece", "{", 1, 1, ""},
      {"piece", "", 1, 10001, "label span out of range"},
      {"piece", "", 5, 3, "label span out of range"},
      {"piece", "", -9223372036854775807LL, 9223372036854775807LL, "label span out of range"},
  };
  for (const auto& fault : faults) {
    auto bad = row;
    bad.unit = fault.unit;
    if (!fault.attributes.empty()) bad.selected_attributes = fault.attributes;
    bad.first_label_number = fault.first;
    bad.last_label_number = fault.last;
    auto r = ticket_line_with_labels(bad);
    ASSERT_FALSE(r.ok()) << fault.unit << fault.first;
    EXPECT_EQ(r.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    // The broken JSON case leaves its detail open, so only the error code is fixed for it.
    if (!fault.detail.empty()) {
      EXPECT_EQ(r.error().detail, fault.detail);
    }
  }
}

// Upper case, missing hyphens, braces and the urn prefix are all brought to one lower-case
// hyphenated form, so that two spellings of an id compare equal as text.
TEST(TicketLines, UuidForms) {
  const std::string canonical = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  for (std::string_view given : {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D",
                                 "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
    EXPECT_EQ(canonical_uuid(given), canonical) << given;
  }
  // The fourth text has the 36 characters of a hyphenated id but its hyphens are misplaced, so
  // length alone cannot decide. The last one ends in g, which is no hex digit.
  for (std::string_view bad : {"", "ticket-1", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d4e5f-4a6b-8c7d-9e0f1a2b3c4d0",
                               "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g"}) {
    EXPECT_EQ(canonical_uuid(bad), std::nullopt) << bad;
  }
}

TEST(TicketLines, ValidationRefusesWhatIsNoGarmentLine) {
  TicketsDb t;
  // With no stored lines, as for a new ticket, any open_order_item_id in a request is foreign to
  // the ticket.
  std::vector<rows::open_order_items_Row> none;
  struct Case {
    std::string items, message;
  } cases[] = {
      {"[]", "ticket items are required"},
      {R"([{"name":"Vale","price":"5","quantity":"1","gift_card_number":"X1"}])", "ticket items are garments only"},
      {R"([{"name":"D","price":"5","quantity":"1","adjustment_kind":"fixed_discount"}])", "ticket items are garments only"},
      {R"([{"open_order_item_id":4,"name":"C","price":"5","quantity":"1"}])",
       "open_order_item_id does not belong to the ticket"},
      {R"([{"item_id":999,"name":"C","price":"5","quantity":"1"}])", "item does not exist"},
      {R"([{"name":"C","price":"5","quantity":"0"}])", "quantity must be greater than zero"},
      // Several faults: the first line in order decides, each line through its catalog resolution.
      {R"([{"item_id":999,"name":"C","price":"5","quantity":"1"},
           {"name":"Vale","price":"5","quantity":"1","gift_card_number":"X1"}])",
       "item does not exist"},
      {R"([{"item_id":999,"name":"C","price":"5","quantity":"1"},
           {"open_order_item_id":4,"name":"C","price":"5","quantity":"1"}])",
       "item does not exist"},
      // Pricing comes after every line was resolved against the catalog.
      {R"([{"name":"C","price":"5","quantity":"0"},{"item_id":999,"name":"C","price":"5","quantity":"1"}])",
       "item does not exist"},
      {R"([{"name":"Vale","price":"5","quantity":"1","gift_card_number":"X1"},
           {"item_id":999,"name":"C","price":"5","quantity":"1"}])",
       "ticket items are garments only"},
      {R"([{"name":"C","price":"5","quantity":"0"},{"name":"D","price":"5","quantity":"1","adjustment_kind":"fixed_discount"}])",
       "ticket items are garments only"},
  };
  for (const auto& c : cases) {
    auto items = testing::body<std::vector<CheckoutItemInput>>(c.items);
    auto r = validate_ticket_items(t.centro, "Centro", items, none);
    ASSERT_FALSE(r.ok()) << c.items;
    EXPECT_EQ(r.error().code.code, "INVALID_INPUT");
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The request names no unit, so Kg can only come from the catalog item. The total is 2.5 times
// 15.00, which is 37.50.
TEST(TicketLines, CatalogLinesTakeTheItemsTerms) {
  TicketsDb t;
  auto duvet = t.add_item("Edredón", 1500, "kg");
  auto items = testing::body<std::vector<CheckoutItemInput>>(
      fmt::format(R"([{{"item_id":{},"name":"Edredón","price":"15.00","quantity":"2.5"}}])", duvet));
  auto lines = validate_ticket_items(t.centro, "Centro", items, {});
  ASSERT_TRUE(lines.ok()) << app_error_display(lines.error());
  EXPECT_EQ((*lines)[0].line.unit, ItemUnit::Kg);
  EXPECT_EQ((*lines)[0].line.line_total_amount, "37.50");
}

}  // namespace
}  // namespace velmora::open_orders
