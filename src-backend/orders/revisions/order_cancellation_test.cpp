/*
 * Exercises cancel_order against a test database, with a fake ticket standing in for the garment
 * hooks. Each case makes a sale through the shared fixture, cancels it and then checks the stored
 * rows as well as the returned result. The cases cover the order of the pay-back rows, the
 * refusals and their precedence, client balance with and without its client, and the cash gate.
 * The fake ticket is shared state, so it is reset before each test and again between cases that
 * change it.
 */
#include "orders/revisions/order_cancellation.hpp"

#include <gtest/gtest.h>

#include "orders/ledger/sale_test_support.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/reads/order_groups.hpp"

namespace velmora::orders {
namespace {

using testing::goods_line;
using testing::payment;

// The rows inserted by hand below repeat these store values; a mismatch would put them in another
// store, where the cancellation would not find them.
const TerminalContext kTerminal{"B1", "laundry", "Centro", "term-1"};

struct OrderCancellation : testing::SaleFixture {
  void SetUp() override {
    SaleFixture::SetUp();
    testing::fake_ticket() = {};
  }
  // A failed load is reported as a test failure and yields 0, so the caller carries on instead of
  // reading an absent value.
  std::int64_t revision(std::int64_t group) {
    auto g = load_order_group(*db.crud, kTerminal, "Centro", group);
    EXPECT_TRUE(g.ok());
    return g.ok() ? static_cast<std::int64_t>(g->group_revision) : 0;
  }
  // Without an explicit revision the current one is looked up, so a refusal has some other cause
  // than staleness. The order id doubles as the group id, which holds for an original sale. Cases
  // with an unknown order must pass a revision, since there is no group to read it from.
  Result<OrderSnapshot> cancel(std::int64_t order_id, std::optional<std::int64_t> group_revision = std::nullopt,
                               std::optional<PaymentTransaction> card = std::nullopt) {
    OrderCancelBody body{order_id, group_revision ? *group_revision : revision(order_id), std::move(card)};
    return cancel_order(*db.crud, kTerminal, 1, body, testing::fake_ticket_hooks());
  }
};

// The card payment is listed first, so it takes sequence 1 and the cash takes 2. Going back, cash
// comes first at 3 and card follows at 4. The cash row returns 2000 rather than 2500, because 500
// was already given as change.
TEST_F(OrderCancellation, MoneyGoesBackAsPayBackRowsCashFirst) {
  // 30.00 paid with 25.00 cash (5.00 change) and 10.00 card.
  sell({.items = {goods_line("10.00", "3")},
        .payments = {payment(PaymentMethod::Card, "10.00"), payment(PaymentMethod::Cash, "25.00")}});
  auto cancelled = cancel(1);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(cancelled->row.order_status, "cancelled");
  EXPECT_EQ(db.one("SELECT group_concat(payment_sequence || ':' || payment_method || ':' || amount || ':' || "
                   "is_pay_back || ':' || terminal_id, ',') FROM (SELECT * FROM order_payments ORDER BY "
                   "payment_sequence)"),
            "1:card:1000:0:term-1,2:cash:2500:0:term-1,3:cash:-2000:1:term-1,4:card:-1000:1:term-1");
  EXPECT_EQ(db.one("SELECT order_status || ' ' || cancelled_terminal_id || ' ' || (cancelled_at IS NOT NULL) FROM "
                   "orders WHERE order_id = 1"),
            "cancelled term-1 1");
  // Both lines of the fake ticket come off with their full quantities.
  EXPECT_EQ(testing::fake_ticket().taken, (std::vector<std::pair<std::int64_t, std::int64_t>>{{41, 200}, {42, 100}}));
  // No gift card or client balance paid for this sale, so the cancellation has no reason to create
  // a card.
  EXPECT_EQ(count("gift_cards"), "0");

  // The helper reads a fresh revision, so this refusal comes from the cancelled status and not
  // from a conflict.
  auto again = cancel(1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, errc::ORDER_NOT_CANCELLABLE);
}

TEST_F(OrderCancellation, Refusals) {
  sell({.items = {goods_line("10.00")}, .payments = {payment(PaymentMethod::Cash, "10.00")}});
  // Taken before the payment row is inserted by hand. That row changes the group's revision, which
  // makes this value stale and with_row the valid one.
  const std::int64_t current = revision(1);
  // The reference R-1 also serves the first case, which presents the same card transaction again.
  db.exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, "
          "payment_method, amount, paid_at, terminal_id, cashier_worker_id, provider, reference) VALUES ('B1', "
          "'laundry', 'Centro', 1, 9, 'card', 100, '2024-05-01 10:00:00', 'term-1', 1, 'redsys_tpvpc', 'R-1');");
  const std::int64_t with_row = revision(1);
  // An empty message means only the error code is checked.
  struct Case {
    std::string name;
    std::int64_t order_id;
    std::int64_t group_revision;
    bool ticket_present;
    bool nothing_picked_up;
    std::optional<std::string> reference;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"approval already recorded, before the order is read", 99, with_row, true, true, "R-1",
       errc::CARD_TRANSACTION_ALREADY_RECORDED, "card transaction already recorded"},
      {"unknown order", 99, with_row, true, true, std::nullopt, errc::NOT_FOUND, "order does not exist"},
      {"stale revision", 1, current, true, true, std::nullopt, errc::CONFLICT, "order has changed"},
      {"negative revision", 1, -1, true, true, std::nullopt, errc::CONFLICT, "order has changed"},
      {"paid at pickup: no ticket", 1, with_row, false, true, std::nullopt, errc::ORDER_NOT_CANCELLABLE, ""},
      {"a garment picked up", 1, with_row, true, false, std::nullopt, errc::ORDER_NOT_CANCELLABLE,
       ""},
  };
  // The first case combines a recorded approval with order 99, which does not exist. Getting the
  // card error rather than NOT_FOUND proves which check runs first.
  for (const auto& c : cases) {
    // Reset on every pass, so a missing ticket or a picked-up garment from one case does not
    // decide the next.
    testing::fake_ticket() = {};
    testing::fake_ticket().present = c.ticket_present;
    testing::fake_ticket().nothing_picked_up = c.nothing_picked_up;
    std::optional<PaymentTransaction> card;
    if (c.reference) card = PaymentTransaction{PaymentProvider::RedsysTpvpc, *c.reference};
    auto refused = cancel(c.order_id, c.group_revision, card);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().code, c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message) << c.name;
    }
  }
  // After all the refusals the sale must still be completed, so none of them marked it cancelled.
  EXPECT_EQ(db.one("SELECT order_status FROM orders WHERE order_id = 1"), "completed");

  // A sale reported under a fiscal method no longer in force (none is configured now).
  auto reported_sale = sell({.items = {goods_line("10.00")}, .payments = {payment(PaymentMethod::Cash, "10.00")}});
  // The sale itself is ordinary; this record alone makes it count as issued under a method that is
  // not in force now.
  db.exec(fmt::format("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                      "location_name, operation_type, status) VALUES ({}, 'verifactu', 'aeat', 'test', 'B1', "
                      "'laundry', 'Centro', 'issue', 'completed');",
                      reported_sale.order_id));
  testing::fake_ticket() = {};
  auto reported = cancel(reported_sale.order_id);
  ASSERT_FALSE(reported.ok());
  EXPECT_EQ(reported.error().code, errc::ORDER_NOT_CANCELLABLE);

  // A later document of the group: no longer its original sale alone.
  db.add({.order_id = 3, .group = 1, .total = "-1000", .type = "refund", .number = "A-R5-0000001", .source = "1"});
  testing::fake_ticket() = {};
  // The revision is read after the refund is added, so the request is current and fails only
  // because the sale no longer stands alone.
  auto refunded = cancel(1);
  ASSERT_FALSE(refunded.ok());
  EXPECT_EQ(refunded.error().code, errc::ORDER_NOT_CANCELLABLE);
}

