/*
 * Checks what documents contribute to reports, and on which day. Tests add orders and payments,
 * load them into one facts context, and then either compute facts for each document or let a list
 * filter select them. The context must outlive the calls that use it, because facts point back
 * into its documents by position. Orders added without a total are worth 3000 cents. The cases
 * cover refunds, adjustments, cancellations, period bounds, replaced tickets and a refund whose
 * source is absent.
 */
#include "orders/reads/order_document_facts.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/orders_reads.hpp"

namespace velmora::orders {
namespace {

struct DocumentFacts : ::testing::Test {
  testing::OrdersDb db;

  OrderFactsContext context() {
    // An empty query sets no conditions, so the context is built from the orders the test has
    // added so far.
    crud::RowQuery all;
    auto docs = rows::query_orders_rows(*db.crud, all);
    EXPECT_TRUE(docs.ok());
    auto ctx = load_order_facts_context(*db.crud, std::move(*docs));
    EXPECT_TRUE(ctx.ok()) << app_error_display(ctx.error());
    return std::move(*ctx);
  }
  std::vector<OrderDocumentFacts> all_facts(const OrderFactsContext& ctx) {
    std::vector<std::size_t> positions;
    // Asking for each position in turn makes the facts follow the context's document order.
    for (std::size_t i = 0; i < ctx.documents.size(); ++i) positions.push_back(i);
    auto facts = compute_order_document_facts(ctx, positions);
    EXPECT_TRUE(facts.ok()) << app_error_display(facts.error());
    return *facts;
  }
  // A cancelled document has two records under one order id, so the mirror flag picks between
  // them. The returned reference points into the vector passed in, which must stay alive. A
  // missing record throws and ends the test.
  const OrderDocumentFacts& of(const std::vector<OrderDocumentFacts>& facts, std::int64_t order_id, bool mirror = false) {
    for (const auto& f : facts) {
      if (f.document.order_id == order_id && f.is_cancellation_mirror == mirror) return f;
    }
    throw std::runtime_error("no facts");
  }
};

TEST_F(DocumentFacts, PartialRefundsCountTheLastAsTheNetLoss) {
  db.add({.order_id = 1});
  db.pay(1, 1, "cash", 3000);
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.pay(2, 1, "cash", -1000);
  db.add({.order_id = 3, .group = 1, .total = "-2000", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  db.pay(3, 1, "cash", -2000);
  auto ctx = context();
  auto facts = all_facts(ctx);
  const auto& sale = of(facts, 1);
  EXPECT_EQ(sale.cash, 3000);
  EXPECT_EQ((std::array{sale.sales_orders, sale.refund_orders, sale.net_orders}), (std::array<std::int64_t, 3>{1, 0, 1}));
  // After -1000 the sale of 3000 is still partly standing, so this refund changes no net count.
  // The second brings the sum to -3000 and carries the -1, while both still count as refund
  // orders.
  EXPECT_EQ(of(facts, 2).net_orders, 0);
  EXPECT_EQ(of(facts, 3).net_orders, -1);
  EXPECT_EQ(of(facts, 3).refund_orders, 1);
  EXPECT_EQ(of(facts, 3).cash, -2000);
}

TEST_F(DocumentFacts, AdjustmentCountsWhatItChanged) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 3, .group = 1, .total = "3500", .type = "adjustment", .number = "T-R5-0000002", .source = "1",
          .gift_card = "1000"});
  // The source now has the same gift card amount as the adjustment, so the adjustment's own share
  // is 1000 - 1000 = 0.
  db.exec("UPDATE orders SET gift_card_amount_used = 1000 WHERE order_id = 1");
  auto ctx = context();
  auto facts = all_facts(ctx);
  const auto& adj = of(facts, 3);
  // The adjustment of 35.00 replaces a sale of 30.00 that had 10.00 refunded: 35.00 - 30.00 +
  // 10.00 = 15.00.
  EXPECT_EQ(format_money_cents(adj.document.total_amount), "15.00");
  EXPECT_EQ((std::array{adj.sales_orders, adj.refund_orders, adj.net_orders}), (std::array<std::int64_t, 3>{0, 0, 0}));
  auto own = own_gift_card_amounts(facts, ctx);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->at(adj.position), 0);
}

TEST_F(DocumentFacts, CancellationCountsAgainOnItsDay) {
  db.add({.order_id = 1, .status = "cancelled", .created_at = "2024-05-01 10:00:00",
          .cancelled_at = "2024-05-03 09:00:00"});
  db.pay(1, 1, "cash", 3000);
  // The cash is paid back as a second payment on the same order; no refund document is involved.
  db.pay(1, 2, "cash", -3000, "", true);
  auto ctx = context();
  auto facts = all_facts(ctx);
  ASSERT_EQ(facts.size(), 2u);
  // The mirror comes before the document's own record, so index 0 is the negated one.
  EXPECT_TRUE(facts[0].is_cancellation_mirror);
  EXPECT_EQ(facts[0].document.created_at, "2024-05-03 09:00:00");
  EXPECT_EQ(format_money_cents(facts[0].document.total_amount), "-30.00");
  EXPECT_EQ(facts[0].net_orders, -1);
  // Runs the report for one period through the same query check that callers use, so the bounds
  // are parsed as they would be for a real list request.
  auto on = [&](const char* start, const char* end) {
    OrdersQuery q;
    q.start_date = start;
    q.end_date = end;
    auto filter = check_orders_list_query("Centro", q);
    EXPECT_TRUE(filter.ok());
    auto selected = select_report_order_facts(ctx, *filter);
    EXPECT_TRUE(selected.ok());
    return *selected;
  };
  auto cancel_day = on("2024-05-03T00:00:00Z", "2024-05-03T23:59:59Z");
  // Both days select the same document, but each keeps the single record whose date lies within
  // it.
  ASSERT_EQ(cancel_day.size(), 1u);
  EXPECT_TRUE(cancel_day[0].is_cancellation_mirror);
  auto sale_day = on("2024-05-01T00:00:00Z", "2024-05-01T23:59:59Z");
  ASSERT_EQ(sale_day.size(), 1u);
  EXPECT_FALSE(sale_day[0].is_cancellation_mirror);
}

