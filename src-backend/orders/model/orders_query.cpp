/*
 * Turns an orders list request into a checked filter and applies part of that filter to loaded
 * rows. A request enters through `check_orders_list_query`, which bounds the page values and hands
 * over to `build_orders_query_filter` for the search text, dates, store scope, ids and row
 * numbers. The filter keeps its dates as UTC texts, which `OrdersListFilter::period` parses back
 * to instants for the row tests and `list_period` rounds to whole-second texts.
 */
#include "orders/model/orders_query.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::orders {
namespace {

bool is_ascii_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "2024-05-01" also has a `-` six characters from its end; only the colon test keeps it from
// passing as an offset such as `+02:00`.
bool has_offset(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == 'Z' || text.back() == 'z') return true;
  return text.size() > 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
         text[text.size() - 3] == ':';
}

// RFC 3339 in UTC with "Z"; fraction only when not zero, 3, 6 or 9 digits.
std::string utc_rfc3339(UtcDateTime at) {
  using namespace std::chrono;
  // `floor` goes back to the start of the day for moments before 1970 too, so the time of day is
  // never negative.
  auto day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> time{at - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  auto nanos = time.subseconds().count();
  if (nanos != 0) {
    // Pads to nine digits, then drops whole groups of three zeros: 500000000 gives "500" and
    // 500000 gives "000500".
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.size() > 3 && fraction.substr(fraction.size() - 3) == "000") fraction.resize(fraction.size() - 3);
    out += "." + fraction;
  }
  return out + "Z";
}

// An absent date is a success with an empty value. A given one is rewritten in UTC:
// "2024-05-01T02:00:00+02:00" becomes "2024-05-01T00:00:00Z".
TextResult<std::optional<std::string>> normalized_date(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::optional<std::string>{};
  if (text->empty() || trim_white_space(*text).size() != text->size())
    return Failure{fmt::format("{} must be a non-empty RFC3339 value", name)};
  auto at = parse_timestamp_text(*text);
  // The parser also reads times without an offset, such as the stored "2024-05-01 10:00:00", so
  // the separator and the offset are tested separately.
  bool separator = text->size() > 10 && ((*text)[10] == 'T' || (*text)[10] == 't' || (*text)[10] == ' ');
  if (!at || !separator || !has_offset(*text)) return Failure{fmt::format("{} must be RFC3339", name)};
  return std::optional<std::string>(utc_rfc3339(*at));
}

std::optional<UtcDateTime> instant(const std::optional<std::string>& text) {
  return text ? parse_timestamp_text(*text) : std::nullopt;
}

// A row without the time is never within, even when the period has no bounds.
bool within(const Period& period, const std::optional<std::string>& stored) {
  return stored && created_within(period, *stored);
}

}  // namespace

bool created_within(const Period& period, std::string_view stored) {
  // Without bounds the text is not parsed, so even an unreadable time passes; with a bound it is
  // turned away.
  if (!period.start && !period.end) return true;
  auto at = parse_timestamp_text(stored);
  if (!at) return false;
  return (!period.start || *at >= *period.start) && (!period.end || *at <= *period.end);
}

json::RecordMeta velmora_json_record_meta(const OrdersQuery*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "view", .ts_optional = true},
      {.member = "order_id", .ts_optional = true},
      {.member = "client_id", .ts_optional = true},
      {.member = "invoice_type", .ts_optional = true},
      {.member = "order_status", .ts_optional = true},
      {.member = "payment_status", .ts_optional = true, .doc = "Order groups in this payment status."},
      {.member = "keyword",
       .ts_optional = true,
       .doc = "What the cashier typed or scanned to find an order (`parse_order_keyword`): a search lists its "
              "matches alone, on page 1, whatever the dates."},
      {.member = "source_open_order_id",
       .ts_optional = true,
       .doc = "Only the order groups with a garment line of this ticket (`open_order_id`, in the store or left): the "
              "orders of one ticket."},
      {.member = "page", .ts_optional = true},
      {.member = "page_size", .ts_optional = true},
      {.member = "start_date", .ts_optional = true},
      {.member = "end_date", .ts_optional = true},
      {.member = "cashier_worker_id", .ts_optional = true},
      {.member = "location_name", .ts_optional = true},
      {.member = "terminal_id", .ts_optional = true},
      {.member = "sort_by", .ts_optional = true},
      {.member = "sort_order", .ts_optional = true},
      {.member = "has_amount_due", .ts_optional = true, .doc = "Only order groups with an amount due."}};
  return {.members = m};
}

