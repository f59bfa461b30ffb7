/*
 * Checks the read model through a test database, and the index and the two document selectors on
 * rows built in memory. The fixture reads an order back, loads the context from it and derives the
 * facts, so each call to facts() sees writes made up to then. The expectations rest on a default
 * document total of 30.00, written as 3000 cents in payments and refunds.
 */
#include "orders/reads/order_facts.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "orders/reads/orders_reads.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

// gtest makes a new fixture object for each test, so tests do not share db and can all start at
// order 1.
struct OrderFacts : ::testing::Test {
  testing::OrdersDb db;

  rows::orders_Row row(std::int64_t order_id) {
    // The location is fixed to Centro, so only documents stored there can be read back.
    auto r = rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", order_id});
    EXPECT_TRUE(r.ok() && r->has_value());
    return **r;
  }
  // Facts of the group of the given document, loaded from that one document.
  OrderReadFacts facts(std::int64_t order_id) {
    auto ctx = load_order_facts_context(*db.crud, {row(order_id)});
    EXPECT_TRUE(ctx.ok()) << app_error_display(ctx.error());
    auto f = read_facts_of_order_row(*ctx, row(order_id));
    EXPECT_TRUE(f.ok()) << app_error_display(f.error());
    return *f;
  }
};

TEST_F(OrderFacts, PaymentsSettleWithChange) {
  db.add({.order_id = 1});
  db.pay(1, 1, "cash", 5000);
  auto f = facts(1);
  // Paid cash is net of change: 5000 received less 2000 change leaves 3000.
  EXPECT_EQ(format_money_cents(f.paid_cash_amount), "30.00");
  EXPECT_EQ(format_money_cents(f.amount_due), "0.00");
  EXPECT_EQ(format_money_cents(f.paid_amount), "30.00");
  EXPECT_EQ(f.payment_status, PaymentStatus::Paid);
  EXPECT_EQ(f.order_status, OrderStatus::Completed);
  // One document plus one payment row.
  EXPECT_EQ(f.group_revision, 2u);
  EXPECT_TRUE(f.has_refundable_value);
  auto ctx = load_order_facts_context(*db.crud, {row(1)});
  EXPECT_EQ(ctx->money[0].change, 2000);
}

TEST_F(OrderFacts, UnpaidThenPartiallyPaid) {
  db.add({.order_id = 1});
  EXPECT_EQ(facts(1).payment_status, PaymentStatus::Unpaid);
  EXPECT_EQ(format_money_cents(facts(1).amount_due), "30.00");
  // Facts are loaded anew below, so 3000 less this 1000 leaves 2000 due.
  db.pay(1, 1, "card", 1000);
  auto f = facts(1);
  EXPECT_EQ(f.payment_status, PaymentStatus::PartiallyPaid);
  EXPECT_EQ(format_money_cents(f.amount_due), "20.00");
  EXPECT_EQ(format_money_cents(f.paid_card_amount), "10.00");
}

TEST_F(OrderFacts, RefundsLowerPayableAndCash) {
  db.add({.order_id = 1});
  db.pay(1, 1, "cash", 3000);
  // Refund documents carry negative totals and negative payment amounts; refunded_amount turns the
  // sign round, giving 10.00.
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.pay(2, 1, "cash", -1000);
  auto f = facts(2);
  EXPECT_EQ(format_money_cents(f.total_amount), "20.00");
  EXPECT_EQ(format_money_cents(f.paid_cash_amount), "20.00");
  EXPECT_EQ(format_money_cents(f.refunded_amount), "10.00");
  EXPECT_EQ(f.payment_status, PaymentStatus::PartiallyRefunded);
  EXPECT_EQ(f.invoices_in_force, 0u);
  // This refund has no payment row, yet 3000 - 1000 - 2000 leaves nothing, and the group reads as
  // refunded.
  db.add({.order_id = 3, .group = 1, .total = "-2000", .type = "refund", .number = "T-R1-0000002", .source = "1"});
  auto all = facts(1);
  EXPECT_EQ(all.payment_status, PaymentStatus::Refunded);
  EXPECT_FALSE(all.has_refundable_value);
  EXPECT_EQ(all.invoices_in_force, 1u);
  EXPECT_EQ(all.revision_order_id, 3);
}

