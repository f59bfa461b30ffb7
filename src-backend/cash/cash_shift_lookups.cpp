/*
 * These are the shared queries and small rules behind the shift actions and the gate. Shift
 * queries pass through store_and, which limits them to the store of the calling context, and
 * single-shift lookups also go through first_shift. Worker names are loaded in one batch and then
 * read from the resulting map, and payment_counts_in_shift decides from rows already loaded which
 * shift a payment belongs to.
 */
#include "cash/cash_shift_lookups.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/money.hpp"
#include "tables/rows/workers.hpp"

namespace velmora::cash {
namespace {

namespace col = rows::cash_sessions_col;
using boost::json::value;

crud::FilterNode store_and(crud::CrudContext& ctx, std::vector<crud::FilterNode> terms) {
  // Without this term an id or register number belonging to another store would match as well.
  terms.insert(terms.begin(), crud::filter::eq(col::location_name, value(ctx.scope.location_name)));
  return crud::filter::all(std::move(terms));
}

// Finding nothing is a success with an empty optional; only a failed query is an error. When
// several rows can match, the sort decides which one is returned.
Result<std::optional<rows::cash_sessions_Row>> first_shift(crud::CrudContext& ctx, crud::FilterNode filter,
                                                            std::vector<crud::SortKey> sort) {
  crud::RowQuery query;
  query.filter = std::move(filter);
  query.sort = std::move(sort);
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_cash_sessions_rows(ctx, query));
  if (found.empty()) return std::optional<rows::cash_sessions_Row>{};
  return std::optional<rows::cash_sessions_Row>{std::move(found.front())};
}

crud::SortKey desc(std::size_t column) {
  crud::SortKey key{column};
  key.direction = crud::Direction::Desc;
  return key;
}

}  // namespace

Result<std::int64_t> parse_cash_amount(std::string_view text, std::string_view field, bool zero_allowed) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return new_app_error(errc::INVALID_INPUT, fmt::format("{}: {}", field, cents.error()));
  // The checks work on rounded cents, so "0.004" counts as 0 here and fails where zero is not
  // allowed.
  if (*cents > money_limit_cents(MoneyKind::CashAmount))
    return new_app_error(errc::INVALID_INPUT, fmt::format("{}: {}", field, kDecimalOutOfRange));
  if (*cents < 0 || (*cents == 0 && !zero_allowed))
    return new_app_error(errc::INVALID_INPUT,
                         fmt::format("{} must be {}", field, zero_allowed ? "zero or more" : "more than zero"));
  return *cents;
}

Result<TerminalRegisterShift> find_terminal_register_shift(crud::CrudContext& ctx, const CashRegisterIndex& index,
                                                           std::string_view now) {
  TerminalRegisterShift out;
  // The register is looked up for a terminal at a moment, so the same terminal can lead to another
  // register at another time.
  out.cash_register_id = find_register_entry(index, ctx.scope.terminal_id, now);
  VELMORA_ASSIGN_OR_RETURN(out.open_shift,
                           first_shift(ctx,
                                       store_and(ctx, {crud::filter::eq(col::cash_register_id, value(out.cash_register_id)),
                                                       crud::filter::is_null(col::closed_at)}),
                                       {crud::SortKey{col::cash_session_id}}));
  return out;
}

Result<rows::cash_sessions_Row> get_store_cash_session(crud::CrudContext& ctx, std::int64_t cash_session_id) {
  // Needs no sort, as the id is the row's key and matches one row at most.
  VELMORA_ASSIGN_OR_RETURN(
      auto found, first_shift(ctx, store_and(ctx, {crud::filter::eq(col::cash_session_id, value(cash_session_id))}), {}));
  if (!found) return new_app_error(errc::NOT_FOUND, "cash session does not exist");
  return std::move(*found);
}

