#pragma once

// The orders list request, its search text and the validated list filter;
// the row tests that apply the filter to loaded documents.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "base/store_time.hpp"
#include "orders/reads/order_facts.hpp"

namespace velmora::orders {

struct OrdersQuery {
  std::optional<OrdersView> view;
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> client_id;
  std::optional<InvoiceType> invoice_type;
  std::optional<OrderStatus> order_status;
  std::optional<PaymentStatus> payment_status;
  std::optional<std::string> keyword;
  std::optional<std::string> source_open_order_id;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::int64_t> cashier_worker_id;
  LocationScope location_scope = LocationScope::Current;
  std::optional<std::string> location_name;
  std::optional<std::string> terminal_id;
  std::optional<OrdersSortBy> sort_by;
  std::optional<SortOrder> sort_order;
  std::optional<bool> has_amount_due;
};
VELMORA_JSON_RECORD(OrdersQuery, (),
                    (view, order_id, client_id, invoice_type, order_status, payment_status, keyword,
                     source_open_order_id, page, page_size, start_date, end_date, cashier_worker_id, location_scope,
                     location_name, terminal_id, sort_by, sort_order, has_amount_due))

json::RecordMeta velmora_json_record_meta(const OrdersQuery*);

struct KeywordNumber {
  std::string text;
  friend bool operator==(const KeywordNumber&, const KeywordNumber&) = default;
};
struct KeywordInvoiceNumber {
  std::optional<std::string> series;
  std::string code;
  std::string sequence;
  friend bool operator==(const KeywordInvoiceNumber&, const KeywordInvoiceNumber&) = default;
};
struct KeywordClient {
  std::string text;
  friend bool operator==(const KeywordClient&, const KeywordClient&) = default;
};
using OrderKeyword = std::variant<KeywordNumber, KeywordInvoiceNumber, KeywordClient>;

// A ticket number, a document number (with or without its series) or a client search.
std::optional<OrderKeyword> parse_order_keyword(std::string_view text);
OrderKeywordKind keyword_kind(const OrderKeyword& keyword);

// A period of instants, both bounds included.
struct Period {
  std::optional<UtcDateTime> start;
  std::optional<UtcDateTime> end;
};

struct OrdersListFilter {
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::int64_t> cashier_worker_id;
  std::optional<std::string> location_name;
  std::optional<std::string> source_open_order_id;
  std::optional<std::string> start_date;  // RFC 3339 in UTC ("Z")
  std::optional<std::string> end_date;
  std::optional<std::string> terminal_id;
  std::optional<OrderKeyword> keyword;
  std::int64_t page = 1;
  std::int64_t page_size = 50;
  std::int64_t first_row = 1;
  std::int64_t last_row = 50;
  bool is_orders_view = false;
  bool has_amount_due = false;
  bool needs_row_filtering = false;
  bool descending = true;
  std::optional<OrderStatus> order_status;
  OrdersSortBy sort_by = OrdersSortBy::OrderNumber;
  std::optional<InvoiceType> invoice_type;
  std::optional<PaymentStatus> payment_status;

  Period period() const;
};

// A moment as the order lists keep it: whole seconds, "YYYY-MM-DDTHH:MM:SSZ".
std::string list_moment_of(std::chrono::sys_seconds at);

// The filter's period as list texts: the start rounded up and the end down
// to whole seconds.
struct ListPeriod {
  std::optional<std::string> start;
  std::optional<std::string> end;
};
ListPeriod list_period(const OrdersListFilter& filter);

// The checks in order; "page is too large" when the page's rows overflow.
TextResult<OrdersListFilter> build_orders_query_filter(std::string_view terminal_location, const OrdersQuery& query);

// The entry's checks of `orders/list`: page, page size, then the filter;
// INVALID_INPUT with the check's text.
Result<OrdersListFilter> check_orders_list_query(std::string_view terminal_location, const OrdersQuery& query);

// The stored time lies within the period (always without bounds).
bool created_within(const Period& period, std::string_view stored);

// Created within the first period, or cancelled within the second; instants
// are compared, never texts.
bool in_report_period(const Period& created, const Period& cancelled, const rows::orders_Row& row);

bool row_matches_list_filter(const Period& period, const OrdersListFilter& filter, const rows::orders_Row& row);
bool row_counts_for_group_facts(const std::set<GroupKey>* selected, const Period& period, const rows::orders_Row& row);

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::OrdersQuery)
