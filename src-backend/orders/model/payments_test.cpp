/*
 * Checks payments from the request text to the stored rows, and the money paid back from an order.
 * The plain tests call the validators and split functions alone; those on PaymentsDb run against
 * the in-memory database and read the result back with SQL. Error cases compare the exact message,
 * and the code where there is one, so they also fix which check answers first when several would
 * fail. Request amounts are decimal text, while the SQL columns and the MoneyBack numbers are in
 * cents.
 */
#include "orders/model/payments.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/ledger/money_back.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using test_support::expect_error;

PaymentInput cash(std::string amount) { return {PaymentMethod::Cash, std::move(amount), {}}; }
// The reference goes in untrimmed, so a test can pass blanks or padding; without one the payment
// carries no transaction at all.
PaymentInput card(std::string amount, std::optional<std::string> reference = {}) {
  PaymentInput p{PaymentMethod::Card, std::move(amount), {}};
  if (reference) p.transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, *reference};
  return p;
}

// 50.00 in cash on 30.00 gives 20.00 change and leaves nothing due, and the row keeps the full
// 50.00 received. 10.00 by card leaves 20.00 due.
TEST(SalePayments, ChangeAndLimits) {
  auto sale = validate_sale_payments("30.00", {cash("50.00")});
  ASSERT_TRUE(sale.ok());
  EXPECT_EQ(sale->change, "20.00");
  EXPECT_EQ(sale->rows.at(0).amount, "50.00");
  EXPECT_EQ(*amount_due_from_sums("30.00", *sale), "0.00");
  auto partial = validate_sale_payments("30.00", {card("10.00")});
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(*amount_due_from_sums("30.00", *partial), "20.00");

  struct Case {
    std::vector<PaymentInput> payments;
    std::string message;
  };
  PaymentInput cash_with_tx = cash("1.00");
  cash_with_tx.transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "A"};
  // Each list breaks one rule against a total of 12.50; the first is a single cent over. "0.004"
  // is a number but less than a cent, so it fails as not greater than zero and not as malformed.
  const Case cases[] = {
      {{card("12.51")}, "card payments must not exceed total_amount"},
      {{cash_with_tx}, "only card payments carry a terminal transaction"},
      {{card("1.00", "  ")}, "transaction reference is required"},
      {{cash("0.004")}, "payment amount must be greater than zero"},
      {{cash(" ")}, "payment amount is required"},
      {{cash("x")}, "payment amount must be a finite number"},
  };
  for (const auto& c : cases) {
    auto got = validate_sale_payments("12.50", c.payments);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error(), c.message);
  }
}

// Starting at 4, the third payment gets 6. The reference " R1 " comes back trimmed, and cash over
// the due amount is refused, unlike in a sale.
TEST(CollectPayments, SequencesAndLimits) {
  auto rows = validate_collect_payments("30.00", {cash("1"), card("2", " R1 "), cash("3")}, 4);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].payment_sequence, 4);
  EXPECT_EQ((*rows)[2].payment_sequence, 6);
  EXPECT_EQ((*rows)[1].reference, "R1");
  EXPECT_EQ(validate_collect_payments("15.00", {cash("20.00")}, 1).error(), "payments must not exceed the amount due");
  EXPECT_EQ(validate_collect_payments("15.00", {}, 1).error(), "payments are required");
}

// The request row of 8.00 covers a card part of 800 exactly, so its reference moves to the card
// row. It does not cover 900, so that row has none.
TEST(SplitRows, CardRowTakesTheOneReference) {
  std::vector<NewOrderPayment> request{{"10.00", {}, {}, 1, PaymentMethod::Cash, false},
                                       {"8.00", {}, std::string("REF"), 2, PaymentMethod::Card, false}};
  auto rows = payment_rows_for_split(500, 800, request);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].reference, "REF");
  EXPECT_EQ((*rows)[1].payment_sequence, 2);
  // The card row is at index 0 here because a cash part of 0 makes no row.
  EXPECT_FALSE((*payment_rows_for_split(0, 900, request))[0].reference.has_value());
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty orders and
// its own open transaction.
struct PaymentsDb : ::testing::Test {
  testing::OrdersDb db;
  crud::CrudContext& ctx() { return *db.crud; }
};