// Never fails: blank text gives no keyword, and text that fits neither number shape becomes a
// client search with the whole trimmed text.
std::optional<OrderKeyword> parse_order_keyword(std::string_view text) {
  auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string whole(trimmed);
  // One to seven digits, leading zeros kept. Eight digits or more have no dash either and end as a
  // client search.
  if (trimmed.size() < 8 && is_ascii_digits(trimmed)) return KeywordNumber{whole};
  auto last = trimmed.rfind('-');
  if (last == std::string_view::npos) return KeywordClient{whole};
  auto sequence = trimmed.substr(last + 1);
  if (sequence.size() != 7 || !is_ascii_digits(sequence)) return KeywordClient{whole};
  std::optional<std::string> series;
  std::string_view code_part;
  // With the last dash at index 0, `last - 1` would wrap around, so that case is taken out first.
  auto before = last == 0 ? std::string_view::npos : trimmed.rfind('-', last - 1);
  // A leading dash would mean an empty series: "-F1-0000001" is a client search.
  if (before == 0) return KeywordClient{whole};
  if (before != std::string_view::npos) {
    // The series may hold dashes itself: "A-B-F1-0000001" splits into "A-B", "F1" and "0000001".
    series = std::string(trimmed.substr(0, before));
    code_part = trimmed.substr(before + 1, last - before - 1);
  } else {
    code_part = trimmed.substr(0, last);
  }
  std::string code(code_part);
  // Only the code is upper-cased; the series keeps the case it was typed in.
  for (auto& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view allowed : {"F1", "F2", "F3", "R1", "R4", "R5"}) {
    if (code == allowed) return KeywordInvoiceNumber{std::move(series), code, std::string(sequence)};
  }
  return KeywordClient{whole};
}

OrderKeywordKind keyword_kind(const OrderKeyword& keyword) {
  if (std::holds_alternative<KeywordNumber>(keyword)) return OrderKeywordKind::Number;
  if (std::holds_alternative<KeywordInvoiceNumber>(keyword)) return OrderKeywordKind::InvoiceNumber;
  return OrderKeywordKind::Client;
}

// Parses both texts on each call; the row tests take the period as an argument, so one call can
// serve a whole list.
Period OrdersListFilter::period() const { return Period{instant(start_date), instant(end_date)}; }

// Stops at the first failing check, so the order of the blocks decides which message the caller
// gets. It expects `page` and `page_size` to be in range already.
TextResult<OrdersListFilter> build_orders_query_filter(std::string_view terminal_location, const OrdersQuery& query) {
  OrdersListFilter f;
  if (query.keyword) f.keyword = parse_order_keyword(*query.keyword);
  if (query.source_open_order_id)
    f.source_open_order_id = optional_trimmed_text(std::optional<std::string_view>(*query.source_open_order_id));
  // A blank keyword parses to nothing and does not count as a search.
  bool searching = f.keyword.has_value() || f.source_open_order_id.has_value();
  // In a search the dates are neither checked nor kept, so even an unreadable date passes.
  if (!searching) {
    VELMORA_ASSIGN_OR_RETURN(f.start_date, normalized_date(query.start_date, "start_date"));
    VELMORA_ASSIGN_OR_RETURN(f.end_date, normalized_date(query.end_date, "end_date"));
    if (f.start_date && f.end_date && *parse_timestamp_text(*f.end_date) < *parse_timestamp_text(*f.start_date))
      return Failure{std::string("end_date must not be before start_date")};
  }
  switch (query.location_scope) {
    case LocationScope::Current:
    case LocationScope::All:
      // The presence of the name is tested, not its content. With `All` the filter's store stays
      // empty.
      if (query.location_name)
        return Failure{std::string("location_name is only allowed when location_scope is location")};
      if (query.location_scope == LocationScope::Current) f.location_name = std::string(terminal_location);
      break;
    case LocationScope::Location:
      f.location_name = optional_trimmed_text(
          query.location_name ? std::optional<std::string_view>(*query.location_name) : std::nullopt);
      if (!f.location_name) return Failure{std::string("location_name is required when location_scope is location")};
      break;
  }
  // `*value` tells whether the id was given and `**value` is the id; absent ids pass.
  for (auto [value, name] : {std::pair{&query.order_id, "order_id"}, std::pair{&query.client_id, "client_id"},
                             std::pair{&query.cashier_worker_id, "cashier_worker_id"}}) {
    if (*value && **value < 1) return Failure{fmt::format("{} must be a positive integer", name)};
  }
  f.order_id = query.order_id;
  f.client_id = query.client_id;
  f.cashier_worker_id = query.cashier_worker_id;
  if (query.terminal_id) f.terminal_id = optional_trimmed_text(std::optional<std::string_view>(*query.terminal_id));
  f.is_orders_view = query.view == OrdersView::Orders;
  f.has_amount_due = query.has_amount_due.value_or(false);
  f.order_status = query.order_status;
  f.invoice_type = query.invoice_type;
  f.payment_status = query.payment_status;
  // Neither the store nor the dates set this flag.
  f.needs_row_filtering = f.order_id || f.client_id || f.cashier_worker_id || f.payment_status || f.invoice_type ||
                          f.order_status || f.terminal_id || searching || f.has_amount_due;
  // A search overrides the requested paging and sorting: page 7 of 20 rows becomes page 1 of 50,
  // newest first.
  if (searching) {
    f.page = 1;
    f.page_size = 50;
    f.sort_by = OrdersSortBy::CreatedAt;
    f.descending = true;
  } else {
    f.page = query.page.value_or(1);
    f.page_size = query.page_size.value_or(50);
    f.sort_by = query.sort_by.value_or(OrdersSortBy::OrderNumber);
    // An absent order differs from `Asc` and so means descending.
    f.descending = query.sort_order != SortOrder::Asc;
  }
  // Rows count from 1 and both ends are included: page 3 of 20 rows gives 41 to 60. The builtins
  // report overflow instead of wrapping.
  if (__builtin_mul_overflow(f.page - 1, f.page_size, &f.first_row) || __builtin_add_overflow(f.first_row, 1, &f.first_row) ||
      __builtin_mul_overflow(f.page, f.page_size, &f.last_row))
    return Failure{std::string("page is too large")};
  return f;
}

