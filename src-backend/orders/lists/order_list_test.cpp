/*
 * Runs list queries end to end against a small database and checks the rows, totals and search
 * marks that come back. Tests insert documents, payments and ticket lines as rows, then call the
 * fixture's list helper, which rebuilds the derived lists of Centro, turns the query into a filter
 * and runs it. What a test adds is therefore seen by its next list call without further steps.
 * Most expectations are written as order ids in page order or as one line of totals, and several
 * tests ask the same question of the documents view and the orders view.
 */
#include "orders/lists/order_list.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;
using Ids = std::vector<std::int64_t>;

struct OrderList : ::testing::Test {
  testing::OrdersDb db;

  OrderList() {
    // Both stores belong to tenant B1; the ticket number test also puts documents in Norte to show
    // that they stay out of Centro's list.
    db.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
            "('B1', 'laundry', 'Centro', 'invoice_series', 'A'), ('B1', 'laundry', 'Norte', 'invoice_series', 'B')");
  }

  OrdersListPayload list(OrdersQuery query) {
    // The list reads derived rows, not the orders themselves, so without this rebuild a document
    // added just before the call would be missing.
    EXPECT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
    auto filter = check_orders_list_query("Centro", query);
    EXPECT_TRUE(filter.ok()) << app_error_display(filter.error());
    // After a failed check an empty payload is returned; the failure is already recorded, and the
    // caller's size assertions stop it from indexing an empty list.
    if (!filter.ok()) return {};
    auto out = query_order_list(*db.crud, OrderHooks{}, *filter);
    EXPECT_TRUE(out.ok()) << app_error_display(out.error());
    return out.ok() ? std::move(*out) : OrdersListPayload{};
  }
  static OrdersQuery documents() { return OrdersQuery{}; }
  static OrdersQuery orders() {
    OrdersQuery q;
    q.view = OrdersView::Orders;
    return q;
  }
  static OrdersQuery search(std::string keyword, OrdersView view = OrdersView::Documents) {
    OrdersQuery q;
    q.view = view;
    q.keyword = std::move(keyword);
    return q;
  }
  void ticket_line(std::int64_t order_id, std::int64_t ticket, const std::string& open_order_id,
                   const std::string& location = "Centro", const std::string& tax_id = "B1") {
    // One item line taken from a ticket. Calling this twice with the same ticket gives two lines
    // for one ticket, which is how the tests check that a number is listed once.
    db.exec(fmt::format("INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, "
                        "price, quantity, tax_rate, source_ticket_number, source_open_order_id) VALUES ('{}', "
                        "'laundry', '{}', 'term-1', {}, 'Camisa', 100, 1, 21, {}, '{}')",
                        tax_id, location, order_id, ticket, open_order_id));
  }
  // One inner list per row in page order, so a row without tickets appears as an empty list and is
  // not skipped.
  static std::vector<Ids> tickets(const OrdersListPayload& out) {
    std::vector<Ids> v;
    for (const auto& i : out.items) v.push_back(i.ticket_numbers);
    return v;
  }
  static std::vector<std::int64_t> ids(const OrdersListPayload& out) {
    std::vector<std::int64_t> v;
    for (const auto& i : out.items) v.push_back(i.order_id);
    return v;
  }
};

// sales, refunds, net, cash, card, grand.
std::string sums(const OrdersSummaryPayload& s) {
  // Joined into one string so that a mismatch prints the six figures together.
  return fmt::format("{} {} {} {} {} {}", s.sales_orders, s.refund_orders, s.net_orders, s.cash_total, s.card_total,
                     s.grand_total);
}

