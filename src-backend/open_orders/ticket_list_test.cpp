/*
 * Runs the ticket list and the delivery date counts against a test database whose local day is
 * 2026-03-10. Tickets are created through the fixture and then altered by SQL to fix their
 * numbers, creation times and status. Expected results are given as ticket numbers in order, so
 * each case checks filter and sort together.
 */
#include "open_orders/ticket_list.hpp"

#include <gtest/gtest.h>

#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::line;
using testing::TicketsDb;

// Three shirts at 3.00, so a ticket made from this has 3.00 pieces and a total of 9.00.
const std::string kShirts = "[" + line("Camisa", "3.00", "3") + "]";

std::vector<std::int64_t> numbers(const OpenOrdersListOutput& out) {
  std::vector<std::int64_t> v;
  for (const auto& t : out.items) v.push_back(t.ticket_number);
  return v;
}

// For requests that must succeed; the refused ones below call list_tickets directly to look at the
// error.
OpenOrdersListOutput list(TicketsDb& t, const std::string& json) {
  return testing::check(list_tickets(t.ctx, t.session, body<OpenOrdersListInput>(json)));
}

TEST(TicketList, FiltersSortAndPageTotals) {
  TicketsDb t;
  auto ana = t.add_client("Ana María", "600123456");
  auto luis = t.add_client("Luis", "699000000");
  t.create(1, kShirts, fmt::format(R"(,"client_id":{},"delivery_date":"2026-03-09")", ana));
  t.create(2, kShirts, R"(,"delivery_date":"2026-03-10")");
  t.create(3, "[" + line("Traje", "12.00", "1") + "]",
           fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_date":"2026-03-11")", luis));
  t.create(42, kShirts);
  // The fourth ticket is renumbered first, because the updates that follow pick it by 42 and leave
  // it out with the test for numbers below 10.
  t.exec("UPDATE open_orders SET ticket_number = 42 WHERE ticket_number = 4;");
  // The date is glued together from a single digit, so ticket 3 gets 2026-03-03. Ticket 42 becomes
  // the oldest, which puts it first in ascending order, and has been ready since January, which
  // makes it long uncollected.
  t.exec("UPDATE open_orders SET created_at = '2026-03-0' || ticket_number || ' 10:00:00' WHERE ticket_number < 10;"
         "UPDATE open_orders SET created_at = '2026-01-01 10:00:00', status = 'ready', "
         "ready_at = '2026-01-02 10:00:00' WHERE ticket_number = 42;");
  // Digits up to seven are a ticket number, so "699" finds nothing although a phone starts with
  // it; the eight digits "69900000" are searched among clients and find Luis. Ticket 2, due on the
  // day itself, is not overdue.
  struct Case {
    std::string json;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"{}", {42, 1, 2, 3}},
      {R"({"sort_order":"desc"})", {3, 2, 1, 42}},
      {fmt::format(R"({{"client_id":{}}})", ana), {1}},
      {R"({"keyword":"0042"})", {42}},
      {R"({"keyword":"699"})", {}},
      {R"({"keyword":"69900000"})", {3}},
      {R"({"keyword":"69910000"})", {}},
      {R"({"keyword":"12345678"})", {}},
      {R"({"keyword":"  "})", {42, 1, 2, 3}},
      {R"({"delivery_date_from":"2026-03-10"})", {2, 3}},
      {R"({"delivery_date_from":"2026-3-10","delivery_date_to":"2026-03-10"})", {2}},
      {R"({"overdue":true})", {1}},
      {R"({"overdue":false})", {42, 1, 2, 3}},
      {R"({"status":"ready"})", {42}},
      {R"({"long_uncollected":true})", {42}},
      {R"({"home_delivery":true})", {3}},
      {R"({"home_delivery":false})", {42, 1, 2}},
      {R"({"page":2,"page_size":3})", {3}},
      {R"({"page":9,"page_size":3})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(list(t, c.json)), c.expected) << c.json;

  // In the order 42, 1, 2, 3 the second page holds 2 and 3: 3 plus 1 pieces and 9.00 plus 12.00,
  // with nothing paid. The pagination still counts all four tickets.
  auto page = list(t, R"({"page":2,"page_size":2})");
  EXPECT_EQ(page.pagination, (PaginationPayload{2, 2, 4, 2}));
  EXPECT_EQ(page.totals, (OpenOrdersListTotals{"4.00", "21.00", "0.00", "21.00"}));
  auto invoice = list(t, R"({"keyword":"F2-2026-0000001"})");
  EXPECT_TRUE(invoice.items.empty());
  EXPECT_EQ(invoice.pagination, (PaginationPayload{1, 50, 0, 0}));
  EXPECT_EQ(invoice.totals, (OpenOrdersListTotals{"0.00", "0.00", "0.00", "0.00"}));

  // 2026-02-30 has the right form but is no calendar day, and is refused with the same message as
  // a malformed date.
  struct Refusal {
    std::string json, message;
  } refusals[] = {
      {R"({"page":0})", "page must be greater than zero"},
      {R"({"page_size":501})", "page_size must be between 1 and 500"},
      {R"({"delivery_date_to":"2026-02-30"})", "delivery_date_to must be a YYYY-MM-DD date"},
  };
  for (const auto& r : refusals) {
    auto out = list_tickets(t.ctx, t.session, body<OpenOrdersListInput>(r.json));
    ASSERT_FALSE(out.ok()) << r.json;
    EXPECT_EQ(out.error().message, r.message);
  }
  EXPECT_TRUE(list_tickets(t.ctx, t.session, body<OpenOrdersListInput>(R"({"page_size":500})")).ok());
}

// Two tickets lie before the 10th, one on it and two on the 11th. The one for the 12th and the one
// without a date belong to none of the counts.
TEST(TicketList, DeliveryDateCounts) {
  TicketsDb t;
  for (auto [n, date] : {std::pair{1, "2026-03-01"}, {2, "2026-03-09"}, {3, "2026-03-10"}, {4, "2026-03-11"},
                         {5, "2026-03-11"}, {6, "2026-03-12"}}) {
    t.create(n, kShirts, fmt::format(R"(,"delivery_date":"{}")", date));
  }
  t.create(7, kShirts);
  auto counts = testing::check(count_delivery_dates(t.ctx, t.session, {}));
  EXPECT_EQ(counts, (OpenOrdersDeliveryDateCountsOutput{"2026-03-10", 2, 1, 2}));
  // Late in the evening in Madrid is the next day already.
  OpenOrdersContext late{t.centro, fixed_utc_clock(testing::fixture_now() + std::chrono::hours{12} + std::chrono::minutes{30})};
  // The tickets are unchanged; moving the clock alone moves the day the counts start from.
  EXPECT_EQ(testing::check(count_delivery_dates(late, t.session, {})).today, "2026-03-11");
}

}  // namespace
}  // namespace velmora::open_orders
