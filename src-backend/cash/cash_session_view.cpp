/*
 * Turns stored cash session rows into the detailed view of a closed shift and into the short list
 * entry. The view demands every frozen total and fails if one is missing, whereas the list entry
 * leaves an unavailable difference empty, so it also fits open shifts. Both share the register and
 * worker name lookups and compute the difference in frozen_difference. The view loads its own
 * movements, names and registers; the list entry receives its names and registers from the caller.
 */
#include "cash/cash_session_view.hpp"

#include "base/money.hpp"
#include "cash/cash_shift_totals.hpp"

namespace velmora::cash {
namespace {

AppError missing_totals() { return db_unavailable("closed cash session misses its frozen totals"); }

// Keeps a missing total apart from a stored zero: zero passes through, a missing value becomes an
// error.
Result<Cents> frozen_money(const std::optional<Cents>& stored) {
  if (!stored) return missing_totals();
  return *stored;
}

Result<std::int64_t> frozen_count(const std::optional<std::int64_t>& stored) {
  if (!stored) return missing_totals();
  return *stored;
}

Result<CashDocumentCount> frozen_documents(const std::optional<std::int64_t>& count,
                                           const std::optional<Cents>& amount) {
  CashDocumentCount out;
  // Each macro returns early on failure, so a count without its amount, or the reverse, yields no
  // pair.
  VELMORA_ASSIGN_OR_RETURN(out.count, frozen_count(count));
  VELMORA_ASSIGN_OR_RETURN(out.amount, frozen_money(amount));
  return out;
}

Result<std::string> register_name(const CashRegisterIndex& index, std::int64_t id) {
  const auto* reg = find_register(index, id);
  if (!reg) return db_unavailable("the shift's cash register is missing");
  return reg->name;
}

}  // namespace

// Subtracts in the wider type so that the result cannot overflow before its range is checked. For
// example, 10250 counted and 10000 expected give 250 cents over. No value means that an amount is
// missing or the result does not fit.
std::optional<Cents> frozen_difference(const rows::cash_sessions_Row& row) {
  if (!row.counted_amount || !row.expected_amount) return std::nullopt;
  auto difference = narrow_wide_money(WideAmount{row.counted_amount->value} - row.expected_amount->value);
  if (!difference) return std::nullopt;
  return Cents{*difference};
}

// Unknown text is an error and not a default, so a single unreadable movement makes the whole view
// fail.
Result<CashMovementType> parse_cash_movement_type(std::string_view text) {
  if (text == "pay_in") return CashMovementType::PayIn;
  if (text == "pay_out") return CashMovementType::PayOut;
  return db_unavailable("cash movement type is invalid");
}

Result<CashSessionView> build_cash_session_view(crud::CrudContext& ctx, const rows::cash_sessions_Row& row) {
  // Checked first because an open shift has no closing time, which is dereferenced further down.
  if (!row.closed_at) return new_app_error(errc::CONFLICT, "the cash shift is still open");
  VELMORA_ASSIGN_OR_RETURN(auto movements, load_shift_movements(ctx, row.cash_session_id));
  // Gathers the opener, the closer if there is one and the author of each movement, so one lookup
  // covers them all. The same id can occur several times, for instance when one worker opens and
  // closes the shift.
  std::vector<std::int64_t> ids{row.opened_worker_id};
  if (row.closed_worker_id) ids.push_back(*row.closed_worker_id);
  for (const auto& m : movements) ids.push_back(m.worker_id);
  VELMORA_ASSIGN_OR_RETURN(auto names, load_worker_names(ctx, std::move(ids)));
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx));

  CashSessionView v;
  v.cash_session_id = row.cash_session_id;
  VELMORA_ASSIGN_OR_RETURN(v.cash_register_name, register_name(index, row.cash_register_id));
  v.opened_at = row.opened_at;
  v.opened_worker_name = worker_name(names, row.opened_worker_id);
  v.opening_amount = row.opening_amount;
  v.closed_at = *row.closed_at;
  v.closed_worker_name = worker_name(names, row.closed_worker_id);
  VELMORA_ASSIGN_OR_RETURN(v.cash_sales, frozen_money(row.cash_sales_amount));
  VELMORA_ASSIGN_OR_RETURN(v.pay_in, frozen_money(row.pay_in_amount));
  VELMORA_ASSIGN_OR_RETURN(v.pay_out, frozen_money(row.pay_out_amount));
  VELMORA_ASSIGN_OR_RETURN(v.expected_amount, frozen_money(row.expected_amount));
  VELMORA_ASSIGN_OR_RETURN(v.counted_amount, frozen_money(row.counted_amount));
  auto difference = frozen_difference(row);
  // The amounts were already found present above, so only a difference out of range ends here.
  if (!difference) return missing_totals();
  v.difference_amount = *difference;
  VELMORA_ASSIGN_OR_RETURN(v.card_count, frozen_count(row.card_count));
  VELMORA_ASSIGN_OR_RETURN(v.card_amount, frozen_money(row.card_amount));
  VELMORA_ASSIGN_OR_RETURN(v.adjustments, frozen_documents(row.adjustment_count, row.adjustment_amount));
  VELMORA_ASSIGN_OR_RETURN(v.cancellations, frozen_documents(row.cancellation_count, row.cancellation_amount));
  VELMORA_ASSIGN_OR_RETURN(v.refunds, frozen_documents(row.refund_count, row.refund_amount));
  for (auto& m : movements) {
    VELMORA_ASSIGN_OR_RETURN(auto type, parse_cash_movement_type(m.movement_type));
    // Moving the texts out is fine because `movements` is a local list not read again; the worker
    // id was collected earlier and is still intact here.
    v.movements.push_back({std::move(m.created_at), type, m.amount, std::move(m.reason),
                           worker_name(names, m.worker_id)});
  }
  return v;
}

Result<CashSessionsListItem> cash_sessions_list_item_from_row(const rows::cash_sessions_Row& row,
                                                              const CashRegisterIndex& index,
                                                              const WorkerNames& names) {
  CashSessionsListItem item;
  // A register that cannot be found fails the entry, while a missing difference does not.
  VELMORA_ASSIGN_OR_RETURN(item.cash_register_name, register_name(index, row.cash_register_id));
  item.cash_session_id = row.cash_session_id;
  item.opened_at = row.opened_at;
  item.closed_at = row.closed_at;
  item.opened_worker_name = worker_name(names, row.opened_worker_id);
  // Stays empty for a row without a counted or expected amount, where the detailed view would
  // return an error.
  item.difference_amount = frozen_difference(row);
  item.closed_worker_name = worker_name(names, row.closed_worker_id);
  return item;
}

}  // namespace velmora::cash
