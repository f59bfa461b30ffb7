/*
 * Runs the deletes by key and by filter against one fixture database and checks the row count that
 * each of them answers. A single ticket with three lines is worn down step by step, so a case
 * depends on the rows that the cases before it left behind, and the order of the table is part of
 * the test.
 */
#include "open_orders/open_orders_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "open_orders/open_orders_test_support.hpp"

namespace velmora::open_orders {
namespace {

using testing::line;
using testing::TicketsDb;
namespace li = rows::open_order_items_col;

// Every delete answers how many rows it removed: one for a row that is
// there, none once it is gone or when the filter matches nothing.
TEST(OpenOrdersTables, DeletesAnswerTheRowsTheyRemoved) {
  TicketsDb t;
  t.create(1, "[" + line("Camisa", "3.00", "1") + "," + line("Falda", "5.00", "1") + "," + line("Abrigo", "8.00", "1") +
                  "]");
  const std::string ticket = TicketsDb::ticket_id(1);
  // Line ids are not part of the request, so one is read back from the table.
  const std::int64_t first_line =
      std::stoll(t.one("SELECT min(open_order_item_id) FROM open_order_items WHERE open_order_id = '" + ticket + "';"));
  const auto lines_of_ticket = f::eq(li::open_order_id, boost::json::value(ticket));
  // The cases hold callables, not results: nothing is deleted until the loop runs them. Of 3 lines
  // one goes by key, which leaves 2 for the filter and then 0.
  const struct {
    const char* name;
    std::function<Result<std::uint64_t>()> run;
    std::uint64_t removed;
  } cases[] = {
      {"a line by key", [&] { return delete_open_order_items_row(t.centro, first_line); }, 1},
      {"the same line again", [&] { return delete_open_order_items_row(t.centro, first_line); }, 0},
      {"the ticket's other lines", [&] { return delete_open_order_items_where(t.centro, lines_of_ticket); }, 2},
      {"lines of a ticket without lines", [&] { return delete_open_order_items_where(t.centro, lines_of_ticket); }, 0},
      {"the ticket by key", [&] { return delete_open_orders_row(t.centro, ticket); }, 1},
      {"the same ticket again", [&] { return delete_open_orders_row(t.centro, ticket); }, 0},
      {"a ticket that never was", [&] { return delete_open_orders_row(t.centro, TicketsDb::ticket_id(9)); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto removed = c.run();
    ASSERT_TRUE(removed.ok()) << app_error_display(removed.error());
    EXPECT_EQ(*removed, c.removed);
  }
  // Asks the table itself, so a delete that answered 1 but kept its row would still fail.
  EXPECT_EQ(t.one("SELECT count(*) FROM open_orders;"), "0");
}

}  // namespace
}  // namespace velmora::open_orders
