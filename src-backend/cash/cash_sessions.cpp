/*
 * Each session action checks the cash capability first, then reaches the store's shifts through
 * the lookups, which add the calling store to each shift query. Opening inserts a row once the
 * terminal's register has neither an open shift nor one closed this second. Closing works out the
 * totals, writes them into that row in one update and builds its reply from the updated row; the
 * detail read builds the same view later. Throughout, an absent closed_at is what marks a shift as
 * open.
 */
#include "cash/cash_sessions.hpp"

#include <algorithm>

#include "base/money.hpp"
#include "base/text.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_session_view.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "cash/cash_shift_totals.hpp"
#include "preferences/capabilities.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::cash {
namespace {

constexpr std::int64_t kDefaultPageSize = 20;
// A larger page_size is refused rather than cut down: 501 answers INVALID_INPUT.
constexpr std::int64_t kMaxPageSize = 500;

}  // namespace

// The day depends on the zone: 2025-03-01T23:30:00Z falls on 2025-03-02 in Madrid. Year, month,
// day order lets callers compare two results as plain text.
Result<std::string> store_day_of_timestamp(std::string_view stored, std::string_view zone) {
  auto day = format_stored_time_in_zone(stored, zone, "%Y-%m-%d");
  if (!day) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(day).error());
  return std::move(*day);
}

Result<CashSessionsOpenOutput> open_cash_session(CashContext& ctx, const SignedInSession& session,
                                                 const CashSessionsOpenInput& input) {
  // Comes before the amount is parsed, so a store with the capability off gets that answer even
  // for a bad amount.
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t opening, parse_cash_amount(input.opening_amount, "opening_amount", true));
  // Read once and used for the register lookup, the closing-second check and opened_at, so a clock
  // tick in between cannot make them disagree.
  const std::string now = cash_now_timestamp(ctx.clock);
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_register_shift(ctx.crud, index, now));
  if (found.open_shift)
    return new_app_error(errc::CASH_SESSION_ALREADY_OPEN, "the cash register already has an open shift");
  // A shift opened in the second the last one closed would share that
  // second's money with it.
  VELMORA_ASSIGN_OR_RETURN(auto last, find_register_last_shift(ctx.crud, found.cash_register_id));
  // The moments are compared as text. After a close at 18:00:00Z an open at 18:00:00Z is refused
  // and one at 18:00:01Z passes; a clock that has gone back behind the last close is refused too.
  if (last && last->closed_at && *last->closed_at >= now)
    return new_app_error(errc::CONFLICT, "the last shift of this cash register closed this second; try again");
  rows::cash_sessions_Changes changes{};
  changes.location_name = session.context.location_name;
  changes.cash_register_id = found.cash_register_id;
  changes.opened_at = now;
  changes.opened_worker_id = session.worker_id;
  changes.opened_terminal_id = session.context.terminal_id;
  // Stored in cents: "12.345" is parsed to 1235.
  changes.opening_amount = Cents{opening};
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_cash_sessions_row(ctx.crud, std::move(changes)));
  return CashSessionsOpenOutput{row.cash_session_id};
}