TEST_F(DocumentFacts, ReportKeepsTheDocumentsCreatedWithinTheBoundsAsInstants) {
  db.add({.order_id = 1, .created_at = "2024-05-01T10:00:00Z"});
  db.add({.order_id = 2, .group = 2, .number = "T-F2-0000002", .created_at = "2024-05-02T10:00:00Z"});
  db.add({.order_id = 3, .group = 3, .number = "T-F2-0000003", .created_at = "2024-05-03T10:00:00.5Z"});
  auto ctx = context();
  struct Case {
    std::optional<std::string> start, end;
    std::vector<std::int64_t> kept;
  } cases[] = {
      {{}, {}, {1, 2, 3}},
      {"2024-05-02T10:00:00Z", {}, {2, 3}},
      {{}, "2024-05-02T10:00:00Z", {1, 2}},
      {"2024-05-01T10:00:00Z", "2024-05-02T10:00:00Z", {1, 2}},
      // A half second after the bound, though its text sorts before the bound's.
      {"2024-05-03T00:00:00Z", "2024-05-03T10:00:00Z", {}},
      // A half second before the bound, though its text sorts after the bound's.
      {"2024-05-02T10:00:00.5Z", "2024-05-02T23:00:00Z", {}},
      {"2024-05-03T10:00:00.5Z", "2024-05-03T10:00:00.5Z", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.value_or("-") + " .. " + c.end.value_or("-"));
    OrdersQuery q;
    q.start_date = c.start;
    q.end_date = c.end;
    auto filter = check_orders_list_query("Centro", q);
    ASSERT_TRUE(filter.ok()) << app_error_display(filter.error());
    auto selected = select_report_order_facts(ctx, *filter);
    ASSERT_TRUE(selected.ok()) << app_error_display(selected.error());
    std::vector<std::int64_t> kept;
    for (const auto& f : *selected) kept.push_back(f.document.order_id);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(DocumentFacts, OrdersViewPaymentStatusLeavesOutCancelledGroups) {
  db.add({.order_id = 1, .status = "cancelled", .cancelled_at = "2024-05-03 09:00:00"});
  db.add({.order_id = 2, .group = 2, .number = "T-F2-0000002"});
  db.add({.order_id = 3, .group = 2, .total = "-3000", .type = "refund", .number = "T-R5-0000003", .source = "2"});
  auto ctx = context();
  OrdersQuery q;
  q.view = OrdersView::Orders;
  // Group 2 is refunded in full, 3000 - 3000 = 0, and matches. The cancelled order must not match,
  // even though its money no longer counts either.
  q.payment_status = PaymentStatus::Refunded;
  auto selected = select_report_order_facts(ctx, *check_orders_list_query("Centro", q));
  ASSERT_TRUE(selected.ok());
  for (const auto& f : *selected) EXPECT_EQ(f.document.order_group_id, 2);
  // The filter applies to the group, so both the sale and its refund are returned.
  EXPECT_EQ(selected->size(), 2u);
}

TEST_F(DocumentFacts, TicketShowsTheInvoiceThatReplacedIt) {
  db.add({.order_id = 1});
  // The related id links this invoice to ticket 1, which then shows the invoice's number and type
  // while its own total of 30.00 stays.
  db.add({.order_id = 2, .group = 1, .type = "full", .number = "F-F1-0000001", .related = "1"});
  auto ctx = context();
  auto facts = all_facts(ctx);
  EXPECT_EQ(of(facts, 1).document.invoice_number, "F-F1-0000001");
  EXPECT_EQ(of(facts, 1).document.invoice_type, "full");
  EXPECT_EQ(format_money_cents(of(facts, 1).document.total_amount), "30.00");
}

TEST_F(DocumentFacts, RefundOutsideTheContextIsADatabaseFault) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  crud::RowQuery all;
  auto docs = *rows::query_orders_rows(*db.crud, all);
  // Removes the sale, relying on the query to return document 1 first, so the refund is left alone
  // at position 0.
  docs.erase(docs.begin());
  docs[0].order_group_id = 2;  // a group of its own without its source
  auto ctx = build_order_facts_context(docs, {});
  // Building the context accepts a refund without its source; the error comes later, when the
  // facts look that source up.
  ASSERT_TRUE(ctx.ok());
  test_support::expect_error(compute_order_document_facts(*ctx, {0}), "DB_RUNTIME_UNAVAILABLE",
                             "数据库暂时不可用，请重试");
}

}  // namespace
}  // namespace velmora::orders