// The page values are checked even for a search, which then replaces them.
Result<OrdersListFilter> check_orders_list_query(std::string_view terminal_location, const OrdersQuery& query) {
  if (query.page && *query.page < 1) return new_app_error(errc::INVALID_INPUT, "page must be at least 1");
  if (query.page_size && (*query.page_size < 1 || *query.page_size > 100))
    return new_app_error(errc::INVALID_INPUT, fmt::format("page_size must be between 1 and {}", 100));
  auto filter = build_orders_query_filter(terminal_location, query);
  if (!filter) return new_app_error(errc::INVALID_INPUT, filter.error());
  return std::move(*filter);
}

bool in_report_period(const Period& created, const Period& cancelled, const rows::orders_Row& row) {
  return within(created, row.created_at) || within(cancelled, row.cancelled_at);
}

bool row_matches_list_filter(const Period& period, const OrdersListFilter& filter, const rows::orders_Row& row) {
  if (!in_report_period(period, period, row)) return false;
  // Outside the orders view the period alone decides; the tests below are skipped.
  if (!filter.is_orders_view) return true;
  if (filter.order_id && *filter.order_id != row.order_id) return false;
  if (filter.invoice_type && enum_text(*filter.invoice_type) != row.invoice_type) return false;
  if (filter.cashier_worker_id && row.cashier_worker_id != filter.cashier_worker_id) return false;
  if (filter.terminal_id && *filter.terminal_id != row.terminal_id) return false;
  return true;
}

// A null `selected` counts no row, rather than every row.
bool row_counts_for_group_facts(const std::set<GroupKey>* selected, const Period& period, const rows::orders_Row& row) {
  if (!selected || !selected->contains(group_key_of_record(row))) return false;
  if (!in_report_period(period, period, row)) return false;
  // A row made from another order counts only as a refund or an adjustment; a row without a source
  // order counts whatever its type.
  return !row.source_order_id || row.invoice_type == "refund" || row.invoice_type == "adjustment";
}

std::string list_moment_of(std::chrono::sys_seconds seconds) {
  auto day = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<std::chrono::seconds> time{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

ListPeriod list_period(const OrdersListFilter& filter) {
  using std::chrono::seconds;
  ListPeriod out;
  if (filter.start_date) {
    // Rounding inwards keeps whole-second moments outside the period out: a start of 10:00:00.5
    // becomes 10:00:01, which excludes 10:00:00. A period from 10:00:00.2 to 10:00:00.8 ends up
    // with its start after its end and matches nothing.
    if (auto at = parse_timestamp_text(*filter.start_date)) out.start = list_moment_of(std::chrono::ceil<seconds>(*at));
  }
  if (filter.end_date) {
    if (auto at = parse_timestamp_text(*filter.end_date)) out.end = list_moment_of(std::chrono::floor<seconds>(*at));
  }
  return out;
}

}  // namespace velmora::orders