TEST_F(OrderFacts, CancelledSale) {
  db.add({.order_id = 1, .status = "cancelled", .gift_card = "500", .cancelled_at = "2024-05-02 09:00:00"});
  db.pay(1, 1, "cash", 3000);
  // Booked as a pay-back, so it stays apart from the 3000 received. With no refund document, this
  // row alone makes up the 30.00 refunded.
  db.pay(1, 2, "cash", -3000, "", true);
  auto f = facts(1);
  EXPECT_EQ(format_money_cents(f.total_amount), "0.00");
  EXPECT_EQ(format_money_cents(f.gift_card_amount_used), "0.00");
  EXPECT_EQ(f.order_status, OrderStatus::Cancelled);
  EXPECT_EQ(f.payment_status, PaymentStatus::Refunded);
  EXPECT_EQ(format_money_cents(f.refunded_amount), "30.00");
  EXPECT_EQ(f.cancelled_at, "2024-05-02 09:00:00");
  EXPECT_EQ(f.group_revision, 4u);  // cancelled document twice, two payment rows
}

TEST_F(OrderFacts, TicketConvertedToInvoice) {
  db.exec("INSERT INTO clients (tax_id, store_type, client_name) VALUES ('B1', 'laundry', 'Ana');");
  db.add({.order_id = 1});
  db.pay(1, 1, "cash", 3000);
  db.add({.order_id = 2, .group = 1, .type = "full", .number = "F-F1-0000001", .related = "1", .client_id = "1"});
  // Invoice 3 is the latest and names no client, and neither does ticket 1, so the client search
  // goes on to invoice 2.
  db.add({.order_id = 3, .group = 1, .type = "full", .number = "F-F1-0000002", .related = "1"});
  auto ctx = load_order_facts_context(*db.crud, {row(1)});
  ASSERT_TRUE(ctx.ok());
  // Invoice 3 has no payments of its own; its cash is read from document 1, the source it was made
  // from.
  EXPECT_EQ(ctx->money[ctx->index.at(order_key_of_row(row(3)))].cash, 3000);
  auto f = read_facts_of_order_row(*ctx, row(1));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->order_status, OrderStatus::ConvertedToInvoice);
  EXPECT_EQ(f->invoice_order_id, 3);
  EXPECT_EQ(f->invoices_in_force, 1u);
  EXPECT_EQ(f->client_id, 1);  // the invoice without a client falls back to the latest document with one
  auto summary = build_order_group_summary_row(*ctx, ctx->groups.begin()->second);
  ASSERT_TRUE(summary.ok());
  // The summary shows the latest invoice as its row but keeps the root ticket's number beside it.
  EXPECT_EQ(summary->row.order_id, 3);
  EXPECT_EQ(summary->row.invoice_number, "F-F1-0000002");
  EXPECT_EQ(summary->root_invoice_number, "T-F2-0000001");
  EXPECT_EQ(summary->row.order_status, "converted_to_invoice");
  EXPECT_EQ(summary->paid_cash_amount, 3000);
}

TEST_F(OrderFacts, BrokenLinksAreDatabaseFaults) {
  db.add({.order_id = 1});
  auto doc = row(1);
  // Order 9 claims group 8, but the list holds no order 8, so the root lookup fails and the build
  // returns an error.
  auto orphan = doc;
  orphan.order_id = 9;
  orphan.order_group_id = 8;
  test_support::expect_error(build_order_facts_context({orphan}, {}), "DB_RUNTIME_UNAVAILABLE",
                             "数据库暂时不可用，请重试");
}

