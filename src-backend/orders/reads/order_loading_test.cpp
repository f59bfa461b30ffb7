/*
 * Checks the line, tax and refund loaders against a test database, and the calculation of
 * remaining items on lines built in memory. The fixture writes rows with plain SQL, so tests can
 * store values that the decoder must refuse. Orders have to be added before their lines and tax
 * rows, as each test does.
 */
#include "orders/reads/order_loading.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/error_catalogue.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct OrderLoading : ::testing::Test {
  testing::OrdersDb db;

  // The extra columns and values are pasted into the statement as they are, so each must begin
  // with a comma and both must name the same number of fields. The price of 500 is in cents and
  // reads back as "5.00".
  void line(std::int64_t id, std::int64_t order_id, const std::string& quantity, const std::string& extra_columns = "",
            const std::string& extra_values = "", const std::string& created_at = "2024-05-01 10:00:00") {
    db.exec(fmt::format("INSERT INTO order_items (order_item_id, tax_id, store_type, location_name, order_id, name, "
                        "price, quantity, tax_rate, created_at{}) VALUES ({}, 'B1', 'laundry', 'Centro', {}, "
                        "'Camisa', 500, {}, 21, '{}'{})",
                        extra_columns, id, order_id, quantity, created_at, extra_values));
  }
  // Base and tax are the same for each row whatever the rate, since the tests look at the order of
  // rates and at how the base is formatted.
  void tax(std::int64_t order_id, const std::string& rate) {
    db.exec(fmt::format("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, "
                        "taxable_base, tax_amount) VALUES ('B1', 'laundry', 'Centro', {}, {}, 100, 21)",
                        order_id, rate));
  }
};

TEST_F(OrderLoading, LinesComeInWrittenOrderAndDecode) {
  db.add({.order_id = 1});
  line(9, 1, "1", "", "", "2024-05-01 10:00:01");
  line(8, 1, "2", ", selected_attributes, adjustment_kind, unit",
       ", '[{\"attribute_key\":\"color\",\"attribute_value\":\"rojo\",\"price_delta\":\"0.00\"}]', 'gift_card', 'kg'");
  line(7, 1, "3");
  auto lines = load_order_items(*db.crud, "Centro", 1);
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].order_item_id, 7);
  EXPECT_EQ((*lines)[1].order_item_id, 8);
  EXPECT_EQ((*lines)[2].order_item_id, 9);
  EXPECT_EQ((*lines)[1].unit, ItemUnit::Kg);
  EXPECT_EQ((*lines)[1].adjustment_kind, AdjustmentKind::GiftCard);
  ASSERT_TRUE((*lines)[1].selected_attributes);
  EXPECT_EQ((*lines)[1].selected_attributes->size(), 1u);
  EXPECT_EQ((*lines)[0].quantity, "3.00");
  EXPECT_EQ((*lines)[0].price, "5.00");
}

TEST_F(OrderLoading, UnreadableOrMissingLines) {
  db.add({.order_id = 1});
  db.add({.order_id = 2});
  db.add({.order_id = 3});
  line(1, 2, "1", ", unit", ", 'box'");
  // The text after the closing bracket makes the attributes unreadable even though the array
  // itself is valid.
  line(2, 3, "1", ", selected_attributes", ", '[] x'");
  struct Case {
    std::int64_t order_id;
    std::string_view detail;
  } cases[] = {
      {1, "order items are required"},
      {2, "unit is invalid: box"},
      {99, "order does not exist"},
  };
  for (const auto& c : cases) {
    auto got = load_order_items(*db.crud, "Centro", c.order_id);
    ASSERT_FALSE(got.ok()) << c.detail;
    EXPECT_EQ(got.error().code, errc::DB_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(app_error_display(got.error()), c.detail);
  }
  // Only the code is compared here, because the detail text comes from the JSON decoder.
  auto json = load_order_items(*db.crud, "Centro", 3);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().code, errc::DB_RUNTIME_UNAVAILABLE);
}

TEST_F(OrderLoading, TaxLinesHighestRateFirst) {
  db.add({.order_id = 1});
  db.add({.order_id = 2});
  // The rates go in unsorted, and 4 would lead if they were compared as text.
  tax(1, "10");
  tax(1, "21");
  tax(1, "4");
  auto lines = load_order_tax_breakdown(*db.crud, "Centro", 1);
  ASSERT_TRUE(lines.ok()) << lines.error();
  std::vector<std::string> rates;
  for (const auto& l : *lines) rates.push_back(l.tax_rate);
  EXPECT_EQ(rates, (std::vector<std::string>{"21.00", "10.00", "4.00"}));
  EXPECT_EQ(lines->front().taxable_base, "1.00");
  auto none = load_order_tax_breakdown(*db.crud, "Centro", 2);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(app_error_display(none.error()), "order tax_breakdown is required");
}

TEST_F(OrderLoading, RefundedQuantitiesPerLine) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 3, .type = "refund", .number = "T-R5-0000002", .source = "1"});
  db.add({.order_id = 4});
  line(7, 1, "3");
  line(10, 2, "-1", ", source_order_item_id", ", 7");
  line(11, 3, "-0.5", ", source_order_item_id", ", 7");
  auto refunded = load_refunded_items(*db.crud, "Centro", 1);
  ASSERT_TRUE(refunded.ok()) << refunded.error();
  EXPECT_EQ(*refunded, (std::map<std::int64_t, std::int64_t>{{7, -150}}));
  auto none = load_refunded_items(*db.crud, "Centro", 4);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(RemainingOrderItems, RefundsTakeQuantityOff) {
  // Each line gets the same amounts whatever its quantity, so a total other than 30.00 shows that
  // the line was priced again.
  auto line = [](std::int64_t id, std::string quantity, std::optional<AdjustmentKind> kind = std::nullopt) {
    OrderLine l;
    l.order_item_id = id;
    l.name = "Camisa";
    l.price = "10.00";
    l.quantity = std::move(quantity);
    l.tax_rate = "21.00";
    l.line_discount_percentage = "0.00";
    l.line_discount_amount = "0.00";
    l.line_total_amount = "30.00";
    l.line_subtotal = "24.79";
    l.line_tax_amount = "5.21";
    l.adjustment_kind = kind;
    return l;
  };
  auto left = remaining_order_items({line(1, "3.00"), line(2, "1.00"), line(3, "2.00"), line(4, "1.00", AdjustmentKind::FixedDiscount)},
                                    {{1, -100}, {2, -100}, {4, -50}});
  ASSERT_TRUE(left.ok()) << left.error();
  ASSERT_EQ(left->size(), 3u);
  const auto& partly = (*left)[0];
  EXPECT_EQ(partly.order_item_id, 1);
  EXPECT_EQ(partly.quantity, "2.00");
  EXPECT_EQ(partly.line_total_amount, "20.00");
  // 20.00 divided by 1.21 is about 16.529, which rounds to 16.53 and leaves 3.47 as tax.
  EXPECT_EQ(partly.line_subtotal, "16.53");
  EXPECT_EQ(partly.line_tax_amount, "3.47");
  EXPECT_EQ((*left)[1].order_item_id, 3);  // untouched
  EXPECT_EQ((*left)[1].line_total_amount, "30.00");
  EXPECT_EQ((*left)[2].quantity, "0.50");  // a deduction keeps its amounts
  EXPECT_EQ((*left)[2].line_total_amount, "30.00");
}

}  // namespace
}  // namespace velmora::orders