// The first row has no time of its own and takes the default; the second keeps its own. Only the
// row with a reference gets a provider.
TEST_F(PaymentsDb, InsertsRowsWithProviderOnlyForReferences) {
  db.add({.order_id = 1});
  std::vector<NewOrderPayment> rows{{"10.00", {}, {}, 1, PaymentMethod::Cash, false},
                                    {"5.00", std::string("2024-06-01 09:00:00"), std::string("ABC"), 2,
                                     PaymentMethod::Card, false}};
  ASSERT_TRUE(insert_order_payments(ctx(), 7, 1, "2024-05-01 12:00:00", rows).ok());
  EXPECT_EQ(db.one("SELECT provider FROM order_payments WHERE payment_sequence = 1"), "<null>");
  EXPECT_EQ(db.one("SELECT provider || reference || paid_at FROM order_payments WHERE payment_sequence = 2"),
            "redsys_tpvpcABC2024-06-01 09:00:00");
  // The text joins 1000 cents, terminal "term-1" and worker 7, hence "1000term-17".
  EXPECT_EQ(db.one("SELECT amount || terminal_id || cashier_worker_id FROM order_payments WHERE payment_sequence = 1"),
            "1000term-17");
}

// ABC is recorded as a pay-back in the tenant's other store, and OTHER in another tenant. A
// recorded approval therefore blocks across stores and whatever the direction of the money, but
// not across tenants.
TEST_F(PaymentsDb, CardApprovalRecordedOnce) {
  db.add({.order_id = 1});
  db.add({.order_id = 1, .location = "Norte"});
  db.pay(1, 1, "card", -500, "ABC", true, "B1", "Norte");
  db.add({.order_id = 1}, "B2");
  db.pay(1, 1, "card", 500, "OTHER", false, "B2");
  auto tx = [](std::string ref) { return std::optional<PaymentTransaction>(PaymentTransaction{PaymentProvider::RedsysTpvpc, ref}); };
  expect_error(check_card_transaction_unrecorded(ctx(), tx(" ABC ")), "CARD_TRANSACTION_ALREADY_RECORDED",
               "card transaction already recorded");
  // References compare by case, so "abc" is not the recorded "ABC".
  EXPECT_TRUE(check_card_transaction_unrecorded(ctx(), tx("abc")).ok());
  EXPECT_TRUE(check_card_transaction_unrecorded(ctx(), tx("OTHER")).ok());
  EXPECT_TRUE(check_card_transaction_unrecorded(ctx(), std::nullopt).ok());
  expect_error(check_card_transaction_unrecorded(ctx(), tx("  ")), "INVALID_INPUT", "transaction reference is required");
  // Trimming comes before the comparison, so "N1" and " N1" count as the same approval.
  expect_error(check_card_transactions_unrecorded(ctx(), {card("1", "N1"), card("1", " N1")}), "INVALID_INPUT",
               "a card approval pays once: the request names it twice");
  // The first failing payment in request order decides the error. Here the recorded ABC hides the
  // blank after it; the next case swaps the two and gets the other error.
  expect_error(check_card_transactions_unrecorded(ctx(), {card("1", "ABC"), card("1", " ")}),
               "CARD_TRANSACTION_ALREADY_RECORDED", "card transaction already recorded");
  expect_error(check_card_transactions_unrecorded(ctx(), {card("1", " "), card("1", "ABC")}), "INVALID_INPUT",
               "transaction reference is required");
  // The adjustment's own approval and those of the payments are compared with each other, so N2 in
  // both places is a duplicate.
  expect_error(check_adjustment_card_transactions_unrecorded(ctx(), {card("1", "N2")}, tx("N2")), "INVALID_INPUT",
               "a card approval pays once: the request names it twice");
  // The adjustment's own approval comes first, then the payments' in request order.
  expect_error(check_adjustment_card_transactions_unrecorded(ctx(), {card("1", "ABC")}, tx(" ")), "INVALID_INPUT",
               "transaction reference is required");
  // This swaps the case above: now the adjustment's ABC is recorded, and it answers before the
  // blank payment reference.
  expect_error(check_adjustment_card_transactions_unrecorded(ctx(), {card("1", " ")}, tx("ABC")),
               "CARD_TRANSACTION_ALREADY_RECORDED", "card transaction already recorded");
}