// Each sale of 12.50 is paid with 5.00 of balance and 7.50 in cash. The kept client runs first:
// cancelling restores the 500 cents that the second sale then spends.
TEST_F(OrderCancellation, ClientBalanceGoesBackOrOnACardWhenTheClientIsGone) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "client deleted" : "client kept");
    auto sale = sell({.client_id = 7, .items = {goods_line("12.50")}, .payments = {payment(PaymentMethod::Cash, "7.50")}},
                     DeductionTexts{{}, {}, {}, "5.00"});
    // Deleted only after the sale, which needs the client in order to spend its balance.
    if (deleted) db.exec("DELETE FROM clients WHERE client_id = 7;");
    auto cancelled = cancel(sale.order_id);
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    auto row = fmt::format("SELECT client_amount_returned || ' ' || IFNULL(returned_gift_card_number, '-') FROM "
                           "orders WHERE order_id = {}",
                           sale.order_id);
    if (!deleted) {
      EXPECT_EQ(db.one(row), "500 -");
      EXPECT_EQ(db.one("SELECT balance || ' ' || total_spent || ' ' || total_orders || ' ' || visit_count FROM "
                       "clients WHERE client_id = 7"),
                "500 0 0 0");
    } else {
      // Only the start of the text is compared, because the number of the new gift card is not
      // known in advance.
      EXPECT_EQ(db.one(row).substr(0, 2), "0 ");
      EXPECT_EQ(db.one(fmt::format("SELECT amount || ' ' || status FROM gift_cards WHERE source_order_id = {}",
                                   sale.order_id)),
                "500 active");
    }
    // Only the cash appears among the pay-back rows, with the client kept or deleted; the 500 of
    // balance returns by its own route.
    EXPECT_EQ(db.one(fmt::format("SELECT group_concat(amount, ',') FROM order_payments WHERE order_id = {} AND "
                                 "is_pay_back",
                                 sale.order_id)),
              "-750");
  }
}

TEST_F(OrderCancellation, TheCashGateStopsMoneyGoingBack) {
  sell({.items = {goods_line("10.00")}, .payments = {payment(PaymentMethod::Cash, "10.00")}});
  // Switched on after the sale, so the sale goes through and the cancellation is the first to meet
  // the gate. With no cash session open, the money cannot go back and the cancellation is refused.
  cash_management(true);
  auto refused = cancel(1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::CASH_SESSION_NOT_OPEN);
}

}  // namespace
}  // namespace velmora::orders
