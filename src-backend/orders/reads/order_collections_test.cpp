/*
 * Checks how payments, change, refunds and adjustments turn into collected amounts. Each test
 * fills a test database through OrdersDb and calls one of the read functions on its crud context.
 * Some calls take order rows reloaded by id, others query the database themselves with a filter or
 * a starting moment. Amounts are in cents, so a total of "3000" is 30.00. Refunds and pay-backs
 * are entered as negative amounts.
 */
#include "orders/reads/order_collections.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orders/model/orders_test_support.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;
using testing::OrdersDb;

std::vector<rows::orders_Row> documents(OrdersDb& db, std::vector<std::int64_t> ids) {
  std::vector<rows::orders_Row> out;
  // Each id must name an order already added to the Centro store, because the result and the row
  // inside it are both dereferenced straight away.
  for (auto id : ids) out.push_back(**rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", id}));
  return out;
}

// An error without a detail becomes empty text, so a comparison fails normally instead of reading
// an absent value.
std::string failure_detail(const AppError& e) { return e.detail.value_or(""); }

TEST(OrderCollections, PaymentTotalsNameTheFirstPayment) {
  OrdersDb db;
  db.add({.order_id = 1});
  db.add({.order_id = 2});
  db.add({.order_id = 3});
  // Sequence 3 is inserted before sequence 1, so taking the first inserted payment as the first
  // one would fail the checks below.
  db.pay(1, 3, "cash", 500);
  db.pay(1, 1, "card", 700);
  db.pay(1, 2, "cash", -200, "", true);
  db.pay(3, 1, "cash", 100);
  db.exec("UPDATE order_payments SET terminal_id = 'term-7', cashier_worker_id = 7 WHERE order_id = 1 AND "
          "payment_sequence = 1;");
  auto totals = load_order_payments(*db.crud, documents(db, {1, 2, 3}));
  ASSERT_TRUE(totals.ok());
  // Order 2 has no payments and gets no entry, which leaves orders 1 and 3.
  ASSERT_EQ(totals->size(), 2u);
  const auto& first = totals->at({"Centro", 1});
  EXPECT_EQ(first.first_payment_sequence, 1);
  EXPECT_EQ(first.first_terminal_id, "term-7");
  EXPECT_EQ(first.first_cashier_worker_id, 7);
  // The pay-back has its own bucket: cash received stays 500 and is not netted to 300.
  EXPECT_TRUE(first.sums.received[PaymentMethod::Cash] == 500 && first.sums.received[PaymentMethod::Card] == 700 && first.sums.paid_back[PaymentMethod::Cash] == -200);
}

TEST(OrderCollections, AnAdjustmentMeetsWhatItsSourceCollected) {
  // The source sale totals 3000. Paying 5000 in cash gives 2000 of change, so 3000 was collected;
  // a refund of 1000 brings that to 2000. In the split case 1000 cash and 2000 card already cover
  // the total, and the pay-back of 500 changes neither.
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, std::int64_t, bool>> sale_payments;  // method, cents, pay-back
    std::int64_t refund_cash;
    std::int64_t cash, card;
  } cases[] = {
      {"change kept out", {{"cash", 5000, false}}, 0, 3000, 0},
      {"refund counted", {{"cash", 5000, false}}, -1000, 2000, 0},
      {"split, pay-back ignored", {{"cash", 1000, false}, {"card", 2000, false}, {"cash", -500, true}}, 0, 1000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrdersDb db;
    db.add({.order_id = 1, .total = "3000"});
    std::int64_t seq = 0;
    for (const auto& [method, cents, back] : c.sale_payments) db.pay(1, ++seq, method, cents, "", back);
    if (c.refund_cash != 0) {
      db.add({.order_id = 2, .total = std::to_string(c.refund_cash), .type = "refund", .source = "1"});
      db.pay(2, 1, "cash", c.refund_cash);
    }
    db.add({.order_id = 3, .total = "2500", .type = "adjustment", .source = "1"});
    // The adjustment's row is passed alone, so the source and its refund have to be found by the
    // function itself.
    auto collected = compute_order_collections(*db.crud, documents(db, {3}));
    ASSERT_TRUE(collected.ok()) << app_error_display(collected.error());
    const auto& entry = collected->at({"Centro", 3});
    EXPECT_TRUE(entry.collected_cash == c.cash) << static_cast<std::int64_t>(entry.collected_cash);
    EXPECT_TRUE(entry.collected_card == c.card) << static_cast<std::int64_t>(entry.collected_card);
  }
  OrdersDb db;
  // With no source there is nothing to measure the adjustment against, and the read fails instead
  // of reporting zero.
  db.add({.order_id = 3, .group = 3, .total = "2500", .type = "adjustment"});
  auto missing = compute_order_collections(*db.crud, documents(db, {3}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(failure_detail(missing.error()), "adjustment source is missing");
}

TEST(OrderCollections, GatherFoldsPaymentsChangeAndAdjustments) {
  OrdersDb db;
  // 15.00 paid 20.00 in cash: the change lands at the order's creation.
  db.add({.order_id = 1, .total = "1500", .created_at = "2024-05-01 10:00:00"});
  db.pay(1, 1, "cash", 2000);
  // Paying five minutes after creation separates the two moments, so the change and the payment
  // get entries of their own. Together they give 2000 - 500 = 1500, the order's total.
  db.exec("UPDATE order_payments SET paid_at = '2024-05-01T10:05:00+00:00' WHERE order_id = 1;");
  // Before the bound: left out.
  db.add({.order_id = 2, .total = "900", .created_at = "2024-04-30 09:00:00"});
  db.pay(2, 1, "card", 900);
  db.exec("UPDATE order_payments SET paid_at = '2024-04-30 09:00:00' WHERE order_id = 2;");
  CollectionsMap map;
  CollectionsFilter filter;
  filter.location_name = "Centro";
  filter.from = "2024-05-01T00:00:00Z";
  ASSERT_TRUE(gather_collections(*db.crud, filter, map).ok());
  ASSERT_EQ(map.size(), 2u);
  auto it = map.begin();
  // The stored time has a space and no offset, while the key holds the same moment in its T and Z
  // form.
  EXPECT_EQ(it->first, (CollectionKey{"2024-05-01T10:00:00Z", "term-1", 1}));
  EXPECT_TRUE(it->second.cash == -500);
  ++it;
  EXPECT_EQ(it->first, (CollectionKey{"2024-05-01T10:05:00Z", "term-1", 1}));
  EXPECT_TRUE(it->second.cash == 2000 && it->second.card == 0);
}

TEST(OrderCollections, GatherPagesThroughManyOrders) {
  OrdersDb db;
  for (int id = 1; id <= 257; ++id) {
    db.add({.order_id = id, .group = id, .total = "100"});
    db.pay(id, 1, "cash", 150);
  }
  CollectionsMap map;
  ASSERT_TRUE(gather_collections(*db.crud, {}, map).ok());
  // Each order takes 150 in cash and returns 50, a net of 100. An order skipped between pages, or
  // read twice, would move the sum away from 25700.
  WideAmount cash = 0;
  for (const auto& [key, amounts] : map) cash += amounts.cash;
  EXPECT_TRUE(cash == 257 * 100);
}

TEST(OrderCollections, ShiftDocumentEventsSinceAMoment) {
  OrdersDb db;
  db.add({.order_id = 1, .total = "3000", .created_at = "2024-04-01 10:00:00"});
  // This refund falls exactly on the starting moment used below and is still expected, so the
  // bound is inclusive.
  db.add({.order_id = 2, .total = "-500", .type = "refund", .source = "1", .created_at = "2024-05-01 11:00:00"});
  db.add({.order_id = 3, .total = "2800", .type = "adjustment", .source = "1", .created_at = "2024-05-01 12:00:00"});
  // A later refund of the source counts against the adjustment too.
  db.add({.order_id = 4, .total = "-200", .type = "refund", .source = "1", .created_at = "2024-05-02 09:00:00"});
  // A cancellation is placed by its cancelled_at: order 5 was created before the bound but
  // cancelled after it, so it counts. Order 6 was cancelled before the bound and does not.
  db.add({.order_id = 5, .total = "1250", .status = "cancelled", .created_at = "2024-04-01 10:00:00",
          .cancelled_at = "2024-05-01 13:00:00"});
  db.add({.order_id = 6, .total = "700", .status = "cancelled", .created_at = "2024-04-01 10:00:00",
          .cancelled_at = "2024-04-30 13:00:00"});
  auto events = collect_shift_document_events(*db.crud, "Centro", "2024-05-01T11:00:00Z");
  ASSERT_TRUE(events.ok()) << app_error_display(events.error());
  std::vector<std::tuple<std::string, std::int64_t, ShiftDocumentEventKind>> got;
  for (const auto& e : *events) got.emplace_back(e.moment, e.amount, e.kind);
  // Sorting first keeps the comparison independent of the order in which events are returned.
  std::sort(got.begin(), got.end());
  using K = ShiftDocumentEventKind;
  EXPECT_EQ(got, (decltype(got){{"2024-05-01T11:00:00Z", -500, K::Refund},
                                {"2024-05-01T12:00:00Z", 2800 - (3000 - 500 - 200), K::Adjustment},
                                {"2024-05-01T13:00:00Z", -1250, K::Cancellation},
                                {"2024-05-02T09:00:00Z", -200, K::Refund}}));

  // One adjustment without a source makes the whole read fail, even though the earlier events are
  // still valid.
  db.add({.order_id = 7, .total = "100", .type = "adjustment", .created_at = "2024-05-03 09:00:00"});
  auto broken = collect_shift_document_events(*db.crud, "Centro", "2024-05-01T11:00:00Z");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(failure_detail(broken.error()), "adjustment source is missing");
}

}  // namespace
}  // namespace velmora::orders