// With no amounts named, 3000 leaving splits into the default 2000 in cash and 1000 by card.
TEST(MoneySplit, DefaultAndNamedSplits) {
  MoneyBack cancel{.default_cash = 2000, .card_held = 1000, .leaving = 3000};
  auto split = resolve_refund_money_split(cancel);
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->cash, 2000);
  EXPECT_EQ(split->card, 1000);
  // A negative default must not become negative cash: cash ends at 0, and the whole 500 leaving
  // goes to the card, within the 1000 held.
  MoneyBack negative{.default_cash = -500, .card_held = 1000, .leaving = 500};
  EXPECT_EQ(resolve_refund_money_split(negative)->card, 500);
  EXPECT_EQ(resolve_refund_money_split(negative)->cash, 0);

  struct Case {
    MoneyBack back;
    std::string code, message;
  };
  // The amounts are picked so that one rule fails at a time. In the first case 5 + 12 equals the
  // 1700 leaving, so only the card limit of 1000 is broken. In the fourth, 3 + 4 makes 700 against
  // 800. In the last the sum fits, but a card transaction comes with no card refund.
  const Case cases[] = {
      {{.card_held = 1000, .refund_cash_amount = "5", .refund_card_amount = "12", .leaving = 1700},
       "REFUND_CARD_EXCEEDS_PAID", "a card is paid back at most what the order holds by card"},
      {{.card_held = 1000, .refund_cash_amount = "5", .leaving = 500}, "INVALID_INPUT",
       "refund_card_amount is required"},
      {{.card_held = 1000, .refund_cash_amount = "-1", .refund_card_amount = "0", .leaving = 0}, "INVALID_INPUT",
       "refund_cash_amount must be nonnegative"},
      {{.card_held = 1000, .refund_cash_amount = "3", .refund_card_amount = "4", .leaving = 800}, "INVALID_INPUT",
       "the money paid back must equal what leaves the order"},
      {{.card_held = 1000, .refund_cash_amount = "8", .refund_card_amount = "0", .leaving = 800,
        .card_transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "R"}},
       "INVALID_INPUT", "only a card refund carries a terminal transaction"},
  };
  for (const auto& c : cases) expect_error(resolve_refund_money_split(c.back), c.code, c.message);
}

// With only the first flag set, the held 2000 drops to 0 in the result and the 500 balance stays.
// When there is 0 to give back, the same choice is an error.
TEST(ReturnedDeductions, PickAndPreview) {
  expect_error(pick_returned_deductions(true, false, 0, 500), "INVALID_INPUT",
               "the order holds no such deduction to give back");
  auto caps = pick_returned_deductions(true, false, 2000, 500);
  ASSERT_TRUE(caps.ok());
  EXPECT_EQ(caps->gift_card, 0);
  EXPECT_EQ(caps->balance, 500);
  AppliedDeductions kept;  // the kept garments hold nothing
  // The kept part holds nothing, so the held gift card value of 2000 is returned in full and
  // marked as forced. The balance entry is absent, as none was held.
  auto payload = returned_deductions_payload({2000, 0}, kept);
  ASSERT_TRUE(payload.ok());
  ASSERT_TRUE(payload->gift_card.has_value());
  EXPECT_FALSE(payload->balance.has_value());
  EXPECT_TRUE(payload->gift_card->is_forced);
  EXPECT_EQ(payload->gift_card->returned_amount, payload->gift_card->held_amount);
}

