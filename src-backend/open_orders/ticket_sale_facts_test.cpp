/*
 * Checks the cent split on its own, then the sale facts against a test database filled with
 * hand-written orders, lines and payments. The database tests create tickets first, since the sold
 * lines refer to them by id, and then load the facts directly. Two of them also read the ticket
 * through the projection, to show that its pieces and money agree with those facts.
 */
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_sale_facts.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_list.hpp"
#include "open_orders/ticket_reads.hpp"

namespace velmora::open_orders {
namespace {

using testing::line;
using testing::TicketsDb;
using Weights = std::map<std::optional<std::size_t>, WideAmount>;

// The uneven cases pin down who gets the odd cent: with three equal weights and 1000 it is index 2
// when no none key exists, and the none key when it does. The empty case shows that 500 over no
// keys gives no shares.
TEST(TicketSaleSplit, SharesAlwaysAddUpToTheTotal) {
  struct Case {
    Weights weights;
    std::int64_t total;
    Weights expected;
  } cases[] = {
      {{{std::nullopt, 300}, {0, 350}, {1, 350}}, 1000, {{std::nullopt, 300}, {0, 350}, {1, 350}}},
      {{{0, 100}, {1, 100}, {2, 100}}, 1000, {{0, 333}, {1, 333}, {2, 334}}},
      {{{std::nullopt, 100}, {0, 100}, {1, 100}}, 1000, {{std::nullopt, 334}, {0, 333}, {1, 333}}},
      // No weight: the total goes one cent per key, cycling from the none key.
      {{{std::nullopt, 100}, {0, -100}, {1, 0}}, 5, {{std::nullopt, 2}, {0, 1}, {1, 2}}},
      // A negative payable keeps every cent too.
      {{{0, 1}, {1, 1}, {2, 1}}, -1000, {{0, -333}, {1, -333}, {2, -334}}},
      {{}, 500, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_amount_over_keys(c.weights, c.total), c.expected) << c.total;
}

// A store's sales written as the order writer stores them.
struct SalesDb : TicketsDb {
  // A source of NULL writes a plain sale and any other value a refund of that order. A group of 0
  // puts the document in a group named after itself, which the loader needs to find a sale; a
  // refund must be given its sale's group.
  void sale(std::int64_t order_id, std::int64_t total, std::string source = "NULL", std::int64_t group = 0) {
    exec(fmt::format("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
                     "subtotal, total_amount, invoice_type, order_status, order_group_id, source_order_id) VALUES "
                     "('B12345678','laundry','Centro','term-1',{0},'T-F2-{0:07}',{1},{1},'{2}','completed',{3},{4});",
                     order_id, total, source == "NULL" ? "simplified" : "refund", group ? group : order_id, source));
  }
  // The ticket id is quoted unless it is NULL, while ticket_line and source_item go into the
  // statement as raw SQL. A refund line needs source_item, the order_item_id it takes back, and a
  // negative quantity.
  void sold(std::int64_t order_id, const std::string& ticket, std::int64_t price, const std::string& quantity,
            std::int64_t total, std::string ticket_line = "NULL", std::string source_item = "NULL") {
    exec(fmt::format("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, "
                     "tax_rate, line_total_amount, source_open_order_id, source_open_order_item_id, "
                     "source_order_item_id) VALUES ('B12345678','laundry','Centro',{},'Camisa',{},'{}','21.00',{},{},{},{});",
                     order_id, price, quantity, total, ticket == "NULL" ? "NULL" : "'" + ticket + "'", ticket_line,
                     source_item));
  }
  // The payment sequence is fixed at 1, so this is meant for one payment per order.
  void paid(std::int64_t order_id, std::int64_t cents) {
    exec(fmt::format("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, "
                     "payment_method, amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES "
                     "('B12345678','laundry','Centro',{},1,'cash',{},'2026-03-10 10:00:00','term-1',1,0);",
                     order_id, cents));
  }
  // Reads the ticket afresh, so an order_id set by a direct UPDATE is seen.
  rows::open_orders_Row row(const std::string& id) {
    return testing::check(query_tickets_by_ids(ctx, {id})).front();
  }
};

// The lines weigh 500 for a, 200 for goods without a ticket and 300 for b, which add up to the
// total of 1000, so the shares equal the weights. Of the 600 paid, a takes 500 and b the last 100;
// the other goods get nothing.
TEST(TicketSaleFacts, APickupSalePaysItsTicketsFirst) {
  SalesDb t;
  auto a = t.create(1, "[" + line("Camisa", "3.00", "3") + "]");
  auto b = t.create(2, "[" + line("Traje", "12.00", "1") + "]");
  t.sale(20, 1000);
  t.sold(20, a.open_order_id, 250, "2.00", 500);
  t.sold(20, "NULL", 200, "1.00", 200);
  t.sold(20, b.open_order_id, 300, "1.00", 300);
  t.paid(20, 600);

  // The facts of ticket b alone split the sale as those of both do.
  for (const auto& tickets : {std::vector{t.row(a.open_order_id), t.row(b.open_order_id)}, std::vector{t.row(b.open_order_id)}}) {
    auto facts = testing::check(load_ticket_sale_facts(t.centro, "Centro", tickets));
    const auto& fb = facts.tickets.at(b.open_order_id);
    EXPECT_EQ(fb.sold_amount, 300);
    EXPECT_EQ(fb.received_amount, 100);
    EXPECT_EQ(fb.sale_lines.size(), 1u);
    EXPECT_TRUE(facts.drop_off_sales.empty());
  }
  auto facts = testing::check(load_ticket_sale_facts(t.centro, "Centro", {t.row(a.open_order_id)}));
  EXPECT_EQ(facts.tickets.at(a.open_order_id).sold_amount, 500);
  EXPECT_EQ(facts.tickets.at(a.open_order_id).received_amount, 500);

  // The projection adds the sold garments and money to what is in the store.
  auto read = testing::check(load_ticket(t.ctx, a.open_order_id)).payload;
  // Three pieces are still in the store and two were sold, hence 5.00. The money is 3 x 3.00 in
  // the store plus 5.00 sold, 14.00, of which 5.00 is received and 9.00 open.
  EXPECT_EQ(read.piece_count, "3.00");
  EXPECT_EQ(read.total_piece_count, "5.00");
  EXPECT_EQ(read.money, (TicketMoneyPayload{"14.00", "5.00", "9.00"}));
  auto listed = testing::check(list_tickets(t.ctx, t.session, {}));
  // The list has to show the same money as a read of the single ticket.
  ASSERT_EQ(listed.items.size(), 2u);
  EXPECT_EQ(listed.items[0].money, read.money);
  EXPECT_EQ(listed.items[1].money, testing::check(load_ticket(t.ctx, b.open_order_id)).payload.money);
}

TEST(TicketSaleFacts, RefundsLowerThePickupWeights) {
  SalesDb t;
  auto a = t.create(1, "[" + line("Camisa", "3.00", "1") + "]");
  auto b = t.create(2, "[" + line("Traje", "12.00", "1") + "]");
  t.sale(20, 1000);
  t.sold(20, a.open_order_id, 250, "2.00", 500);
  t.sold(20, b.open_order_id, 500, "1.00", 500);
  auto first_line = t.one("SELECT min(order_item_id) FROM order_items;");
  // Relies on the two lines having been inserted one after the other, with consecutive ids.
  auto second_line = std::to_string(std::stoll(first_line) + 1);
  t.sale(21, -500, "20", 20);
  t.sold(21, a.open_order_id, 250, "-1.00", -250, "NULL", first_line);
  t.sold(21, b.open_order_id, 500, "-1.00", -500, "NULL", second_line);
  auto facts = testing::check(load_ticket_sale_facts(t.centro, "Centro", {t.row(a.open_order_id), t.row(b.open_order_id)}));
  // Ticket b's garment went back whole: ticket a carries the sale's payable.
  EXPECT_EQ(facts.tickets.at(b.open_order_id).sold_amount, 0);
  // The flag belongs to the sale, so it is set on each ticket the sale concerns. The returned line
  // also stays in sale_lines, which is not net of refunds.
  EXPECT_TRUE(facts.tickets.at(b.open_order_id).has_refunds);
  EXPECT_EQ(facts.tickets.at(b.open_order_id).sale_lines.size(), 1u);
  EXPECT_GT(facts.tickets.at(a.open_order_id).sold_amount, 0);

  // A refund line without its source is a data fault.
  t.sold(21, "NULL", 100, "-1.00", -100);
  // The new line names no ticket, yet it is read because its refund belongs to the sale that
  // ticket a leads to.
  auto fault = load_ticket_sale_facts(t.centro, "Centro", {t.row(a.open_order_id)});
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().detail, "refund item source is missing");
}

// The sale total of 1000 differs on purpose from 3 x 400 = 1200, so the test shows that the
// charged amount comes from the document and not from the lines.
TEST(TicketSaleFacts, ADropOffSalePaysTheWholeTicket) {
  SalesDb t;
  auto a = t.create(1, "[" + line("Camisa", "3.00", "3") + "]");
  auto id = a.items[0].open_order_item_id;
  t.sale(30, 1000);
  t.sold(30, a.open_order_id, 400, "3.00", 1000, std::to_string(id));
  t.paid(30, 700);
  // Ties the ticket to its sale; with one ticket in the database no condition is needed.
  t.exec("UPDATE open_orders SET order_id = 30;");
  auto facts = testing::check(load_ticket_sale_facts(t.centro, "Centro", {t.row(a.open_order_id)}));
  ASSERT_TRUE(facts.drop_off_sales.contains(30));
  EXPECT_TRUE(facts.drop_off_sales.at(30).is_latest_document);
  EXPECT_FALSE(facts.drop_off_sales.at(30).is_cancelled);
  // Holds because the sale has no fiscal record.
  EXPECT_TRUE(facts.drop_off_sales.at(30).fiscal_mode_matches);
  const auto& sales = facts.tickets.at(a.open_order_id);
  EXPECT_EQ(sales.sold_amount, 1000);
  EXPECT_EQ(sales.received_amount, 700);
  EXPECT_TRUE(sales.drop_off_amounts.has_value());

  // The sale's price replaces the line's own; nothing is estimated.
  auto read = testing::check(load_ticket(t.ctx, a.open_order_id)).payload;
  EXPECT_EQ(read.items[0].in_store->price, "4.00");
  EXPECT_EQ(read.money, (TicketMoneyPayload{"10.00", "7.00", "3.00"}));
  EXPECT_EQ(read.piece_count, "3.00");
  // The sold pieces are the ones still in the store, so they count once: 3.00 and not 6.00.
  EXPECT_EQ(read.total_piece_count, "3.00");
  EXPECT_EQ(read.items[0].picked_piece_count, "0.00");
  EXPECT_EQ(read.estimated_amount, "12.00");
  // Without its sale the ticket cannot be read.
  t.sale(31, -100, "30", 30);
  t.exec("UPDATE open_orders SET order_id = 31;");
  auto lost = load_ticket(t.ctx, a.open_order_id);
  // Order 31 is a refund inside group 30, so no group carries the id the ticket now points to.
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().detail, "drop-off sale has no order group");
}

}  // namespace
}  // namespace velmora::open_orders
