/*
 * These tests run the cash actions against a CashShop whose clock is moved by hand with shop.at,
 * so that opening, closing and payment moments are exact. Results are checked through the typed
 * replies, their JSON, the error texts and direct SQL. Amounts are decimal text in the actions but
 * whole cents in SQL and in the order and payment helpers.
 */
#include "cash/cash_sessions.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/json_codec.hpp"
#include "base/money.hpp"
#include "cash/cash_movements.hpp"
#include "cash/cash_register_actions.hpp"
#include "cash/cash_shift_gate.hpp"
#include "cash/cash_test_support.hpp"

namespace velmora::cash {
namespace {

using testing::CashShop;
using testing::failure;
using testing::js;
using testing::ok;

// Members are initialised in the order declared, and each one builds on those above it: the
// context needs the shop, and the cash context and the session need term1. Reordering them would
// use a member before it exists.
struct CashSessionsTest : ::testing::Test {
  CashShop shop;
  crud::CrudContext term1 = shop.context("term-1");
  CashContext cash = shop.cash(term1);
  SignedInSession ana = CashShop::session(term1, 1);

  std::int64_t open(std::string amount, CashContext& c, const SignedInSession& s) {
    return ok(open_cash_session(c, s, {std::move(amount)})).cash_session_id;
  }
  std::int64_t open(std::string amount = "100.00") { return open(std::move(amount), cash, ana); }
  // Closes as worker 2 (Luis) while open() defaults to worker 1 (Ana), so a mix-up of the opening
  // and closing worker shows up in the names.
  CashSessionView close(std::int64_t id, std::string counted = "0.00") {
    return ok(close_cash_session(cash, CashShop::session(term1, 2), {id, std::move(counted)}));
  }
  // Leaves the clock at the given moment, so calls within a test should go forward in time.
  void move(const char* moment, const CashMovementsRecordInput& input) {
    shop.at(moment);
    ok(record_cash_movement(cash, ana, input));
  }
  static CashMovementsRecordInput pay_in(std::int64_t id, std::string amount, std::optional<std::string> reason = {}) {
    return {CashPayIn{{std::move(amount), std::move(reason), id}}};
  }
  static CashMovementsRecordInput pay_out(std::int64_t id, std::string amount, std::optional<std::string> reason = {}) {
    return {CashPayOut{{std::move(amount), std::move(reason), id}}};
  }
};

TEST_F(CashSessionsTest, CurrentOnAFreshStoreAndWithTheCapabilityOff) {
  auto current = ok(read_current_cash_session(cash, ana, {}));
  EXPECT_EQ(json::encode(current), js(R"({"cash_register_name":"Caja 1","last":null,"shift":null})"));

  shop.cash_management_off();
  EXPECT_EQ(failure(read_current_cash_session(cash, ana, {})), "CAPABILITY_DISABLED: capability is disabled: cash_management");
  EXPECT_EQ(failure(open_cash_session(cash, ana, {"1.00"})), "CAPABILITY_DISABLED: capability is disabled: cash_management");
  // The gate lets money move although no shift was ever opened, since it applies only while the
  // capability is on.
  EXPECT_TRUE(cash_shift_gate(term1, shop.clock()).ok());
}

TEST_F(CashSessionsTest, OpeningAmounts) {
  // The outcome is either the amount expected in the table or the full error text.
  struct Case {
    const char* text;
    const char* outcome;
  } cases[] = {
      {"12.345", "12.35"},
      {"0", "0.00"},
      {" 9999999.99 ", "9999999.99"},
      {"-0.01", "INVALID_INPUT: opening_amount must be zero or more"},
      {"abc", "INVALID_INPUT: opening_amount: decimal must be a finite number"},
      {"10000000.00", "INVALID_INPUT: opening_amount: decimal is out of range"},
  };
  // Each case gets its own shop, because an accepted amount leaves a shift open that would make
  // the next open fail. The cases cover rounding, zero, surrounding spaces, the highest amount
  // taken and the first whole amount past it.
  for (const auto& c : cases) {
    CashShop fresh;
    auto ctx = fresh.context();
    auto cc = fresh.cash(ctx);
    auto opened = open_cash_session(cc, CashShop::session(ctx), {c.text});
    if (!opened) {
      EXPECT_EQ(failure(opened), c.outcome) << c.text;
      continue;
    }
    // The column holds cents, so the expected "12.35" is turned into 1235 before the comparison.
    EXPECT_EQ(fresh.shop.one("SELECT opening_amount FROM cash_sessions"), std::to_string(parse_money_literal(c.outcome)))
        << c.text;
  }
}

TEST_F(CashSessionsTest, OneOpenShiftPerRegisterAndNoReopenInTheClosingSecond) {
  auto id = open();
  EXPECT_EQ(failure(open_cash_session(cash, ana, {"1.00"})),
            "CASH_SESSION_ALREADY_OPEN: the cash register already has an open shift");

  shop.at("2025-03-01T18:00:00Z");
  // The close and the refused open below share the second 18:00:00Z; one second later the same
  // open goes through.
  close(id);
  EXPECT_EQ(failure(open_cash_session(cash, ana, {"1.00"})),
            "CONFLICT: the last shift of this cash register closed this second; try again");
  shop.at("2025-03-01T18:00:01Z");
  EXPECT_GT(open("1.00"), id);
}

TEST_F(CashSessionsTest, CloseFreezesTheTotalsOnce) {
  auto id = open("100.00");
  shop.order(1, 3550, "2025-03-01T10:00:00Z");
  shop.pay(1, 1, "cash", 3550, "2025-03-01T10:00:00Z");
  // The spaces around the reason test trimming: the view is expected to show "Cambio".
  move("2025-03-01T11:00:00Z", pay_in(id, "20.00", "  Cambio "));
  move("2025-03-01T12:00:00Z", pay_out(id, "50.00", "Banco"));
  EXPECT_EQ(failure(read_cash_session_detail(cash, ana, {id})), "CONFLICT: the cash shift is still open");

  shop.at("2025-03-01T20:00:00Z");
  // Expected is 100.00 opening + 35.50 sale + 20.00 in - 50.00 out = 105.50, so a count of 100.00
  // is 5.50 short.
  auto view = close(id, "100.00");
  EXPECT_EQ(view.cash_sales, "35.50");
  EXPECT_EQ(view.expected_amount, "105.50");
  EXPECT_EQ(view.difference_amount, "-5.50");
  EXPECT_EQ(view.closed_worker_name, "Luis");
  ASSERT_EQ(view.movements.size(), 2u);
  EXPECT_EQ(view.movements[0].reason, "Cambio");
  EXPECT_EQ(view.movements[1].movement_type, CashMovementType::PayOut);
  // Checks the row itself: totals of kinds that did not occur are stored as 0, not left NULL.
  EXPECT_EQ(shop.shop.one("SELECT COUNT(*) FROM cash_sessions WHERE status = 'closed' AND closed_at = "
                          "'2025-03-01T20:00:00Z' AND closed_terminal_id = 'term-1' AND closed_worker_id = 2 AND "
                          "counted_amount = 10000 AND expected_amount = 10550 AND cash_sales_amount = 3550 AND "
                          "pay_in_amount = 2000 AND pay_out_amount = 5000 AND card_count = 0 AND card_amount = 0 AND "
                          "adjustment_count = 0 AND adjustment_amount = 0 AND cancellation_count = 0 AND "
                          "cancellation_amount = 0 AND refund_count = 0 AND refund_amount = 0"),
            "1");
  // A later detail read must match the reply of the close field for field.
  EXPECT_EQ(json::encode(ok(read_cash_session_detail(cash, ana, {id}))), json::encode(view));

  // The clock moves on first, so a second close that slipped through would carry another closing
  // time. The shift exists but is closed, whereas id + 7 is unknown and answers NOT_FOUND.
  shop.at("2025-03-01T20:00:05Z");
  EXPECT_EQ(failure(close_cash_session(cash, ana, {id, "1.00"})), "CASH_SESSION_NOT_OPEN: the cash shift is not open");
  EXPECT_EQ(failure(close_cash_session(cash, ana, {id + 7, "1.00"})), "NOT_FOUND: cash session does not exist");
  EXPECT_EQ(failure(read_cash_session_detail(cash, ana, {id + 7})), "NOT_FOUND: cash session does not exist");
}

TEST_F(CashSessionsTest, TotalsOfSalesChangeCardsAndDocuments) {
  // Opens with nothing in the drawer, and the orders and payments below are stored directly with
  // their own moments.
  auto id = open("0.00");
  // 15.00 paid 20.00 cash: 5.00 change.
  shop.order(1, 1500, "2025-03-01T10:00:00Z");
  shop.pay(1, 1, "cash", 2000, "2025-03-01T10:00:00Z");
  // 12.50 by card.
  shop.order(2, 1250, "2025-03-01T10:05:00Z");
  shop.pay(2, 1, "card", 1250, "2025-03-01T10:05:00Z");
  // A sale paid before the shift, cancelled in it: the cancellation counts, its money not.
  shop.order(3, 1250, "2025-02-28T10:00:00Z", "term-1", "simplified", "NULL", "2025-03-01T11:00:00Z");
  // This payment lies before the shift and adds nothing to it; only the 12.50 handed back on the
  // next line does.
  shop.pay(3, 1, "cash", 1250, "2025-02-28T10:00:00Z");
  shop.pay(3, 2, "cash", -1250, "2025-03-01T11:00:00Z", "term-1", true);
  // A refund of 4.00 of the card sale, paid back by card, its moments in another stored form.
  shop.order(4, -400, "2025-03-01 12:00:00", "term-1", "refund", "2");
  // The moment is stored with a space and no "Z", and must still be placed inside the shift.
  shop.pay(4, 1, "card", -400, "2025-03-01 12:00:00");
  // An adjustment of sale 1 to 18.00 with 3.00 more in cash.
  shop.order(5, 1800, "2025-03-01T13:00:00Z", "term-1", "adjustment", "1");
  // The payment carries the full 18.00 of the adjustment; the 15.00 already collected for sale 1
  // has to come off again, which leaves 3.00.
  shop.pay(5, 1, "cash", 1800, "2025-03-01T13:00:00Z");

  shop.at("2025-03-01T20:00:00Z");
  auto v = close(id, "0.00");
  // 20.00 - 5.00 change - 12.50 paid back + 18.00 - 15.00 the adjusted sale collected.
  EXPECT_EQ(v.cash_sales, "5.50");
  // The refund's card payment is counted beside the sale's, giving 2 payments and 12.50 - 4.00 =
  // 8.50.
  EXPECT_EQ(v.card_count, 2);
  EXPECT_EQ(v.card_amount, "8.50");
  EXPECT_EQ(json::encode(v.cancellations), js(R"({"amount":"-12.50","count":1})"));
  EXPECT_EQ(json::encode(v.refunds), js(R"({"amount":"-4.00","count":1})"));
  // The amount is the change against sale 1, 18.00 - 15.00, not the new total.
  EXPECT_EQ(json::encode(v.adjustments), js(R"({"amount":"3.00","count":1})"));
}

TEST_F(CashSessionsTest, MovementsGoOnlyIntoTheShiftTheCashierSaw) {
  // No shift is open yet, so the id in the input does not matter.
  EXPECT_EQ(failure(record_cash_movement(cash, ana, pay_in(1, "1.00"))), "CASH_SESSION_NOT_OPEN: the cash shift is not open");
  auto id = open();
  // "0.004" is above zero as written but rounds to 0 cents, so it is refused like a zero. The last
  // case names a shift other than the open one.
  struct Case {
    CashMovementsRecordInput input;
    const char* outcome;
  } cases[] = {
      {pay_in(id, "0.004"), "INVALID_INPUT: amount must be more than zero"},
      {pay_out(id, "-3"), "INVALID_INPUT: amount must be more than zero"},
      {pay_out(id, "x"), "INVALID_INPUT: amount: decimal must be a finite number"},
      {pay_out(id, "10000000"), "INVALID_INPUT: amount: decimal is out of range"},
      {pay_in(id + 1, "1.00"), "CONFLICT: the open shift changed"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(record_cash_movement(cash, ana, c.input)), c.outcome);

  move("2025-03-01T10:00:00Z", pay_out(id, "5.00", "  Banco "));
  // A reason of spaces alone is stored as NULL, which makes it the single row counted below.
  move("2025-03-01T10:00:00Z", pay_out(id, "5.00", "   "));
  move("2025-03-01T10:01:00Z", pay_in(id, "5.00", "Banco"));
  move("2025-03-01T10:02:00Z", pay_out(id, "5.00", "Compras"));
  move("2025-03-01T10:03:00Z", pay_out(id, "5.00", "Banco"));
  EXPECT_EQ(shop.shop.one("SELECT COUNT(*) FROM cash_movements WHERE reason IS NULL"), "1");
  // Reasons are kept apart by direction and repeats are merged: "Banco" was used for two pay-outs
  // and one pay-in, and appears once in each list. The blank reason is left out.
  EXPECT_EQ(json::encode(ok(list_cash_movement_reasons(cash, ana, {}))),
            js(R"({"pay_in":["Banco"],"pay_out":["Banco","Compras"]})"));
}

TEST_F(CashSessionsTest, CurrentShowsTheOpenShiftOrTheLastCount) {
  shop.at("2025-03-01T22:30:00Z");  // 23:30 in Madrid
  auto id = open("50.00");
  auto current = ok(read_current_cash_session(cash, ana, {}));
  ASSERT_TRUE(current.shift);
  EXPECT_EQ(current.shift->opened_worker_name, "Ana");
  EXPECT_FALSE(current.shift->is_previous_day);
  shop.at("2025-03-01T23:30:00Z");  // 00:30 the next store day
  // Both moments are on 1 March in UTC, so this holds only if the days are compared in the store's
  // zone.
  EXPECT_TRUE(ok(read_current_cash_session(cash, ana, {})).shift->is_previous_day);

  close(id, "61.20");
  // Removes the worker who closed the shift: the last count must still be shown, with a null name
  // in place of an error.
  shop.shop.exec("DELETE FROM workers WHERE worker_id = 2;");
  EXPECT_EQ(json::encode(ok(read_current_cash_session(cash, ana, {}))),
            js(R"({"cash_register_name":"Caja 1","last":{"closed_at":"2025-03-01T23:30:00Z","closed_worker_name":null,)"
            R"("counted_amount":"61.20"},"shift":null})"));
}

TEST_F(CashSessionsTest, ListShowsOpenShiftsAndPagesOfClosedOnes) {
  for (int i = 0; i < 3; ++i) {
    shop.at(fmt::format("2025-03-0{}T09:00:00Z", i + 1));
    auto id = open();
    shop.at(fmt::format("2025-03-0{}T20:00:00Z", i + 1));
    // With no sales or movements the expected amount is the opening 100.00, so counting 99.00
    // gives -1.00.
    close(id, "99.00");
  }
  shop.at("2025-03-05T09:00:00Z");
  auto open_id = open();
  // Closed shifts run from newest to oldest, so page 2 with a size of 2 holds just the one of 1
  // March. The open shift is returned on this page as well.
  auto page = ok(list_cash_sessions(cash, ana, {2, 2}));
  ASSERT_EQ(page.open_sessions.size(), 1u);
  EXPECT_EQ(page.open_sessions[0].cash_session_id, open_id);
  EXPECT_EQ(page.open_sessions[0].difference_amount, std::nullopt);
  ASSERT_EQ(page.closed_sessions.size(), 1u);
  EXPECT_EQ(page.closed_sessions[0].opened_at, "2025-03-01T09:00:00Z");
  EXPECT_EQ(page.closed_sessions[0].difference_amount, "-1.00");
  EXPECT_EQ(json::encode(page.pagination), js(R"({"page":2,"page_size":2,"pages":2,"total":3})"));
  // Values out of range are refused, not replaced by the defaults that stand in for absent ones.
  EXPECT_EQ(failure(list_cash_sessions(cash, ana, {0, std::nullopt})), "INVALID_INPUT: page must be greater than zero");
  EXPECT_EQ(failure(list_cash_sessions(cash, ana, {std::nullopt, 501})),
            "INVALID_INPUT: page_size must be between 1 and 500");
}

}  // namespace
}  // namespace velmora::cash