// One call pays back by both methods and also returns a gift card value of 500 and a balance of
// 300. The gate counts its calls: two payment rows still mean one call.
TEST_F(PaymentsDb, MoneyBackWritesRowsCardAndBalance) {
  // This is the first client in an empty table, so its id is 1, which the order and the queries
  // below rely on.
  db.exec("INSERT INTO clients (tax_id, store_type, client_name, balance) VALUES ('B1', 'laundry', 'Ana', 100);");
  db.add({.order_id = 1, .client_id = "1"});
  int gate_calls = 0;
  OrderHooks gate{.cash_shift_gate = [&](crud::CrudContext&, const UtcClock&) -> Result<void> {
    ++gate_calls;
    return {};
  }};
  MoneyBack back{.default_cash = 2000, .card_held = 1000, .leaving = 3000, .returned_gift_card_value = 500,
                 .returned_client_balance = 300,
                 .card_transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, " REF "}};
  ASSERT_TRUE(record_money_back(ctx(), gate, 7, {"Centro", 1, 1}, back, 3, true, "2024-05-02 10:00:00").ok());
  EXPECT_EQ(gate_calls, 1);
  // Each item joins sequence, method, amount, pay-back flag and reference, with '-' for none.
  // "3cash-20001-" is row 3, cash, -2000, flag 1, no reference. Numbering starts at the 3 passed
  // in, amounts are stored negative, and " REF " is trimmed.
  EXPECT_EQ(db.one("SELECT group_concat(payment_sequence || payment_method || amount || is_pay_back || "
                   "coalesce(reference, '-'), ' ') FROM order_payments"),
            "3cash-20001- 4card-10001REF");
  // The starting balance of 100 plus the returned 300.
  EXPECT_EQ(db.one("SELECT balance FROM clients WHERE client_id = 1"), "400");
  EXPECT_EQ(db.one("SELECT client_amount_returned FROM orders"), "300");
  EXPECT_EQ(db.one("SELECT g.amount || g.status || g.source_order_id FROM gift_cards g JOIN orders o "
                   "ON o.returned_gift_card_number = g.card_number"),
            "500active1");
}

// The order row no longer names a client. Without a client id in the call the balance has nowhere
// to go and the call fails; with id 42, which has no client row, the 300 goes onto a gift card and
// client_amount_returned stays 0.
TEST_F(PaymentsDb, BalanceOfADeletedClientGoesOnTheCard) {
  db.add({.order_id = 1, .client_id = "NULL"});
  db.exec("UPDATE orders SET client_id = NULL");
  OrderHooks gate{.cash_shift_gate = [](crud::CrudContext&, const UtcClock&) -> Result<void> { return {}; }};
  MoneyBack back{.returned_client_balance = 300};
  expect_error(record_money_back(ctx(), gate, 7, {"Centro", 1, std::nullopt}, back, 1, false, "x"),
               "DB_RUNTIME_UNAVAILABLE", "数据库暂时不可用，请重试");
  ASSERT_TRUE(record_money_back(ctx(), gate, 7, {"Centro", 1, 42}, back, 1, false, "x").ok());
  EXPECT_EQ(db.one("SELECT client_amount_returned FROM orders"), "0");
  EXPECT_EQ(db.one("SELECT amount FROM gift_cards"), "300");
  // Giving back a balance moves no cash or card money, so no payment row is written.
  EXPECT_EQ(db.one("SELECT count(*) FROM order_payments"), "0");
}

// This gate fails whenever it is called, so the first success shows that it was not asked. With
// 100 leaving, its error comes back unchanged.
TEST_F(PaymentsDb, NothingLeavingSkipsTheGate) {
  db.add({.order_id = 1});
  OrderHooks gate{.cash_shift_gate = [](crud::CrudContext&, const UtcClock&) -> Result<void> {
    return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
  }};
  EXPECT_TRUE(record_money_back(ctx(), gate, 7, {"Centro", 1, {}}, MoneyBack{}, 1, false, "x").ok());
  expect_error(record_money_back(ctx(), gate, 7, {"Centro", 1, {}}, MoneyBack{.default_cash = 100, .leaving = 100}, 1,
                                 false, "x"),
               "CASH_SESSION_NOT_OPEN", "the cash shift is not open");
}

}  // namespace
}  // namespace velmora::orders