TEST_F(OrderList, CashSaleInBothViews) {
  db.add({.order_id = 1, .total = "1200"});
  // 20.00 is handed over for a sale of 12.00. The change of 8.00 must not count as income, so
  // 12.00 is expected as cash in the row and in the totals.
  db.pay(1, 1, "cash", 2000);
  auto docs = list(documents());
  ASSERT_EQ(docs.items.size(), 1u);
  const auto& item = docs.items[0];
  EXPECT_EQ(item.cash_amount, "12.00");
  EXPECT_EQ(item.card_amount, "0.00");
  EXPECT_EQ(item.document_type, DocumentType::Ticket);
  EXPECT_EQ(item.visible_order_number, "F2-0000001");
  // The documents view leaves the amount due and the payment status unset; the orders view below
  // fills both from the group.
  EXPECT_FALSE(item.amount_due);
  EXPECT_FALSE(item.payment_status);
  EXPECT_EQ(sums(docs.summary), "1 0 1 12.00 0.00 12.00");
  // Page 1 of 50 rows each, with 1 row found on 1 page.
  EXPECT_EQ(docs.pagination, (PaginationPayload{1, 50, 1, 1}));
  EXPECT_FALSE(docs.keyword_kind);

  auto groups = list(orders());
  ASSERT_EQ(groups.items.size(), 1u);
  EXPECT_EQ(groups.items[0].amount_due, std::optional<Cents>(Cents("0.00")));
  EXPECT_EQ(groups.items[0].paid_amount, std::optional<Cents>(Cents("12.00")));
  EXPECT_EQ(groups.items[0].payment_status, PaymentStatus::Paid);
  EXPECT_EQ(sums(groups.summary), sums(docs.summary));
}