Result<std::optional<rows::cash_sessions_Row>> find_register_last_shift(crud::CrudContext& ctx,
                                                                        std::int64_t cash_register_id) {
  // Takes open shifts too, so callers that want the last closed one must first rule out an open
  // shift. The id settles ties between equal opening moments.
  return first_shift(ctx, store_and(ctx, {crud::filter::eq(col::cash_register_id, value(cash_register_id))}),
                     {desc(col::opened_at), desc(col::cash_session_id)});
}

Result<std::vector<rows::cash_sessions_Row>> list_store_open_shifts(crud::CrudContext& ctx) {
  crud::RowQuery query;
  query.filter = store_and(ctx, {crud::filter::is_null(col::closed_at)});
  query.sort = {crud::SortKey{col::opened_at}, crud::SortKey{col::cash_session_id}};
  return rows::query_cash_sessions_rows(ctx, query);
}

Result<ClosedShiftsPage> page_store_closed_shifts(crud::CrudContext& ctx, std::uint64_t offset, std::uint32_t limit) {
  ClosedShiftsPage page;
  crud::RowQuery query;
  // The false turns the test round: only rows that have a closed_at match.
  query.filter = store_and(ctx, {crud::filter::is_null(col::closed_at, false)});
  query.sort = {desc(col::opened_at), desc(col::cash_session_id)};
  query.offset = offset;
  query.limit = limit;
  VELMORA_ASSIGN_OR_RETURN(page.rows, rows::query_cash_sessions_rows(ctx, query));
  // Counts with the page's filter but without its offset and limit, so the total stays the same
  // from page to page.
  VELMORA_ASSIGN_OR_RETURN(page.total, crud::count_rows(ctx, crud::record_table<rows::cash_sessions_Row>(), query.filter));
  return page;
}

Result<WorkerNames> load_worker_names(crud::CrudContext& ctx, std::vector<std::int64_t> worker_ids) {
  WorkerNames names;
  // unique drops only neighbouring repeats, so the sort must come first: 2, 1, 2 becomes 1, 2.
  std::sort(worker_ids.begin(), worker_ids.end());
  worker_ids.erase(std::unique(worker_ids.begin(), worker_ids.end()), worker_ids.end());
  // Returns before a filter with an empty id list would be built.
  if (worker_ids.empty()) return names;
  std::vector<std::vector<value>> tuples;
  for (auto id : worker_ids) tuples.push_back({value(id)});
  crud::RowQuery query;
  query.filter = crud::filter::in({rows::workers_col::worker_id}, std::move(tuples));
  VELMORA_ASSIGN_OR_RETURN(auto workers, rows::query_workers_rows(ctx, query));
  for (auto& w : workers) names.emplace(w.worker_id, std::move(w.full_name));
  return names;
}

// Gives none both for an absent id and for an id with no loaded worker, such as a deleted one, so
// callers need not tell them apart.
std::optional<std::string> worker_name(const WorkerNames& names, std::optional<std::int64_t> worker_id) {
  if (!worker_id) return std::nullopt;
  auto it = names.find(*worker_id);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The payment goes to the first shift in the list that is on its register and spans its moment,
// both ends included, and the result says whether that is the target. Stopping at the first match
// keeps a payment from counting in two shifts that share a second, provided each call gets the
// list in the same order. Moments are compared as text, so they must be in the same stored form.
bool payment_counts_in_shift(const std::vector<rows::cash_sessions_Row>& shifts, const CashRegisterIndex& index,
                             std::int64_t target_cash_session_id, std::string_view terminal_id,
                             std::string_view moment) {
  const std::int64_t reg = find_register_entry(index, terminal_id, moment);
  for (const auto& s : shifts) {
    if (s.cash_register_id != reg || std::string_view(s.opened_at) > moment) continue;
    // An open shift has no upper end. For one closed at 18:00:00Z, a payment at 18:00:00Z still
    // belongs to it and one at 18:00:01Z does not.
    if (s.closed_at && moment > std::string_view(*s.closed_at)) continue;
    return s.cash_session_id == target_cash_session_id;
  }
  return false;
}

}  // namespace velmora::cash
