#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "cash/cash_register_actions.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_shift_gate.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "cash/cash_test_support.hpp"

namespace velmora::cash {
namespace {

using testing::CashShop;
using testing::failure;
using testing::ok;

// Two registers of Centro: term-1 stays in Caja 1, term-2 moves to Caja 2.
struct CashAttributionTest : ::testing::Test {
  CashShop shop;
  crud::CrudContext term1 = shop.context("term-1");
  crud::CrudContext term2 = shop.context("term-2");
  CashContext cash1 = shop.cash(term1);
  CashContext cash2 = shop.cash(term2);
  SignedInSession ana = CashShop::session(term1, 1);
  SignedInSession luis = CashShop::session(term2, 2);
  std::int64_t caja2 = 0;

  void SetUp() override {
    caja2 = ok(create_cash_register(cash1, ana, {"  Caja 2 "})).cash_register_id;
    shop.at("2025-03-01T08:00:00Z");
    ok(assign_cash_register(cash1, ana, {"term-2", caja2}));
  }
};

TEST_F(CashAttributionTest, EachRegisterCountsItsOwnTerminalsUpToTheClosingSecond) {
  shop.at("2025-03-01T09:00:00Z");
  auto s1 = ok(open_cash_session(cash1, ana, {"0"})).cash_session_id;
  auto s2 = ok(open_cash_session(cash2, luis, {"0"})).cash_session_id;
  shop.order(1, 1000, "2025-03-01T10:00:00Z", "term-1");
  shop.pay(1, 1, "cash", 1000, "2025-03-01T10:00:00Z", "term-1");
  shop.order(2, 700, "2025-03-01T10:00:00Z", "term-2");
  shop.pay(2, 1, "cash", 700, "2025-03-01T10:00:00Z", "term-2");
  // Taken in the closing second: counts in the shift being closed.
  shop.order(3, 300, "2025-03-01T18:00:00Z", "term-1");
  shop.pay(3, 1, "cash", 300, "2025-03-01T18:00:00Z", "term-1");
  // Taken after the close: no shift of Caja 1 is open then.
  shop.order(4, 900, "2025-03-01T18:00:01Z", "term-1");
  shop.pay(4, 1, "cash", 900, "2025-03-01T18:00:01Z", "term-1");

  shop.at("2025-03-01T18:00:00Z");
  EXPECT_EQ(ok(close_cash_session(cash1, ana, {s1, "0"})).cash_sales, "13.00");
  shop.at("2025-03-01T19:00:00Z");
  EXPECT_EQ(ok(close_cash_session(cash1, ana, {s2, "0"})).cash_sales, "7.00");
}

TEST_F(CashAttributionTest, MovingATerminalLeavesItsEarlierMoneyBehind) {
  shop.at("2025-03-01T09:00:00Z");
  auto s1 = ok(open_cash_session(cash1, ana, {"0"})).cash_session_id;
  shop.order(1, 500, "2025-03-01T09:30:00Z", "term-2");
  shop.pay(1, 1, "cash", 500, "2025-03-01T09:30:00Z", "term-2");
  shop.at("2025-03-01T10:00:00Z");
  ok(assign_cash_register(cash1, ana, {"term-2", 1}));
  shop.order(2, 200, "2025-03-01T11:00:00Z", "term-2");
  shop.pay(2, 1, "cash", 200, "2025-03-01T11:00:00Z", "term-2");
  shop.at("2025-03-01T12:00:00Z");
  EXPECT_EQ(ok(close_cash_session(cash1, ana, {s1, "0"})).cash_sales, "2.00");
}

TEST_F(CashAttributionTest, TheGateFollowsTheTerminalsRegister) {
  shop.at("2025-03-01T09:00:00Z");
  EXPECT_EQ(failure(cash_shift_gate(term1, shop.clock())), "CASH_SESSION_NOT_OPEN: the cash shift is not open");
  ok(open_cash_session(cash2, luis, {"0"}));
  EXPECT_EQ(failure(cash_shift_gate(term1, shop.clock())), "CASH_SESSION_NOT_OPEN: the cash shift is not open");
  EXPECT_TRUE(cash_shift_gate(term2, shop.clock()).ok());
  ok(open_cash_session(cash1, luis, {"0"}));
  EXPECT_TRUE(cash_shift_gate(term1, shop.clock()).ok());
}

TEST_F(CashAttributionTest, RegisterListCreateAndAssign) {
  shop.at("2025-03-01T09:00:00Z");
  auto list = ok(list_cash_registers(cash1, ana, {}));
  ASSERT_EQ(list.registers.size(), 2u);
  EXPECT_EQ(list.registers[1].name, "Caja 2");
  ASSERT_EQ(list.terminals.size(), 2u);  // inactive term-2 too; Norte's term-9 not
  EXPECT_EQ(list.terminals[0].cash_register_id, 1);
  EXPECT_EQ(list.terminals[1].cash_register_id, caja2);

  EXPECT_EQ(failure(create_cash_register(cash1, ana, {" \t "})), "INVALID_INPUT: name is required");
  EXPECT_EQ(failure(assign_cash_register(cash1, ana, {"term-9", caja2})),
            "NOT_FOUND: terminal is not one of this store");
  EXPECT_EQ(failure(assign_cash_register(cash1, ana, {"term-1", 99})), "NOT_FOUND: cash register does not exist");
  // Already there: nothing written.
  ok(assign_cash_register(cash1, ana, {"term-2", caja2}));
  ok(assign_cash_register(cash1, ana, {"term-1", 1}));
  EXPECT_EQ(shop.shop.one("SELECT COUNT(*) FROM terminal_cash_registers"), "1");
  ok(assign_cash_register(cash1, ana, {"term-2", 1}));
  EXPECT_EQ(failure(assign_cash_register(cash1, ana, {"term-2", caja2})),
            "CONFLICT: the terminal changed cash register this second; try again");
  EXPECT_EQ(ok(list_cash_registers(cash1, ana, {})).terminals[1].cash_register_id, 1);
}

TEST(CashRegisterIndex, AssignmentsApplyFromTheirOwnSecond) {
  CashRegisterIndex index;
  index.registers = {{3, "", "", "Centro", "Caja 1", ""}, {5, "", "", "Centro", "Caja 2", ""}};
  index.assignments["t"] = {{"", "", "Centro", "t", "2025-03-01T10:00:00Z", 5},
                            {"", "", "Centro", "t", "2025-03-01T12:00:00Z", 3}};
  struct Case {
    const char* terminal;
    const char* moment;
    std::int64_t reg;
  } cases[] = {
      {"t", "2025-03-01T09:59:59Z", 3}, {"t", "2025-03-01T10:00:00Z", 5}, {"t", "2025-03-01T11:59:59Z", 5},
      {"t", "2025-03-01T12:00:00Z", 3}, {"T", "2025-03-01T11:00:00Z", 3}, {"other", "2025-03-01T11:00:00Z", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(find_register_entry(index, c.terminal, c.moment), c.reg) << c.terminal << c.moment;
}

}  // namespace
}  // namespace velmora::cash
