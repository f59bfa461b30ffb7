/*
 * Checks the request side of the orders list with fixed examples: how a search text is classified,
 * which check answers first and how stored times compare with a period. Requests go through
 * `check_orders_list_query`, so the page checks and the filter checks are tested as one sequence,
 * with "Centro" as the terminal's own store.
 */
#include "orders/model/orders_query.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"

namespace velmora::orders {
namespace {

TEST(OrderKeyword, ShapeDecidesTheKind) {
  using K = OrderKeyword;
  struct Case {
    std::string text;
    std::optional<K> expected;
  };
  // The near misses mark the limits: eight digits instead of seven, a sequence of six or eight
  // digits or with a letter in it, a code that is not accepted, an empty series and an empty code.
  // Each falls back to a client search.
  const Case cases[] = {
      {" 42 ", K{KeywordNumber{"42"}}},
      {"0000042", K{KeywordNumber{"0000042"}}},
      {"12345678", K{KeywordClient{"12345678"}}},
      {"612345678", K{KeywordClient{"612345678"}}},
      {"F2-0000015", K{KeywordInvoiceNumber{std::nullopt, "F2", "0000015"}}},
      {"r4-0000015", K{KeywordInvoiceNumber{std::nullopt, "R4", "0000015"}}},
      {"T01-r5-0000003", K{KeywordInvoiceNumber{"T01", "R5", "0000003"}}},
      {"A-B-F1-0000001", K{KeywordInvoiceNumber{"A-B", "F1", "0000001"}}},
      {"-F1-0000001", K{KeywordClient{"-F1-0000001"}}},
      {"A--0000001", K{KeywordClient{"A--0000001"}}},
      {"F2-000015", K{KeywordClient{"F2-000015"}}},
      {"F2-00000015", K{KeywordClient{"F2-00000015"}}},
      {"R2-0000001", K{KeywordClient{"R2-0000001"}}},
      {"F2-00000A5", K{KeywordClient{"F2-00000A5"}}},
      {"Ana", K{KeywordClient{"Ana"}}},
      {"X-Y", K{KeywordClient{"X-Y"}}},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_order_keyword(c.text), c.expected) << c.text;
}

// A request with only its scope set, which passes all the checks until a test changes it.
OrdersQuery query(LocationScope scope = LocationScope::Current) {
  OrdersQuery q;
  q.location_scope = scope;
  return q;
}

TEST(OrdersListQuery, ChecksInOrder) {
  struct Case {
    std::function<void(OrdersQuery&)> set;
    std::string message;
  };
  // Where a case sets two fields, it shows how they act together. Page 0 fails although the
  // keyword would put the list on page 1, a blank keyword leaves the date check on, and a valid
  // `order_id` lets the check go on to `client_id`.
  const Case cases[] = {
      {[](OrdersQuery& q) { q.page = 0; q.keyword = "42"; }, "page must be at least 1"},
      {[](OrdersQuery& q) { q.page_size = 101; }, "page_size must be between 1 and 100"},
      {[](OrdersQuery& q) { q.page_size = 0; }, "page_size must be between 1 and 100"},
      {[](OrdersQuery& q) { q.start_date = " 2024-05-01T00:00:00Z"; }, "start_date must be a non-empty RFC3339 value"},
      {[](OrdersQuery& q) { q.start_date = "2024-05-01"; q.keyword = "  "; }, "start_date must be RFC3339"},
      {[](OrdersQuery& q) { q.end_date = "2024-05-01 10:00:00"; }, "end_date must be RFC3339"},
      {[](OrdersQuery& q) { q.start_date = "2024-05-02T00:00:00Z"; q.end_date = "2024-05-01T23:00:00Z"; },
       "end_date must not be before start_date"},
      {[](OrdersQuery& q) { q.location_name = "Norte"; }, "location_name is only allowed when location_scope is location"},
      {[](OrdersQuery& q) { q.location_scope = LocationScope::All; q.location_name = "x"; },
       "location_name is only allowed when location_scope is location"},
      {[](OrdersQuery& q) { q.location_scope = LocationScope::Location; q.location_name = "  "; },
       "location_name is required when location_scope is location"},
      {[](OrdersQuery& q) { q.order_id = 0; }, "order_id must be a positive integer"},
      {[](OrdersQuery& q) { q.order_id = 5; q.client_id = -1; }, "client_id must be a positive integer"},
      {[](OrdersQuery& q) { q.cashier_worker_id = 0; }, "cashier_worker_id must be a positive integer"},
      {[](OrdersQuery& q) { q.page = std::int64_t{1} << 62; }, "page is too large"},
  };
  for (const auto& c : cases) {
    // A new request for each case, so no field set by one reaches the next.
    auto q = query();
    c.set(q);
    test_support::expect_error(check_orders_list_query("Centro", q), "INVALID_INPUT", c.message);
  }
}

TEST(OrdersListQuery, DerivedFields) {
  // With nothing requested, the store comes from the terminal and does not by itself ask for row
  // filtering.
  auto plain = check_orders_list_query("Centro", query());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->location_name, "Centro");
  EXPECT_FALSE(plain->needs_row_filtering);
  EXPECT_FALSE(plain->is_orders_view);
  EXPECT_TRUE(plain->descending);
  EXPECT_EQ(plain->first_row, 1);
  EXPECT_EQ(plain->last_row, 50);

