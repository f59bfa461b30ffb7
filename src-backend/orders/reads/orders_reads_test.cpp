/*
 * Checks the reads of rows linked to held `orders` rows against a database each test fills itself.
 * A test adds documents, payments, items, tax lines or fiscal records, loads the `orders` rows
 * back as held rows and passes those to the read under test. Rows are often inserted out of the
 * expected order, and some order ids repeat in a second location, so a result in the right order
 * or under the right key must come from the read. Expected amounts are in cents and quantities in
 * hundredths unless shown as decimal text.
 */
#include "orders/reads/orders_reads.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

struct OrdersReads : ::testing::Test {
  testing::OrdersDb db;
  // Looks only in Centro and does not test that the row was found, so the order must be added
  // first. A test that needs a row of another location calls get_orders_row itself.
  rows::orders_Row row(std::int64_t id) { return **rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", id}); }
};

TEST_F(OrdersReads, InvoicePaysWithItsTicketsPayments) {
  db.add({.order_id = 1});
  // Sequence 2 goes in before sequence 1, so insertion order cannot pass for the order by
  // payment_sequence. The leading space in the reference is deliberate: it has to come back
  // untrimmed.
  db.pay(1, 2, "card", 1000, " R1");
  db.pay(1, 1, "cash", 2000);
  // The invoice has no payments of its own; its relation to order 1 is what leads the read for
  // order 2 to that order's two payments.
  db.add({.order_id = 2, .group = 1, .type = "full", .number = "F-F1-0000001", .related = "1"});
  auto entries = load_order_payment_entries(*db.crud, "Centro", 2);
  ASSERT_TRUE(entries.ok()) << app_error_display(entries.error());
  // An ASSERT leaves the test on failure, which keeps the indexing below from running past the
  // end.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].payment_sequence, 1);
  EXPECT_EQ((*entries)[1].amount, "10.00");
  ASSERT_TRUE((*entries)[1].transaction.has_value());
  EXPECT_EQ((*entries)[1].transaction->reference, " R1");
  // Order 9 was never added. The text compared is the general one for the code, the same as for a
  // refund line without its source, not the detail that the header quotes.
  test_support::expect_error(load_order_payment_entries(*db.crud, "Centro", 9), "DB_RUNTIME_UNAVAILABLE",
                             "数据库暂时不可用，请重试");
}

TEST_F(OrdersReads, LinkedReadsOfGroupsAndRefunds) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 3, .group = 1, .total = "-250", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  db.add({.order_id = 4, .group = 4, .number = "T-F2-0000004"});
  // Starting from one refund, the read must bring in orders 1 and 2 of group 1 and keep order 3
  // itself, while order 4 of group 4 stays out.
  auto completed = complete_order_groups(*db.crud, {row(3)});
  ASSERT_TRUE(completed.ok());
  EXPECT_EQ(completed->size(), 3u);
  // The map starts with a value to show that the read adds to what the caller holds: order 1 gets
  // -1000 - 250 = -1250, and order 4, with no refunds, keeps its 7.
  std::map<std::int64_t, WideAmount> totals{{4, 7}};
  ASSERT_TRUE(sum_refund_totals_by_source_order(*db.crud, {row(1), row(4)}, totals).ok());
  EXPECT_EQ(totals[1], -1250);
  EXPECT_EQ(totals[4], 7);
  // No held rows must mean no linked rows; a link filter dropped for being empty would return the
  // whole table instead.
  auto none = query_linked_orders_rows(*db.crud, {}, link_refunds_of());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Order 1 was added without a related order, so its null link gives no tuple and the read ends
  // like the one with no sources.
  auto null_link = query_linked_orders_rows(*db.crud, {row(1)}, link_invoice_target_of());
  EXPECT_TRUE(null_link->empty());
}

// The held rows' link keys come in key order, each once: the same documents
// held in another order read through the same statement.
TEST_F(OrdersReads, LinkKeysAreTheSameForTheSameRowsInAnyOrder) {
  db.add({.order_id = 1});
  db.add({.order_id = 12, .group = 12, .number = "T-F2-0000012"});
  const std::vector<std::size_t> columns{rows::orders_col::location_name, rows::orders_col::order_id};
  auto ordered = collect_link_tuples({row(1), row(12)}, columns);
  // Order 12 comes first and twice, yet the result must be the two tuples for 1 and then 12.
  auto shuffled = collect_link_tuples({row(12), row(1), row(12)}, columns);
  ASSERT_TRUE(ordered.ok() && shuffled.ok());
  EXPECT_EQ(*shuffled, *ordered);
  ASSERT_EQ(ordered->size(), 2u);
  // Index 1 is order_id because tuples follow the order of the columns passed in; the value is
  // compared as a JSON number, not as text.
  EXPECT_EQ((*ordered)[0][1], boost::json::value(1));
}