TEST_F(OrderList, RefundsNetTheSaleOut) {
  db.add({.order_id = 1, .total = "3000"});
  db.pay(1, 1, "card", 3000);
  db.add({.order_id = 2, .total = "-1000", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  // A refund of 10.00 on a sale of 30.00 leaves the sale counted: net orders stay at 1 until the
  // whole amount is given back.
  auto partly = list(orders());
  EXPECT_EQ(partly.summary.net_orders, 1);
  db.add({.order_id = 3, .total = "-2000", .type = "refund", .number = "T-R5-0000003", .source = "1"});
  auto groups = list(orders());
  ASSERT_EQ(groups.items.size(), 1u);
  EXPECT_EQ(groups.items[0].payment_status, PaymentStatus::Refunded);
  EXPECT_EQ(groups.items[0].total_amount, "0.00");
  // The refunds carry no payments, so the card total stays at 30.00, while the grand total is
  // 30.00 - 10.00 - 20.00 = 0.00. The second refund completes the return and takes net orders from
  // 1 to 0.
  EXPECT_EQ(sums(groups.summary), "1 2 0 0.00 30.00 0.00");
  auto docs = list(documents());
  EXPECT_EQ(ids(docs), (Ids{3, 2, 1}));
  EXPECT_EQ(docs.items[0].document_type, DocumentType::Refund);
}

TEST_F(OrderList, CancellationsWeighByWhenTheyHappened) {
  // Within the day, order 1 adds 15.00, order 2 takes off 25.00 for a sale made the day before,
  // and order 3 adds and takes off 7.00. That gives -10.00, and a sales count of 1 - 1 + 0 = 0.
  db.add({.order_id = 1, .total = "1500", .created_at = "2024-05-01 10:00:00"});
  db.add({.order_id = 2, .group = 2, .total = "2500", .status = "cancelled", .created_at = "2024-04-30 10:00:00",
          .cancelled_at = "2024-05-01 11:00:00"});
  db.add({.order_id = 3, .group = 3, .total = "700", .status = "cancelled", .created_at = "2024-05-01 09:00:00",
          .cancelled_at = "2024-05-01 09:30:00"});
  auto day = documents();
  day.start_date = "2024-05-01T00:00:00Z";
  day.end_date = "2024-05-01T23:59:59.999Z";
  auto out = list(day);
  EXPECT_EQ(ids(out), (Ids{3, 2, 1}));  // the earlier sale cancelled today is listed
  // 2 subtracts what it counted the day before; 3 nets to nothing.
  EXPECT_EQ(sums(out.summary), "0 0 0 0.00 0.00 -10.00");
  auto day_groups = orders();
  day_groups.start_date = day.start_date;
  day_groups.end_date = day.end_date;
  EXPECT_EQ(sums(list(day_groups).summary), sums(out.summary));  // the orders view sums the same documents
  auto all = list(documents());
  EXPECT_EQ(all.summary.grand_total, "15.00");  // without dates a cancelled sale weighs 0
  EXPECT_EQ(all.summary.sales_orders, 1);
}

TEST_F(OrderList, PagesAndEmptySearches) {
  // One document more than a page holds, so page 2 has a single row. Higher ids come first, which
  // leaves id 1 for the last page.
  for (std::int64_t id = 1; id <= 51; ++id) db.add({.order_id = id, .group = id, .total = "100"});
  auto second = documents();
  second.page = 2;
  auto out = list(second);
  EXPECT_EQ(out.pagination, (PaginationPayload{2, 50, 51, 2}));
  EXPECT_EQ(ids(out), Ids{1});
  // The totals cover the whole selection of 51 documents, not the one row of this page.
  EXPECT_EQ(out.summary.sales_orders, 51);

  // A word is searched as a client name. With no match the page number stays 1 while the page
  // count is 0, and the totals are zeros, not an error.
  auto none = list(search("nadie"));
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.pagination, (PaginationPayload{1, 50, 0, 0}));
  EXPECT_EQ(sums(none.summary), "0 0 0 0.00 0.00 0.00");
  EXPECT_EQ(none.keyword_kind, OrderKeywordKind::Client);
}

TEST_F(OrderList, NumberSearches) {
  for (std::int64_t id = 1; id <= 12; ++id)
    db.add({.order_id = id, .group = id, .number = fmt::format("A-F2-{:07}", id),
            .created_at = fmt::format("2024-05-01 10:{:02}:00", id)});
  ticket_line(5, 2000, "tk-5");

  // A bare number matches the end of an invoice number, so 2 finds 0000002 and 0000012. Order 5
  // stays out although its ticket number 2000 begins with 2.
  auto two = list(search("2", OrdersView::Orders));
  EXPECT_EQ(ids(two), (Ids{12, 2}));
  EXPECT_EQ(two.keyword_kind, OrderKeywordKind::Number);
  EXPECT_EQ(two.items[0].match_reason, OrderMatchReason::InvoiceNumber);
  EXPECT_EQ(two.items[0].matched_invoice_number, std::optional<std::string>("A-F2-0000012"));
  // The leading zero counts: 0000002 ends in 02, but 0000012 ends in 12.
  EXPECT_EQ(ids(list(search("02"))), Ids{2});

  // An invoice number is found in lower case and without its series prefix, and the match is
  // reported as it is stored.
  auto full = list(search("f2-0000001"));
  EXPECT_EQ(ids(full), Ids{1});
  EXPECT_EQ(full.keyword_kind, OrderKeywordKind::InvoiceNumber);
  EXPECT_EQ(full.items[0].matched_invoice_number, std::optional<std::string>("A-F2-0000001"));

  // No invoice number ends in 2000, so the order is found through the ticket on its line.
  auto ticket = list(search("2000", OrdersView::Orders));
  ASSERT_EQ(ids(ticket), Ids{5});
  EXPECT_EQ(ticket.items[0].match_reason, OrderMatchReason::TicketNumber);
  EXPECT_EQ(ticket.items[0].ticket_numbers, Ids{2000});

  auto by_ticket = orders();
  by_ticket.source_open_order_id = "tk-5";
  EXPECT_EQ(ids(list(by_ticket)), Ids{5});
}

TEST_F(OrderList, TicketNumbersOfThePageGroups) {
  // 1: two tickets on the sale, a third on its refund of the next day; 2: a
  // typed line and one ticket; 3: no lines; 5: another day's ticket.
  db.add({.order_id = 1, .created_at = "2024-05-01 10:00:00"});
  db.add({.order_id = 2, .group = 2, .created_at = "2024-05-01 11:00:00"});
  db.add({.order_id = 3, .group = 3, .created_at = "2024-05-01 12:00:00"});
  db.add({.order_id = 4, .total = "-100", .type = "refund", .number = "T-R5-0000004", .source = "1",
          .created_at = "2024-05-02 09:00:00"});
  db.add({.order_id = 5, .group = 5, .created_at = "2024-04-30 10:00:00"});
  // Ticket 11 goes in before ticket 10, so the expected ascending order cannot come from the order
  // of insertion.
  ticket_line(1, 11, "tk-11");
  ticket_line(1, 10, "tk-10");
  ticket_line(1, 10, "tk-10");
  ticket_line(4, 13, "tk-13");
  // Ticket 10 is on the sale twice and once more on its refund, yet it is expected once for the
  // group.
  ticket_line(4, 10, "tk-10");
  ticket_line(2, 20, "tk-20");
  db.exec("INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, price, quantity, "
          "tax_rate) VALUES ('B1', 'laundry', 'Centro', 'term-1', 2, 'Arreglo', 500, 1, 21)");
  ticket_line(5, 50, "tk-50");
  // The same order ids in another store and another tenant.
  db.add({.order_id = 1, .location = "Norte"});
  ticket_line(1, 98, "tk-98", "Norte");
  db.add({.order_id = 2, .group = 2}, "B2");
  ticket_line(2, 99, "tk-99", "Centro", "B2");

  auto day = [](OrdersQuery q) {
    q.start_date = "2024-05-01T00:00:00Z";
    q.end_date = "2024-05-01T23:59:59Z";
    return q;
  };
  // In the order of rows 3, 2, 1. Ticket 13 belongs to refund 4, which lies outside the day, but
  // sale 1 still shows it because tickets are gathered over the whole group.
  const std::vector<Ids> expected{{}, {20}, {10, 11, 13}};
  auto documents_day = list(day(documents()));
  EXPECT_EQ(ids(documents_day), (Ids{3, 2, 1}));
  EXPECT_EQ(tickets(documents_day), expected);
  auto orders_day = list(day(orders()));
  EXPECT_EQ(ids(orders_day), (Ids{3, 2, 1}));
  EXPECT_EQ(tickets(orders_day), expected);
  auto all = list(documents());
  EXPECT_EQ(ids(all), (Ids{5, 4, 3, 2, 1}));
  // Without dates the refund has a row of its own and carries the same tickets as its sale.
  EXPECT_EQ(tickets(all), (std::vector<Ids>{{50}, {10, 11, 13}, {}, {20}, {10, 11, 13}}));
}

TEST_F(OrderList, FiltersOfGroupsAndDocuments) {
  // 1: paid, client 7 on the sale; 2: unpaid, client 7 given on its invoice;
  // 3: paid then cancelled.
  db.exec("INSERT INTO clients (client_id, tax_id, store_type, phone, client_name) VALUES "
          "(7, 'B1', 'laundry', '600000007', 'Lucía')");
  db.add({.order_id = 1, .total = "1000", .client_id = "7"});
  db.pay(1, 1, "cash", 1000);
  db.add({.order_id = 2, .group = 2, .total = "2000"});
  db.add({.order_id = 4, .group = 2, .total = "2000", .type = "full", .number = "A-F1-0000001", .source = "2",
          .related = "2", .client_id = "7"});
  db.add({.order_id = 3, .group = 3, .total = "500", .status = "cancelled", .cancelled_at = "2024-05-02 10:00:00"});
  db.pay(3, 1, "cash", 500);

  // Group 2 is shown by its invoice, hence id 4 and not 2. The cancelled order 3 owes nothing.
  auto due = orders();
  due.has_amount_due = true;
  EXPECT_EQ(ids(list(due)), Ids{4});
  // In the documents view the debt of the group applies to each of its documents, so the ticket
  // and its invoice are both listed.
  auto due_docs = documents();
  due_docs.has_amount_due = true;
  EXPECT_EQ(ids(list(due_docs)), (Ids{4, 2}));

  auto client = orders();
  client.client_id = 7;
  EXPECT_EQ(ids(list(client)), (Ids{4, 1}));
  // Here the client must be on the document itself: ticket 2 has none and stays out, although its
  // group was found above.
  auto client_docs = documents();
  client_docs.client_id = 7;
  EXPECT_EQ(ids(list(client_docs)), (Ids{4, 1}));
  auto names = list(client);
  EXPECT_EQ(names.items[1].client_name, std::optional<std::string>("Lucía"));  // no frozen name: the client's

  // Order 3 was paid as well, but its cancellation takes it out of this status.
  auto paid = orders();
  paid.payment_status = PaymentStatus::Paid;
  EXPECT_EQ(ids(list(paid)), Ids{1});
}

}  // namespace
}  // namespace velmora::orders
