/*
 * Checks first_item_on_ticket against a database with tickets in two stores, covering the choice
 * of the smallest id, lines without an item and the separation of stores.
 */
#include "open_orders/ticket_item_uses.hpp"

#include <gtest/gtest.h>

#include "open_orders/open_orders_test_support.hpp"

namespace velmora::open_orders {
namespace {

using testing::check;
using testing::TicketsDb;

TEST(TicketItemUses, TheSmallestItemOnTheStoresTickets) {
  TicketsDb t;
  // Centro's lines name items 7 and 5, in that order, plus one line with no item; Norte's only
  // line names item 3.
  t.exec("INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, status) VALUES "
         "('t1','B12345678','laundry','Centro',1,'received'), ('t2','B12345678','laundry','Norte',1,'received');"
         "INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, item_id, name, price, "
         "quantity, tax_rate, position) VALUES ('B12345678','laundry','Centro','t1',7,'A',100,1,21,1), "
         "('B12345678','laundry','Centro','t1',5,'B',100,1,21,2), ('B12345678','laundry','Centro','t1',NULL,'C',100,1,21,3), "
         "('B12345678','laundry','Norte','t2',3,'D',100,1,21,1);");
  // Item 3 is the smallest asked for but belongs to Norte's ticket, so 5 is expected. It also has
  // the later position, which shows that the id decides and not the line order.
  EXPECT_EQ(check(first_item_on_ticket(t.centro, {3, 5, 7})), std::optional<std::int64_t>(5));
  // An item that no line names, 9, does not get in the way of the one that is found.
  EXPECT_EQ(check(first_item_on_ticket(t.centro, {7, 9})), std::optional<std::int64_t>(7));
  // Another store's tickets keep nothing here.
  EXPECT_EQ(check(first_item_on_ticket(t.centro, {3, 9})), std::nullopt);
  // The same data seen from the other store: now 3 counts and Centro's 5 does not.
  EXPECT_EQ(check(first_item_on_ticket(t.norte, {3, 5})), std::optional<std::int64_t>(3));
}

}  // namespace
}  // namespace velmora::open_orders
