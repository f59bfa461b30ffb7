/*
 * Turns the list input into filters that must all hold, beginning with the store's own, then
 * counts the matches and reads, projects and sums one page of them. The count and the page query
 * share one filter, so the pagination total covers all matches while the piece and money totals
 * cover just the returned page. Faulty paging or dates end the call before tickets are counted.
 * The delivery date counts use the same store filter with dates taken from the store's local
 * calendar.
 */
#include "open_orders/ticket_list.hpp"

#include <charconv>
#include <variant>

#include "base/money.hpp"
#include "base/paging.hpp"
#include "base/text.hpp"
#include "clients/client_search.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "orders/model/checkout.hpp"
#include "orders/model/orders_query.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;
namespace cl = rows::clients_col;
using crud::CompareOp;

// Answer for a keyword that can match nothing, given without querying tickets. It keeps the
// requested page and size, so the caller sees the same shape as for a search without matches.
OpenOrdersListOutput empty_page(const Pagination& paging) {
  OpenOrdersListOutput out;
  out.pagination = make_pagination_payload(paging.page, paging.page_size, 0);
  out.totals = OpenOrdersListTotals{"0.00", "0.00", "0.00", "0.00"};
  return out;
}

// Adds a two-decimal text as hundredths: "3.00" and "1.00" bring the sum to 400. The text comes
// from a projected ticket and not from the caller, so one that does not parse is reported as a
// database fault, and the sum stays as it was.
Result<std::int64_t> add_text(WideAmount& sum, std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return db_unavailable(std::move(cents).error());
  sum += *cents;
  return *cents;
}

// Fails when the sum does not fit the narrower money type, instead of writing a wrapped number.
Result<std::string> sum_text(WideAmount sum) {
  auto narrowed = narrow_wide_money(sum);
  if (!narrowed) return db_unavailable(std::move(narrowed).error());
  return format_money_cents(*narrowed);
}

}  // namespace