  // The keyword makes this a search, so the page, the size, the ascending order and the unreadable
  // date must all be without effect.
  auto q = query();
  q.page = 7;
  q.page_size = 20;
  q.keyword = "42";
  q.start_date = "not a date";
  q.sort_order = SortOrder::Asc;
  auto search = check_orders_list_query("Centro", q);
  ASSERT_TRUE(search.ok());
  EXPECT_EQ(search->page, 1);
  EXPECT_EQ(search->page_size, 50);
  EXPECT_EQ(search->sort_by, OrdersSortBy::CreatedAt);
  EXPECT_TRUE(search->descending);
  EXPECT_FALSE(search->start_date.has_value());

  // 02:00 at +02:00 is midnight in UTC, half a second before the end, so the range is valid. The
  // name loses its spaces, and the end keeps its fraction.
  auto dates = query(LocationScope::Location);
  dates.location_name = " Norte ";
  dates.start_date = "2024-05-01T02:00:00+02:00";
  dates.end_date = "2024-05-01T00:00:00.500Z";
  dates.has_amount_due = true;
  auto d = check_orders_list_query("Centro", dates);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->location_name, "Norte");
  EXPECT_EQ(d->start_date, "2024-05-01T00:00:00Z");
  EXPECT_EQ(d->end_date, "2024-05-01T00:00:00.500Z");
  EXPECT_TRUE(d->needs_row_filtering);
}

TEST(ReportPeriod, ComparesInstants) {
  rows::orders_Row row{};
  row.created_at = "2024-05-01 10:00:00";
  // The row's time has no offset and counts as UTC, which puts it half a second before this start.
  Period from_half{parse_timestamp_text("2024-05-01T10:00:00.5Z"), std::nullopt};
  EXPECT_FALSE(in_report_period(from_half, from_half, row));
  // 12:00 at +02:00 is 10:00 UTC, so start, end and row are the same instant; it matches because
  // both bounds are included.
  Period from_whole{parse_timestamp_text("2024-05-01T12:00:00+02:00"), parse_timestamp_text("2024-05-01T10:00:00Z")};
  EXPECT_TRUE(in_report_period(from_whole, from_whole, row));
  // The creation is now before the period, so only the cancellation can bring the row in.
  row.cancelled_at = "2024-05-02 09:00:00";
  Period next_day{parse_timestamp_text("2024-05-02T00:00:00Z"), std::nullopt};
  EXPECT_TRUE(in_report_period(next_day, next_day, row));
  EXPECT_TRUE(in_report_period({}, {}, row));
}

}  // namespace
}  // namespace velmora::orders