TEST_F(OrdersReads, TaxLinesAndTicketSale) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  // The 10 rate is inserted before the 21 rate, so finding 21.00 at index 0 shows the sort by
  // highest rate. The cents 1653 and 347 come out as the texts 16.53 and 3.47.
  db.exec("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, taxable_base, "
          "tax_amount) VALUES ('B1', 'laundry', 'Centro', 1, 10, 909, 91), ('B1', 'laundry', 'Centro', 1, 21, "
          "1653, 347);");
  auto lines = collect_tax_breakdown_records(*db.crud, {row(1)});
  ASSERT_TRUE(lines.ok()) << app_error_display(lines.error());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], (CheckoutTaxBreakdownRecord{"21.00", "16.53", "3.47"}));
  // Sale 1 and its refund 2 both get a line of the ticket. The greatest id alone would give 2, so
  // the expected 1 depends on leaving out documents that have a source.
  for (std::int64_t id : {1, 2}) {
    db.exec("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate, "
            "line_subtotal, line_tax_amount, line_total_amount, source_open_order_id) VALUES ('B1', 'laundry', "
            "'Centro', " + std::to_string(id) + ", 'Camisa', 100, 1, 21, 83, 17, 100, 'ticket-1');");
  }
  EXPECT_EQ(*find_ticket_sale_order(*db.crud, "Centro", "ticket-1"), 1);
  // A ticket without lines is a successful read with an empty optional, not an error.
  EXPECT_FALSE(find_ticket_sale_order(*db.crud, "Centro", "ticket-2")->has_value());
}

TEST_F(OrdersReads, ItemsRefundedQuantitiesAndFiscalRecords) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 3, .group = 1, .total = "-500", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  db.add({.order_id = 1, .location = "Norte"});
  // Quantity and source are placed in the SQL unquoted, which lets a caller pass NULL as the
  // source.
  auto item = [&](std::int64_t item_id, std::int64_t order_id, const std::string& quantity, const std::string& source,
                  const std::string& created_at) {
    db.exec(fmt::format(
        "INSERT INTO order_items (order_item_id, tax_id, store_type, location_name, order_id, name, price, quantity, "
        "tax_rate, line_subtotal, line_tax_amount, line_total_amount, source_order_item_id, created_at) VALUES ({}, "
        "'B1', 'laundry', 'Centro', {}, 'Camisa', 100, {}, 21, 83, 17, 100, {}, '{}');",
        item_id, order_id, quantity, source, created_at));
  };
  // Items 12 and 11 share a created_at, so the id decides between them; item 10 is one second
  // later and comes last despite its smaller id.
  item(12, 1, "2", "NULL", "2024-05-01 10:00:00");
  item(11, 1, "1", "NULL", "2024-05-01 10:00:00");
  item(10, 1, "1", "NULL", "2024-05-01 10:00:01");
  item(20, 2, "1.5", "12", "2024-05-01 11:00:00");
  item(30, 3, "0.25", "12", "2024-05-01 12:00:00");
  item(31, 3, "-0.5", "11", "2024-05-01 12:00:00");

  auto items = query_linked_order_items_rows(*db.crud, {row(1)});
  ASSERT_TRUE(items.ok()) << app_error_display(items.error());
  std::vector<std::int64_t> ids;
  for (const auto& i : *items) ids.push_back(i.order_item_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 12, 10}));
  EXPECT_TRUE(query_linked_order_items_rows(*db.crud, {})->empty());

  auto refunded = sum_refunded_quantity_by_source_item(*db.crud, {row(2), row(3)});
  ASSERT_TRUE(refunded.ok()) << app_error_display(refunded.error());
  // Item 12 sums 1.5 + 0.25 = 1.75, held as 175, across two refunds; item 11 keeps the stored
  // sign, so -0.5 becomes -50.
  EXPECT_EQ(*refunded, (std::map<std::int64_t, std::int64_t>{{11, -50}, {12, 175}}));
  // Added only after the successful sum, because one refund line without a source makes the whole
  // read fail instead of being skipped.
  item(32, 3, "1", "NULL", "2024-05-01 12:00:00");
  test_support::expect_error(sum_refunded_quantity_by_source_item(*db.crud, {row(2), row(3)}),
                             "DB_RUNTIME_UNAVAILABLE", "数据库暂时不可用，请重试");

  for (auto [order_id, location] : {std::pair{1, "Norte"}, std::pair{1, "Centro"}, std::pair{1, "Centro"}}) {
    db.exec(fmt::format("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                        "location_name, operation_type, status) VALUES ({}, 'verifactu', 'aeat', 'test', 'B1', "
                        "'laundry', '{}', 'issue', 'pending');",
                        order_id, location));
  }
  auto norte = **rows::get_orders_row(*db.crud, rows::orders_Key{"Norte", 1});
  auto fiscal = group_fiscal_records_by_order(*db.crud, {row(1), row(2), norte});
  ASSERT_TRUE(fiscal.ok()) << app_error_display(fiscal.error());
  // Order 1 exists in both locations and gets one entry for each; order 2 has no fiscal records
  // and gets no entry.
  ASSERT_EQ(fiscal->size(), 2u);
  EXPECT_EQ(fiscal->begin()->first.first, "Centro");
  const auto& centro = fiscal->begin()->second;
  ASSERT_EQ(centro.size(), 2u);
  EXPECT_LT(centro[0].fiscal_record_id, centro[1].fiscal_record_id);
  EXPECT_EQ(fiscal->at({"Norte", 1}).size(), 1u);
}

