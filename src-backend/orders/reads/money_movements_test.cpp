/*
 * Checks the movements and the open amount due against a test database filled through `db.add` and
 * `db.pay`. Amounts go in as cents, so a total of "1500" is 15.00. Each movement test compares one
 * rendered text, which fixes the order of the entries and the absence of zero sums as well as the
 * amounts.
 */
#include "orders/reads/money_movements.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct MoneyMovements : ::testing::Test {
  testing::OrdersDb db;

  std::vector<rows::orders_Row> documents(std::int64_t group) {
    crud::RowQuery query;
    query.filter = crud::filter::eq(rows::orders_col::order_group_id, boost::json::value(group));
    return *rows::query_orders_rows(*db.crud, query);
  }
  // On failure the text stays empty, so the caller's comparison fails too and the missing result
  // is not dereferenced.
  std::string moves(std::int64_t group) {
    auto out = collect_order_money_movements(*db.crud, documents(group));
    EXPECT_TRUE(out.ok()) << app_error_display(out.error());
    std::string text;
    if (out.ok()) {
      for (const auto& m : *out) text += fmt::format("{} {} {};", m.paid_at, enum_text(m.payment_method), format_money_cents(m.amount));
    }
    return text;
  }
};

// Group 1 is created an hour before it is paid, so the 5.00 change and the 20.00 payment stay
// apart. Group 2 has both at 10:00, where they merge into 20.00 - 5.00 = 15.00.
TEST_F(MoneyMovements, PaymentsLessChangeByMoment) {
  db.add({.order_id = 1, .total = "1500", .created_at = "2024-05-01 09:00:00"});
  db.pay(1, 1, "cash", 2000);  // paid at 10:00
  EXPECT_EQ(moves(1), "2024-05-01 09:00:00 cash -5.00;2024-05-01 10:00:00 cash 20.00;");
  db.add({.order_id = 2, .group = 2, .total = "1500", .created_at = "2024-05-01 10:00:00"});
  db.pay(2, 1, "cash", 2000);
  EXPECT_EQ(moves(2), "2024-05-01 10:00:00 cash 15.00;");
}

// The three documents share one moment, so order_id decides their order in the text. The
// adjustment's cash nets to 25.00 - 25.00 = 0 and has no entry.
TEST_F(MoneyMovements, AdjustmentMovesWhatDiffersFromItsSource) {
  db.add({.order_id = 1, .total = "3000", .created_at = "2024-05-01 10:00:00"});
  db.pay(1, 1, "cash", 3000);
  db.add({.order_id = 2, .total = "-500", .type = "refund", .number = "T-R5-0000002", .source = "1",
          .created_at = "2024-05-01 10:00:00"});
  db.pay(2, 1, "cash", -500);
  db.add({.order_id = 3, .total = "3500", .type = "adjustment", .number = "T-R5-0000003", .source = "1",
          .created_at = "2024-05-01 10:00:00"});
  db.pay(3, 1, "cash", 2500);
  db.pay(3, 2, "card", 1000);
  // Per document: the sale's 30.00, the refund's -5.00; the adjustment took
  // 25.00 cash (what the source kept) and 10.00 more by card.
  EXPECT_EQ(moves(1), "2024-05-01 10:00:00 cash 30.00;2024-05-01 10:00:00 cash -5.00;2024-05-01 10:00:00 card 10.00;");

  // Leaves the adjustment without its source in the list. Erasing the first two rows relies on the
  // documents coming back by order_id.
  auto only_adjustment = documents(1);
  only_adjustment.erase(only_adjustment.begin(), only_adjustment.begin() + 2);
  auto missing = collect_order_money_movements(*db.crud, only_adjustment);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "adjustment source is missing");
}

// The sum reads the derived groups, so it is 0 until they are rebuilt. Then Centro owes 10.00 +
// (25.00 - 5.00) = 30.00 and Norte 7.00, together 37.00. Both stores use order_id 1, so the
// rebuild must keep them apart.
TEST_F(MoneyMovements, OpenAmountDue) {
  db.add({.order_id = 1, .total = "1000"});
  db.add({.order_id = 2, .group = 2, .total = "2500"});
  db.pay(2, 1, "card", 500);
  db.add({.order_id = 1, .total = "700", .location = "Norte"});
  EXPECT_EQ(*sum_open_amount_due(*db.crud, std::nullopt), 0);
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Norte").ok());
  EXPECT_EQ(*sum_open_amount_due(*db.crud, std::nullopt), 3700);
  EXPECT_EQ(*sum_open_amount_due(*db.crud, "Centro"), 3000);
}

}  // namespace
}  // namespace velmora::orders