TEST(OrderIndex, FindsByTheWholeKey) {
  auto doc = [](const char* tax_id, const char* location, std::int64_t id) {
    rows::orders_Row r{};
    r.tax_id = tax_id;
    r.store_type = "laundry";
    r.location_name = location;
    r.order_id = id;
    return r;
  };
  // Positions 1 and 4 share a key, so find must give 1. Norte comes before Centro in the list, so
  // ranks differ from the order of first appearance.
  std::vector<rows::orders_Row> docs{doc("B1", "Norte", 1), doc("B1", "Centro", 1), doc("B2", "Centro", 1),
                                     doc("B1", "Centro", 2), doc("B1", "Centro", 1)};
  OrderIndex index(docs);
  // Each miss fails at a different check: id 3 lands on the Norte entry, "dry" sorts before the
  // first scope and fails the equality test, and B3 runs past the last scope.
  struct Case {
    OrderKey key;
    std::optional<std::size_t> position;
  } cases[] = {{{"B1", "laundry", "Norte", 1}, 0},       {{"B1", "laundry", "Centro", 1}, 1},
               {{"B2", "laundry", "Centro", 1}, 2},      {{"B1", "laundry", "Centro", 2}, 3},
               {{"B1", "laundry", "Centro", 3}, std::nullopt}, {{"B1", "dry", "Centro", 1}, std::nullopt},
               {{"B3", "laundry", "Centro", 1}, std::nullopt}};
  for (const auto& c : cases) {
    auto it = index.find(c.key);
    if (c.position) {
      ASSERT_NE(it, index.end()) << c.key.location_name << c.key.id;
      EXPECT_EQ(it->second, *c.position);
      EXPECT_EQ(index.at(c.key), *c.position);
    } else {
      EXPECT_EQ(it, index.end());
      EXPECT_FALSE(index.contains(c.key));
    }
  }
  // Scope ranks follow key order: (B1, Centro) < (B1, Norte) < (B2, Centro).
  EXPECT_EQ(index.scope_of(1), 0u);
  EXPECT_EQ(index.scope_of(0), 1u);
  EXPECT_EQ(index.scope_of(2), 2u);
  EXPECT_TRUE(OrderIndex().empty());
}

TEST(OrderGroupSelections, LatestInvoiceAndClientDocumentBreakTiesByPosition) {
  auto doc = [](std::int64_t id, const char* type, std::optional<std::int64_t> related,
                std::optional<std::int64_t> client) {
    rows::orders_Row r{};
    r.order_id = id;
    r.invoice_type = type;
    r.invoice_related_order_id = related;
    r.client_id = client;
    return r;
  };
  // Positions 1 and 3 are both invoices of document 1 with id 3, so the tie goes to position 3.
  // Position 5 has a greater id but was made from document 2.
  std::vector<rows::orders_Row> docs{doc(1, "simplified", std::nullopt, std::nullopt),
                                     doc(3, "full", 1, 7),
                                     doc(2, "full", 1, std::nullopt),
                                     doc(3, "full", 1, 8),
                                     doc(4, "refund", std::nullopt, 9),
                                     doc(5, "full", 2, std::nullopt)};
  std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
  EXPECT_EQ(latest_full_invoice_for(docs, all, 1), 3u);
  EXPECT_EQ(latest_full_invoice_for(docs, all, 9), std::nullopt);
  EXPECT_EQ(latest_client_bearing_document(docs, all), 3u);  // the refund's client does not count
  std::vector<std::size_t> first_two{0, 1};
  EXPECT_EQ(latest_client_bearing_document(docs, first_two), 1u);
  // Position 0 has no client and position 4 is a refund.
  EXPECT_EQ(latest_client_bearing_document(docs, std::vector<std::size_t>{0, 4}), std::nullopt);
}

}  // namespace
}  // namespace velmora::orders
