/*
 * Runs the linked order reads against a test database that each case fills with its own documents,
 * payments and lines. The cases cover payments reached through an invoice, group completion,
 * refund sums, tax line order and the lookup of a sale by its open order.
 */
#include "orders/orders_reads.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/orders_test_support.hpp"

namespace velmora::orders {
namespace {

struct OrdersReads : ::testing::Test {
  testing::OrdersDb db;
  // Unwraps the Result and then the optional, so the id must have been added first.
  rows::orders_Row row(std::int64_t id) { return **rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", id}); }
};

TEST_F(OrdersReads, InvoicePaysWithItsTicketsPayments) {
  db.add({.order_id = 1});
  // Sequence 2 is stored before sequence 1, so the checks below prove the sort and not the
  // insertion order.
  db.pay(1, 2, "card", 1000, " R1");
  db.pay(1, 1, "cash", 2000);
  db.add({.order_id = 2, .group = 1, .type = "full", .number = "F-F1-0000001", .related = "1"});
  auto entries = load_order_payment_entries(*db.crud, "Centro", 2);
  ASSERT_TRUE(entries.ok()) << app_error_display(entries.error());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].payment_sequence, 1);
  EXPECT_EQ((*entries)[1].amount, "10.00");
  ASSERT_TRUE((*entries)[1].transaction.has_value());
  // The leading space survives: references are returned untrimmed.
  EXPECT_EQ((*entries)[1].transaction->reference, " R1");
  test_support::expect_error(load_order_payment_entries(*db.crud, "Centro", 9), "DB_RUNTIME_UNAVAILABLE",
                             "数据库暂时不可用，请重试");
}

TEST_F(OrdersReads, LinkedReadsOfGroupsAndRefunds) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 3, .group = 1, .total = "-250", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  db.add({.order_id = 4, .group = 4, .number = "T-F2-0000004"});
  // Starting from refund 3 alone, the result must gain root 1 and sibling 2 but not order 4, which
  // is a group of its own.
  auto completed = complete_order_groups(*db.crud, {row(3)});
  ASSERT_TRUE(completed.ok());
  EXPECT_EQ(completed->size(), 3u);
  // The seeded 7 shows that sums are added to an existing map and that a document without refunds
  // leaves its entry alone.
  std::map<std::int64_t, WideAmount> totals{{4, 7}};
  ASSERT_TRUE(sum_refund_totals_by_source_order(*db.crud, {row(1), row(4)}, totals).ok());
  EXPECT_EQ(totals[1], -1250);
  EXPECT_EQ(totals[4], 7);
  auto none = query_linked_orders_rows(*db.crud, {}, link_refunds_of());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Row 1 has no related order, so its null link value yields no key and no rows.
  auto null_link = query_linked_orders_rows(*db.crud, {row(1)}, link_invoice_target_of());
  EXPECT_TRUE(null_link->empty());
}

TEST_F(OrdersReads, TaxLinesAndTicketSale) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  // Rate 10 is inserted first, yet 21 must come out first.
  db.exec("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, taxable_base, "
          "tax_amount) VALUES ('B1', 'laundry', 'Centro', 1, 10, 909, 91), ('B1', 'laundry', 'Centro', 1, 21, "
          "1653, 347);");
  auto lines = collect_tax_breakdown_records(*db.crud, {row(1)});
  ASSERT_TRUE(lines.ok()) << app_error_display(lines.error());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], (CheckoutTaxBreakdownRecord{"21.00", "16.53", "3.47"}));
  // The sale and its refund both get a line from ticket-1, so the answer must be 1 although 2 is
  // the higher id.
  for (std::int64_t id : {1, 2}) {
    db.exec("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate, "
            "line_subtotal, line_tax_amount, line_total_amount, source_open_order_id) VALUES ('B1', 'laundry', "
            "'Centro', " + std::to_string(id) + ", 'Camisa', 100, 1, 21, 83, 17, 100, 'ticket-1');");
  }
  EXPECT_EQ(*find_ticket_sale_order(*db.crud, "Centro", "ticket-1"), 1);
  EXPECT_FALSE(find_ticket_sale_order(*db.crud, "Centro", "ticket-2")->has_value());
}

}  // namespace
}  // namespace velmora::orders