Result<OpenOrdersListOutput> list_tickets(OpenOrdersContext& ctx, const SignedInSession&,
                                          const OpenOrdersListInput& input) {
  // Page size is 50 when not given and at most 500.
  VELMORA_ASSIGN_OR_RETURN(auto paging, validate_pagination(input.page, input.page_size, 50, 500));
  // This condition is always present, so a client id or ticket number belonging to another store
  // finds nothing here.
  std::vector<FilterNode> conditions{at_store<open_orders_Row>(ctx.store())};
  if (input.client_id) conditions.push_back(f::eq(oo::client_id, boost::json::value(*input.client_id)));
  if (input.keyword) {
    // A blank keyword parses to nothing and adds no condition, which lists the tickets as if none
    // had been given.
    if (auto keyword = orders::parse_order_keyword(*input.keyword)) {
      if (const auto* number = std::get_if<orders::KeywordNumber>(&*keyword)) {
        std::int64_t value = 0;  // one to seven digits
        // Leading zeros are read away, so "0042" finds ticket 42. Seven digits at most cannot
        // overflow the value.
        std::from_chars(number->text.data(), number->text.data() + number->text.size(), value);
        conditions.push_back(f::eq(oo::ticket_number, boost::json::value(value)));
      } else if (const auto* client = std::get_if<orders::KeywordClient>(&*keyword)) {
        auto search = clients::build_client_search_filter(client->text);
        // When no client filter can be built, leaving the condition out would list every client's
        // tickets, hence the empty page.
        if (!search) return empty_page(paging);
        conditions.push_back(f::related(crud::record_table<rows::clients_Row>(), {{oo::client_id, cl::client_id}},
                                        std::move(*search)));
      } else {
        return empty_page(paging);  // a document number names no ticket
      }
    }
  }
  // The parsed date is compared, not the typed text: "2026-3-10" as text would sort after
  // "2026-03-10". Both bounds include their own day.
  if (input.delivery_date_from) {
    VELMORA_ASSIGN_OR_RETURN(auto from, parse_store_date(*input.delivery_date_from, "delivery_date_from"));
    conditions.push_back(f::compare(oo::delivery_date, CompareOp::Ge, boost::json::value(from)));
  }
  if (input.delivery_date_to) {
    VELMORA_ASSIGN_OR_RETURN(auto to, parse_store_date(*input.delivery_date_to, "delivery_date_to"));
    conditions.push_back(f::compare(oo::delivery_date, CompareOp::Le, boost::json::value(to)));
  }
  // Strictly before today, so a ticket due today is not overdue. False acts like an absent value
  // here, unlike home_delivery, where false selects the tickets that are not delivered.
  if (input.overdue.value_or(false)) {
    VELMORA_ASSIGN_OR_RETURN(auto today, store_local_today(ctx.crud, ctx.store(), ctx.clock));
    conditions.push_back(f::compare(oo::delivery_date, CompareOp::Lt, boost::json::value(today)));
  }
  if (input.status) {
    conditions.push_back(
        f::eq(oo::status, boost::json::value(*input.status == TicketStatus::Ready ? "ready" : "received")));
  }
  if (input.long_uncollected.value_or(false)) {
    VELMORA_ASSIGN_OR_RETURN(auto cutoff, load_long_uncollected(ctx.crud, ctx.store(), ctx.clock));
    conditions.push_back(long_uncollected_filter(cutoff));
  }
  if (input.home_delivery) conditions.push_back(f::eq(oo::is_home_delivery, boost::json::value(*input.home_delivery)));
  const FilterNode filter = f::all(std::move(conditions));

  const bool desc = input.sort_order == SortOrder::Desc;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t total, count_open_orders_rows(ctx.crud, filter));
  // A page past the end is no fault: it has no items but still reports the full total.
  VELMORA_ASSIGN_OR_RETURN(auto offset, page_offset(paging.page, paging.page_size));
  crud::RowQuery query;
  query.filter = filter;
  // Ticket number breaks ties between equal creation times. Without it such rows could change
  // places between two queries and be repeated or missed across pages.
  query.sort = desc ? std::vector<crud::SortKey>{descending(oo::created_at), descending(oo::ticket_number)}
                    : std::vector<crud::SortKey>{ascending(oo::created_at), ascending(oo::ticket_number)};
  query.offset = offset;
  // The cast loses nothing, as page_size was bounded above.
  query.limit = static_cast<std::uint32_t>(paging.page_size);
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_open_orders_rows(ctx.crud, query));
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, rows));

  OpenOrdersListOutput out;
  out.items = ticket_payloads_only(std::move(projected));
  // Wide sums, since adding up to 500 amounts can pass 64 bits. Piece counts arrive as text and
  // need parsing; the money amounts are already numbers.
  WideAmount pieces = 0, total_amount = 0, paid = 0, due = 0;
  for (const auto& item : out.items) {
    VELMORA_TRY(add_text(pieces, item.piece_count));
    total_amount += item.money.total_amount.value;
    paid += item.money.paid_amount.value;
    due += item.money.due_amount.value;
  }
  VELMORA_ASSIGN_OR_RETURN(out.totals.piece_count, sum_text(pieces));
  // Tickets stored before money was bounded can sum past 64 bits: written whole.
  out.totals.total_amount = WideCents{total_amount};
  out.totals.paid_amount = WideCents{paid};
  out.totals.due_amount = WideCents{due};
  out.pagination = make_pagination_payload(paging.page, paging.page_size, total);
  return out;
}

Result<std::int64_t> count_tickets_by_delivery_date(OpenOrdersContext& ctx, CompareOp op, const std::string& date) {
  return count_open_orders_rows(
      ctx.crud, f::all({at_store<open_orders_Row>(ctx.store()), f::compare(oo::delivery_date, op, boost::json::value(date))}));
}

Result<OpenOrdersDeliveryDateCountsOutput> count_delivery_dates(OpenOrdersContext& ctx, const SignedInSession&,
                                                                const OpenOrdersDeliveryDateCountsInput&) {
  // The clock is read once and all three counts use that day, so a call around midnight cannot mix
  // two days.
  VELMORA_ASSIGN_OR_RETURN(auto today, store_local_date(ctx.crud, ctx.store(), ctx.clock));
  OpenOrdersDeliveryDateCountsOutput out;
  out.today = format_date(today);
  // Adding through sys_days carries over month and year ends: the day after 2026-03-31 is
  // 2026-04-01.
  const std::string tomorrow = format_date(std::chrono::sys_days{today} + std::chrono::days{1});
  VELMORA_ASSIGN_OR_RETURN(out.overdue_count, count_tickets_by_delivery_date(ctx, CompareOp::Lt, out.today));
  VELMORA_ASSIGN_OR_RETURN(out.today_count, count_tickets_by_delivery_date(ctx, CompareOp::Eq, out.today));
  VELMORA_ASSIGN_OR_RETURN(out.tomorrow_count, count_tickets_by_delivery_date(ctx, CompareOp::Eq, tomorrow));
  return out;
}

}  // namespace velmora::open_orders