Result<CashSessionView> close_cash_session(CashContext& ctx, const SignedInSession& session,
                                           const CashSessionsCloseInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t counted, parse_cash_amount(input.counted_amount, "counted_amount", true));
  // Found by id within the store, not by the caller's register, so a shift can be closed from
  // another terminal. An id the store does not have answers NOT_FOUND.
  VELMORA_ASSIGN_OR_RETURN(auto shift, get_store_cash_session(ctx.crud, input.cash_session_id));
  // Keeps the frozen totals final: a second close stops here before anything is computed or
  // written.
  if (shift.closed_at) return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
  // The same moment ends the range of the totals and becomes closed_at, so the stored figures
  // match the stored closing time.
  const std::string now = cash_now_timestamp(ctx.clock);
  VELMORA_ASSIGN_OR_RETURN(auto sources, load_shift_money_sources(ctx.crud, shift.opened_at));
  VELMORA_ASSIGN_OR_RETURN(auto totals, compute_shift_totals(std::move(sources), shift.cash_session_id, now));
  VELMORA_ASSIGN_OR_RETURN(auto movements, load_shift_movements(ctx.crud, shift.cash_session_id));
  VELMORA_ASSIGN_OR_RETURN(auto sums, sum_cash_movements(movements));
  // Starting from a WideAmount keeps every step of the sum wide, so it cannot overflow before the
  // check below. In cents, pay-ins 2000 - pay-outs 5000 + opening 10000 + cash sales 3550 gives
  // 10550.
  const WideAmount wide_expected =
      WideAmount{sums.pay_in} - sums.pay_out + shift.opening_amount.value + totals.cash_sales;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t expected, shift_figure_held(wide_expected, "expected amount"));
  // The patch has no field for the difference, as it is derived from the counted and expected
  // amounts. Checking it before the write keeps a shift from being closed with a difference that
  // cannot be held: 10000 - 10550 is -550.
  VELMORA_TRY(shift_figure_held(WideAmount{counted} - expected, "difference"));

  rows::cash_sessions_Patch patch{};
  // Status and closed_at must change together: the lookups tell open from closed by closed_at
  // alone, while the status text is stored beside it.
  patch.status = "closed";
  patch.closed_at = std::optional<std::string>{now};
  patch.closed_worker_id = std::optional<std::int64_t>{session.worker_id};
  patch.closed_terminal_id = std::optional<std::string>{session.context.terminal_id};
  patch.counted_amount = std::optional<Cents>{Cents{counted}};
  patch.expected_amount = std::optional<Cents>{Cents{expected}};
  patch.cash_sales_amount = std::optional<Cents>{Cents{totals.cash_sales}};
  patch.pay_in_amount = std::optional<Cents>{Cents{sums.pay_in}};
  patch.pay_out_amount = std::optional<Cents>{Cents{sums.pay_out}};
  patch.card_count = std::optional<std::int64_t>{totals.card_count};
  patch.card_amount = std::optional<Cents>{Cents{totals.card_amount}};
  patch.adjustment_count = std::optional<std::int64_t>{totals.adjustment_count};
  patch.adjustment_amount = std::optional<Cents>{Cents{totals.adjustment_amount}};
  patch.cancellation_count = std::optional<std::int64_t>{totals.cancellation_count};
  patch.cancellation_amount = std::optional<Cents>{Cents{totals.cancellation_amount}};
  patch.refund_count = std::optional<std::int64_t>{totals.refund_count};
  patch.refund_amount = std::optional<Cents>{Cents{totals.refund_amount}};
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_cash_sessions_row(ctx.crud, rows::cash_sessions_Key{shift.cash_session_id},
                                                                        std::move(patch)));
  if (!updated) return db_unavailable("closed cash session is missing");
  // Built from the row as stored, not from the local totals, so this reply and a later detail read
  // show the same figures.
  return build_cash_session_view(ctx.crud, *updated);
}

