#pragma once

// The totals a shift freezes at its close: the store's collections and
// document events attributed by moment and register, and its movements.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "cash/cash_registers.hpp"
#include "orders/reads/order_collections.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/cash_movements.hpp"
#include "tables/rows/cash_sessions.hpp"

namespace velmora::cash {

// A collection entry is one document's money at one moment and terminal.
struct ShiftCollectionEntry {
  std::string terminal_id;
  std::string moment;
  WideAmount cash = 0;
  WideAmount card = 0;
};

// Every shift that can have been open from `since` on (the open ones, then
// those closed after it), the registers, and the money and documents since.
struct ShiftMoneySources {
  std::vector<rows::cash_sessions_Row> shifts;
  CashRegisterIndex registers;
  std::vector<ShiftCollectionEntry> collections;
  std::vector<orders::ShiftDocumentEvent> documents;
};

struct ShiftTotals {
  std::int64_t cash_sales = 0;
  std::int64_t card_count = 0;
  std::int64_t card_amount = 0;
  std::int64_t adjustment_count = 0;
  std::int64_t adjustment_amount = 0;
  std::int64_t cancellation_count = 0;
  std::int64_t cancellation_amount = 0;
  std::int64_t refund_count = 0;
  std::int64_t refund_amount = 0;
};

struct MovementSums {
  std::int64_t pay_in = 0;
  std::int64_t pay_out = 0;
};

Result<std::vector<ShiftCollectionEntry>> shift_collection_entries(crud::CrudContext& ctx, std::string_view since);

Result<ShiftMoneySources> load_shift_money_sources(crud::CrudContext& ctx, std::string_view since);

// The target shift covers [opened_at, closing moment], both ends inclusive.
// Every collection and document event counts, whatever its amount (a shop
// before the money limits stored larger ones); sums go through 128 bits and
// a sum past 64 bits is refused (shift_figure_too_large).
Result<ShiftTotals> compute_shift_totals(ShiftMoneySources sources, std::int64_t cash_session_id,
                                         std::string_view closing_moment);

// CONFLICT "the shift's {figure} {amount} cannot be stored in its close; the
// shift stays open": the frozen totals are 64-bit columns.
AppError shift_figure_too_large(std::string_view figure, WideAmount value);
// A frozen figure goes into a 64-bit column; one past it is refused whole.
Result<std::int64_t> shift_figure_held(WideAmount value, std::string_view figure);

// The shift's movements, created_at then id ascending.
Result<std::vector<rows::cash_movements_Row>> load_shift_movements(crud::CrudContext& ctx, std::int64_t cash_session_id);

// DB_RUNTIME_UNAVAILABLE "cash movement type is invalid" for another type.
Result<MovementSums> sum_cash_movements(const std::vector<rows::cash_movements_Row>& movements);

}  // namespace velmora::cash
