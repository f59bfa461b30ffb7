/*
 * Hands out a store's ticket numbers. allocate_ticket_number starts from the number after the
 * recorded one, or from 1 when there is no record or a new cycle begins; first_free_number moves
 * that past numbers tickets still hold, and the result is recorded with its period as the base for
 * the next call.
 */
#include "open_orders/ticket_numbering.hpp"

#include "open_orders/open_orders_settings.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "orders/ledger/ticket_sequence.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;

AppError sequence_out_of_range() { return db_unavailable("ticket sequence exceeds the integer range"); }

// The first number from the candidate on that no ticket in the store holds.
Result<std::int64_t> first_free_number(OpenOrdersContext& ctx, std::int64_t candidate) {
  for (;;) {
    crud::RowQuery query;
    query.filter = f::all({at_store<open_orders_Row>(ctx.store()),
                           f::compare(oo::ticket_number, crud::CompareOp::Ge, boost::json::value(candidate))});
    // The walk depends on ascending order: from candidate 5 with 5, 6 and 8 held, expected reaches
    // 7, row 8 differs and 7 is returned.
    query.sort = {ascending(oo::ticket_number)};
    query.limit = kTicketNumberWalk;
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_open_orders_rows(ctx.crud, query));
    std::int64_t expected = candidate;
    for (const auto& row : rows) {
      if (row.ticket_number != expected) return expected;
      if (__builtin_add_overflow(expected, 1, &expected)) return sequence_out_of_range();
    }
    // A short page means no held number is left above; a full page without a gap continues from
    // the number after its last row.
    if (rows.size() < kTicketNumberWalk) return expected;
    candidate = expected;
  }
}

}  // namespace

Result<std::int64_t> allocate_ticket_number(OpenOrdersContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto sequence, orders::read_ticket_sequence(ctx.crud, ctx.store()));
  std::int64_t next = 1;
  std::optional<std::string_view> stored_period;
  if (sequence) {
    if (__builtin_add_overflow(sequence->current_ticket_number, 1, &next)) return sequence_out_of_range();
    if (sequence->ticket_number_period) stored_period = *sequence->ticket_number_period;
  }
  VELMORA_ASSIGN_OR_RETURN(auto today, store_local_date(ctx.crud, ctx.store(), ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(auto cycle, resolve_ticket_number_period(ctx.crud, ctx.store(), stored_period, today));
  // Restarting at 1 does not promise number 1: if tickets 1 and 2 are still stored, the walk gives
  // 3.
  std::int64_t candidate = cycle && cycle->restart ? 1 : next;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t number, first_free_number(ctx, candidate));
  std::optional<std::string> period;
  if (cycle) period = cycle->period;
  // The number written is the one found after the walk, and the flag tells whether a sequence row
  // was already there.
  VELMORA_TRY(orders::record_ticket_number(ctx.crud, ctx.store(), sequence.has_value(), number, std::move(period)));
  return number;
}

}  // namespace velmora::open_orders