Result<CashSessionsCurrentOutput> read_current_cash_session(CashContext& ctx, const SignedInSession&,
                                                            const CashSessionsCurrentInput&) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  const std::string now = cash_now_timestamp(ctx.clock);
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_register_shift(ctx.crud, index, now));
  CashSessionsCurrentOutput out;
  if (found.open_shift) {
    const auto& shift = *found.open_shift;
    VELMORA_ASSIGN_OR_RETURN(auto names, load_worker_names(ctx.crud, {shift.opened_worker_id}));
    VELMORA_ASSIGN_OR_RETURN(std::string zone, read_store_timezone(ctx.crud, ctx.crud.scope.location_name));
    // Both days are taken in the store's zone. In UTC, a shift opened at 22:30Z and read at 23:30Z
    // would seem to be on one day, though midnight has passed in Madrid.
    VELMORA_ASSIGN_OR_RETURN(std::string opened_day, store_day_of_timestamp(shift.opened_at, zone));
    VELMORA_ASSIGN_OR_RETURN(std::string today, store_day_of_timestamp(now, zone));
    out.shift = CashSessionsCurrentShift{shift.cash_session_id, shift.opened_at,
                                         worker_name(names, shift.opened_worker_id), opened_day < today};
  } else {
    // Reached only without an open shift, so the newest shift of the register, if it has one,
    // should be a closed one.
    VELMORA_ASSIGN_OR_RETURN(auto last, find_register_last_shift(ctx.crud, found.cash_register_id));
    if (last) {
      // Both values are dereferenced below. A last shift without them is reported as a database
      // failure, not shown with an invented count.
      if (!last->counted_amount || !last->closed_at) return db_unavailable("closed cash session misses its count");
      std::vector<std::int64_t> ids;
      // The closing worker may be absent; the id list then stays empty and load_worker_names
      // returns without a query.
      if (last->closed_worker_id) ids.push_back(*last->closed_worker_id);
      VELMORA_ASSIGN_OR_RETURN(auto names, load_worker_names(ctx.crud, std::move(ids)));
      out.last = CashSessionsCurrentLast{*last->counted_amount, *last->closed_at,
                                         worker_name(names, last->closed_worker_id)};
    }
  }
  // Uses the index loaded above, so the name belongs to the same register whose shift was looked
  // up.
  const auto* reg = find_register(index, found.cash_register_id);
  if (!reg) return db_unavailable("this terminal's cash register is missing");
  out.cash_register_name = reg->name;
  return out;
}

Result<CashSessionsListOutput> list_cash_sessions(CashContext& ctx, const SignedInSession&,
                                                  const CashSessionsListInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto paging, validate_pagination(input.page, input.page_size, kDefaultPageSize, kMaxPageSize));
  VELMORA_ASSIGN_OR_RETURN(auto open, list_store_open_shifts(ctx.crud));
  // The lookup returns the oldest first; reversing it gives the newest-first order that the closed
  // page already has.
  std::reverse(open.begin(), open.end());
  // Page 2 with a size of 2 skips the first two closed shifts. Open shifts are not paged and come
  // with each page.
  VELMORA_ASSIGN_OR_RETURN(std::uint64_t offset, page_offset(paging.page, paging.page_size));
  VELMORA_ASSIGN_OR_RETURN(auto closed,
                           page_store_closed_shifts(ctx.crud, offset, static_cast<std::uint32_t>(paging.page_size)));
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  // Ids from both lists are gathered first so that one query fetches the names; load_worker_names
  // drops the repeats.
  std::vector<std::int64_t> ids;
  for (const auto* list : {&open, &closed.rows}) {
    for (const auto& row : *list) {
      ids.push_back(row.opened_worker_id);
      if (row.closed_worker_id) ids.push_back(*row.closed_worker_id);
    }
  }
  VELMORA_ASSIGN_OR_RETURN(auto names, load_worker_names(ctx.crud, std::move(ids)));
  CashSessionsListOutput out;
  for (const auto& row : open) {
    VELMORA_ASSIGN_OR_RETURN(auto item, cash_sessions_list_item_from_row(row, index, names));
    out.open_sessions.push_back(std::move(item));
  }
  for (const auto& row : closed.rows) {
    VELMORA_ASSIGN_OR_RETURN(auto item, cash_sessions_list_item_from_row(row, index, names));
    out.closed_sessions.push_back(std::move(item));
  }
  // The total covers closed shifts alone: 3 of them at a size of 2 make 2 pages, however many are
  // open.
  out.pagination = make_pagination_payload(paging.page, paging.page_size, closed.total);
  return out;
}

Result<CashSessionView> read_cash_session_detail(CashContext& ctx, const SignedInSession&,
                                                 const CashSessionsDetailInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto shift, get_store_cash_session(ctx.crud, input.cash_session_id));
  // No check for an open shift is needed here, because build_cash_session_view refuses one.
  return build_cash_session_view(ctx.crud, shift);
}

}  // namespace velmora::cash
