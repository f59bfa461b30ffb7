#include "cash/cash_shift_totals.hpp"

#include "base/money.hpp"
#include "cash/cash_shift_lookups.hpp"

namespace velmora::cash {
namespace {

using boost::json::value;

Result<std::int64_t> narrow(WideAmount value) {
  auto n = narrow_wide_money(value);
  if (!n) return db_unavailable(std::move(n).error());
  return *n;
}

}  // namespace

Result<std::int64_t> shift_figure_held(WideAmount value, std::string_view figure) {
  auto n = narrow_wide_money(value);
  if (!n) return shift_figure_too_large(figure, value);
  return *n;
}

Result<std::vector<ShiftCollectionEntry>> shift_collection_entries(crud::CrudContext& ctx, std::string_view since) {
  orders::CollectionsMap map;
  orders::CollectionsFilter filter;
  filter.location_name = ctx.scope.location_name;
  filter.from = std::string(since);
  VELMORA_TRY(orders::gather_collections(ctx, filter, map));
  std::vector<ShiftCollectionEntry> out;
  out.reserve(map.size());
  for (auto& [key, amounts] : map) out.push_back({key.terminal_id, key.moment, amounts.cash, amounts.card});
  return out;
}

Result<ShiftMoneySources> load_shift_money_sources(crud::CrudContext& ctx, std::string_view since) {
  ShiftMoneySources sources;
  VELMORA_ASSIGN_OR_RETURN(sources.shifts, list_store_open_shifts(ctx));
  crud::RowQuery closed;
  closed.filter = crud::filter::all(
      {crud::filter::eq(rows::cash_sessions_col::location_name, value(ctx.scope.location_name)),
       crud::filter::compare(rows::cash_sessions_col::closed_at, crud::CompareOp::Gt, value(std::string(since)))});
  closed.sort = {crud::SortKey{rows::cash_sessions_col::cash_session_id}};
  VELMORA_ASSIGN_OR_RETURN(auto closed_rows, rows::query_cash_sessions_rows(ctx, closed));
  for (auto& row : closed_rows) sources.shifts.push_back(std::move(row));
  VELMORA_ASSIGN_OR_RETURN(sources.registers, load_store_cash_registers(ctx));
  VELMORA_ASSIGN_OR_RETURN(sources.collections, shift_collection_entries(ctx, since));
  VELMORA_ASSIGN_OR_RETURN(sources.documents,
                           orders::collect_shift_document_events(ctx, ctx.scope.location_name, since));
  return sources;
}

Result<ShiftTotals> compute_shift_totals(ShiftMoneySources sources, std::int64_t cash_session_id,
                                         std::string_view closing_moment) {
  for (auto& shift : sources.shifts) {
    if (shift.cash_session_id == cash_session_id) shift.closed_at = std::string(closing_moment);
  }
  auto counts = [&](std::string_view terminal, std::string_view moment) {
    return payment_counts_in_shift(sources.shifts, sources.registers, cash_session_id, terminal, moment);
  };
  WideAmount cash = 0, card = 0;
  std::int64_t card_count = 0;
  for (const auto& entry : sources.collections) {
    if (!counts(entry.terminal_id, entry.moment)) continue;
    cash += entry.cash;
    card += entry.card;
    if (entry.card != 0) ++card_count;
  }
  WideAmount amounts[3] = {0, 0, 0};
  std::int64_t numbers[3] = {0, 0, 0};
  for (const auto& doc : sources.documents) {
    if (!counts(doc.terminal_id, doc.moment)) continue;
    auto kind = static_cast<std::size_t>(doc.kind);
    amounts[kind] += doc.amount;
    ++numbers[kind];
  }
  using Kind = orders::ShiftDocumentEventKind;
  auto of = [&](Kind kind) { return amounts[static_cast<std::size_t>(kind)]; };
  ShiftTotals t;
  VELMORA_ASSIGN_OR_RETURN(t.cash_sales, shift_figure_held(cash, "cash sales"));
  VELMORA_ASSIGN_OR_RETURN(t.card_amount, shift_figure_held(card, "card sales"));
  t.card_count = card_count;
  t.adjustment_count = numbers[static_cast<std::size_t>(Kind::Adjustment)];
  VELMORA_ASSIGN_OR_RETURN(t.adjustment_amount, shift_figure_held(of(Kind::Adjustment), "adjustments"));
  t.cancellation_count = numbers[static_cast<std::size_t>(Kind::Cancellation)];
  VELMORA_ASSIGN_OR_RETURN(t.cancellation_amount, shift_figure_held(of(Kind::Cancellation), "cancellations"));
  t.refund_count = numbers[static_cast<std::size_t>(Kind::Refund)];
  VELMORA_ASSIGN_OR_RETURN(t.refund_amount, shift_figure_held(of(Kind::Refund), "refunds"));
  return t;
}

AppError shift_figure_too_large(std::string_view figure, WideAmount value) {
  return new_app_error(errc::CONFLICT, "the shift's " + std::string(figure) + " " + format_money_wide(value) +
                                           " cannot be stored in its close; the shift stays open");
}

Result<std::vector<rows::cash_movements_Row>> load_shift_movements(crud::CrudContext& ctx,
                                                                   std::int64_t cash_session_id) {
  namespace col = rows::cash_movements_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, value(ctx.scope.location_name)),
                                    crud::filter::eq(col::cash_session_id, value(cash_session_id))});
  query.sort = {crud::SortKey{col::created_at}, crud::SortKey{col::cash_movement_id}};
  return rows::query_cash_movements_rows(ctx, query);
}

Result<MovementSums> sum_cash_movements(const std::vector<rows::cash_movements_Row>& movements) {
  WideAmount in = 0, out = 0;
  for (const auto& m : movements) {
    const std::int64_t cents = m.amount.value;
    if (m.movement_type == "pay_in") {
      in += cents;
    } else if (m.movement_type == "pay_out") {
      out += cents;
    } else {
      return db_unavailable("cash movement type is invalid");
    }
  }
  MovementSums sums;
  VELMORA_ASSIGN_OR_RETURN(sums.pay_in, narrow(in));
  VELMORA_ASSIGN_OR_RETURN(sums.pay_out, narrow(out));
  return sums;
}

}  // namespace velmora::cash
