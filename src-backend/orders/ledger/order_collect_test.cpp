/*
 * Takes further payments on a sale that is already stored and checks both the answer and the rows
 * left in order_payments. SetUp leaves order 1 partly paid, and the collect helper supplies the
 * group's current revision unless a test passes its own. The last test goes in through the order
 * group instead of a body that names an order.
 */
#include "orders/ledger/order_collect.hpp"

#include <gtest/gtest.h>

#include "orders/ledger/sale_test_support.hpp"
#include "orders/reads/order_groups.hpp"

namespace velmora::orders {
namespace {

using testing::goods_line;
using testing::payment;

struct OrderCollect : testing::SaleFixture {
  void SetUp() override {
    testing::SaleFixture::SetUp();
    // 12.00 paid 2.00: 10.00 due.
    sell({.items = {goods_line("12.00")}, .payments = {payment(PaymentMethod::Cash, "2.00")}});
  }
  // Read afresh on each call, since a collection must name the group's current revision; a failed
  // load marks the test failed and answers 0.
  std::int64_t revision() {
    auto group = load_order_group(*db.crud, db.crud->scope, "Centro", 1);
    EXPECT_TRUE(group.ok());
    return group.ok() ? static_cast<std::int64_t>(group->group_revision) : 0;
  }
  // Without rev the current revision of group 1 is sent, even when order_id names another order.
  Result<OrderCollectPayload> collect(std::vector<PaymentInput> payments, std::int64_t order_id = 1,
                                     std::optional<std::int64_t> rev = std::nullopt) {
    return collect_order_amount_due(*db.crud, 1, OrderCollectBody{order_id, rev.value_or(revision()), std::move(payments)},
                                    testing::no_open_shift_hooks());
  }
};

TEST_F(OrderCollect, CashAndCardUpToTheAmountDue) {
  auto out = collect({payment(PaymentMethod::Cash, "6.00"), payment(PaymentMethod::Card, "4.00")});
  ASSERT_TRUE(out.ok()) << app_error_display(out.error());
  // The sale's own 2.00 holds sequence 1, so this collection starts at 2; 6.00 + 4.00 uses up the
  // 10.00 due exactly.
  EXPECT_EQ(out->collected_from_payment_sequence, 2);
  EXPECT_EQ(format_money_cents(out->group.amount_due), "0.00");
  EXPECT_EQ(db.one("SELECT GROUP_CONCAT(payment_sequence || ':' || payment_method || ':' || amount, ' ') FROM "
                   "order_payments WHERE order_id = 1 ORDER BY payment_sequence"),
            "1:cash:200 2:cash:600 3:card:400");
  auto text = json::write_ordered(json::encode(*out));
  EXPECT_NE(text.find("\"collected_from_payment_sequence\":2"), std::string::npos);
}

TEST_F(OrderCollect, Refusals) {
  // One above the current revision. The case that uses it sends no payments either, so its
  // CONFLICT shows that the revision is checked before the payments.
  std::int64_t stale = revision() + 1;
  struct Case {
    std::vector<PaymentInput> payments;
    std::int64_t order_id;
    std::optional<std::int64_t> revision;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {{payment(PaymentMethod::Cash, "10.01")}, 1, {}, errc::INVALID_INPUT, "payments must not exceed the amount due"},
      {{}, 1, {}, errc::INVALID_INPUT, "payments are required"},
      {{payment(PaymentMethod::Cash, "0.00")}, 1, {}, errc::INVALID_INPUT, "payment amount must be greater than zero"},
      {{}, 1, stale, errc::CONFLICT, "order has changed"},
      {{payment(PaymentMethod::Cash, "1.00")}, 1, -1, errc::CONFLICT, "order has changed"},
      {{payment(PaymentMethod::Cash, "1.00")}, 5, {}, errc::NOT_FOUND, "order does not exist"},
  };
  for (const auto& c : cases) {
    auto out = collect(c.payments, c.order_id, c.revision);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().code, c.code) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
  // The one row is the cash from SetUp: no refused case stored a payment.
  EXPECT_EQ(count("order_payments"), "1");
}

TEST_F(OrderCollect, CardApprovalsAndTheCashGate) {
  db.pay(1, 5, "card", 100, "R1");
  PaymentInput recorded = payment(PaymentMethod::Card, "1.00");
  // Same reference as the card payment stored above, which is what makes the second recording a
  // duplicate.
  recorded.transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "R1"};
  auto twice = collect({recorded});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code, errc::CARD_TRANSACTION_ALREADY_RECORDED);

  // With cash management on and no shift open, a card payment is stopped too, although it puts no
  // cash in the drawer.
  cash_management(true);
  auto gated = collect({payment(PaymentMethod::Card, "1.00")});
  ASSERT_FALSE(gated.ok());
  EXPECT_EQ(gated.error().code, errc::CASH_SESSION_NOT_OPEN);
}

TEST_F(OrderCollect, TheSettlementRoadLandsOnTheCurrentDocument) {
  // An adjustment (document 2) is the group's current document.
  db.add({.order_id = 2, .group = 1, .total = "1500", .type = "adjustment", .number = "A-R5-0000002", .source = "1",
          .created_at = "2099-01-01 00:00:00"});
  db.exec("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate) "
          "VALUES ('B1', 'laundry', 'Centro', 2, 'Camisa', 1500, 1, 21);");
  auto out = collect_on_order_group(*db.crud, 1, 1, {payment(PaymentMethod::Card, "3.00")}, testing::no_open_shift_hooks());
  ASSERT_TRUE(out.ok()) << app_error_display(out.error());
  EXPECT_EQ(out->current_order_id, 2);
  // Sequences count per document: document 1 already has a payment 1, yet the first one on
  // document 2 is 1 again.
  EXPECT_EQ(out->first_payment_sequence, 1);
  EXPECT_EQ(db.one("SELECT order_id || ':' || payment_sequence || ':' || amount FROM order_payments WHERE "
                   "payment_method = 'card'"),
            "2:1:300");
}

}  // namespace
}  // namespace velmora::orders