TEST_F(OrdersReads, PaymentSumsFirstPaymentsAndMovements) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 2});
  db.add({.order_id = 1, .location = "Norte"});
  db.pay(1, 2, "cash", 2000);
  db.pay(1, 1, "card", 1000, "R1");
  db.pay(1, 3, "cash", -500, "", true);
  db.pay(1, 1, "cash", 700, "", false, "B1", "Norte");
  // Both locations have a payment with sequence 1, so the location condition keeps Norte on the
  // term-1 checked further down.
  db.exec("UPDATE order_payments SET terminal_id = 'term-2', cashier_worker_id = 7 WHERE payment_sequence = 1 AND "
          "location_name = 'Centro';");
  auto norte = **rows::get_orders_row(*db.crud, rows::orders_Key{"Norte", 1});
  std::vector<rows::orders_Row> docs{row(1), row(2), norte};

  auto by_order = sum_payments_by_order(*db.crud, docs);
  ASSERT_TRUE(by_order.ok()) << app_error_display(by_order.error());
  EXPECT_EQ(by_order->size(), 2u);  // order 2 has no payments
  const auto& centro = by_order->at(order_key_of_row(docs[0]));
  EXPECT_EQ(centro.received[PaymentMethod::Cash], 2000);
  EXPECT_EQ(centro.received[PaymentMethod::Card], 1000);
  // Pay-backs are summed apart with their negative sign, which is why received cash above stays
  // 2000 and not 1500.
  EXPECT_EQ(centro.paid_back[PaymentMethod::Cash], -500);
  EXPECT_EQ(by_order->at(order_key_of_row(norte)).received[PaymentMethod::Cash], 700);

  auto first = sum_payments_with_first_payment_by_order(*db.crud, docs);
  ASSERT_TRUE(first.ok()) << app_error_display(first.error());
  ASSERT_EQ(first->size(), 2u);
  const auto& centro_first = first->at(LocationOrderKey{"Centro", 1});
  ASSERT_TRUE(centro_first.first_payment.has_value());
  // The card payment was inserted second but has the smallest sequence, and that alone makes it
  // the first payment.
  EXPECT_EQ(centro_first.first_payment->payment_sequence, 1);
  EXPECT_EQ(centro_first.first_payment->terminal_id, "term-2");
  EXPECT_EQ(centro_first.first_payment->cashier_worker_id, 7);
  EXPECT_EQ(centro_first.sums.paid_back[PaymentMethod::Cash], -500);
  EXPECT_EQ(first->at(LocationOrderKey{"Norte", 1}).first_payment->terminal_id, "term-1");

  // The order_id map shares one entry between the two stores; a pay-back nets into its movement.
  auto moves = sum_payment_movements_by_order(*db.crud, docs);
  ASSERT_TRUE(moves.ok()) << app_error_display(moves.error());
  ASSERT_EQ(moves->movements.size(), 2u);
  EXPECT_EQ(moves->movements.begin()->first.method, PaymentMethod::Cash);
  // 2000 received - 500 paid back + 700 from Norte = 2200.
  EXPECT_EQ((moves->movements.at(PaymentMovementKey{"2024-05-01 10:00:00", 1, PaymentMethod::Cash})), 2200);
  EXPECT_EQ((moves->movements.at(PaymentMovementKey{"2024-05-01 10:00:00", 1, PaymentMethod::Card})), 1000);
  ASSERT_EQ(moves->sums_by_order.size(), 1u);
  // Here received cash is 2000 + 700 = 2700: unlike the movement, it does not have the pay-back
  // taken off.
  EXPECT_EQ(moves->sums_by_order.at(1).received[PaymentMethod::Cash], 2700);

  auto none = sum_payment_movements_by_order(*db.crud, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->movements.empty());
  EXPECT_TRUE(sum_payments_with_first_payment_by_order(*db.crud, {})->empty());
}

TEST_F(OrdersReads, PaymentEntriesInterleaveOrdersBySequence) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 2});
  db.pay(1, 1, "cash", 100);
  db.pay(2, 1, "card", 200, "R2");
  db.pay(1, 2, "card", 300, "R3");
  auto entries = collect_order_payment_entries(*db.crud, {row(1), row(2)});
  ASSERT_TRUE(entries.ok()) << app_error_display(entries.error());
  ASSERT_EQ(entries->size(), 3u);
  std::vector<std::string> amounts;
  for (const auto& e : *entries) amounts.push_back(format_money_cents(e.amount));
  // Sequence 1 of both orders comes before sequence 2 of order 1. Grouping by order would give
  // 1.00, 3.00, 2.00.
  EXPECT_EQ(amounts, (std::vector<std::string>{"1.00", "2.00", "3.00"}));
  // The cash payment was added without a reference and carries no transaction.
  EXPECT_FALSE((*entries)[0].transaction.has_value());
  EXPECT_EQ((*entries)[2].transaction->reference, "R3");
}

}  // namespace
}  // namespace velmora::orders
