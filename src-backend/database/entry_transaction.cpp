#include "database/entry_transaction.hpp"

#include <array>

#include "base/log.hpp"

namespace velmora::db {
namespace {

struct UniqueViolation {
  std::string_view text;
  const ErrorCode* code;
  std::string_view message;
};

const std::array<UniqueViolation, 8> UNIQUE_VIOLATION_CODES{{
    {"UNIQUE constraint failed: items.tax_id, items.store_type, items.location_name, items.short_code",
     &errc::INVALID_INPUT, "short_code already exists"},
    {"UNIQUE constraint failed: store_locations.tax_id, store_locations.store_type, store_locations.location_name",
     &errc::ALREADY_EXISTS, "location already exists"},
    {"UNIQUE constraint failed: clients.tax_id, clients.store_type, clients.phone", &errc::CLIENT_PHONE_EXISTS,
     "client phone already exists"},
    {"UNIQUE constraint failed: workers.tax_id, workers.store_type, workers.account", &errc::INVALID_INPUT,
     "worker account already exists"},
    {"UNIQUE constraint failed: cash_sessions.tax_id, cash_sessions.store_type, cash_sessions.location_name, "
     "cash_sessions.cash_register_id",
     &errc::CASH_SESSION_ALREADY_OPEN, "the cash register already has an open shift"},
    {"UNIQUE constraint failed: cash_registers.tax_id, cash_registers.store_type, cash_registers.location_name, "
     "cash_registers.name",
     &errc::CASH_REGISTER_NAME_EXISTS, "a cash register with this name already exists"},
    {"UNIQUE constraint failed: open_orders.open_order_id", &errc::INVALID_INPUT,
     "open_order_id is a stored ticket"},
    {"UNIQUE constraint failed: held_orders.held_order_id", &errc::INVALID_INPUT,
     "held_order_id is a held drop-off"},
}};

}  // namespace

Result<void> begin_entry(Connection& conn, OperationKind kind) {
  auto begun = conn.exec(is_write(kind) ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return db_unavailable(begun.error());
  return {};
}

Result<void> commit_entry(Connection& conn) {
  auto committed = conn.exec("COMMIT");
  if (!committed) return db_unavailable(committed.error());
  return {};
}

void drop_transaction_guard(Connection& conn) {
  if (conn && !conn.autocommit()) (void)conn.exec("ROLLBACK");
}

AppError map_unique_violation(AppError error) {
  if (!(error.code == errc::DB_RUNTIME_UNAVAILABLE)) return error;
  const std::string text = app_error_display(error);
  for (const auto& row : UNIQUE_VIOLATION_CODES) {
    if (text == row.text) return new_app_error(*row.code, std::string(row.message));
  }
  return error;
}

void refresh_planner_statistics(Connection& conn) {
  auto optimized = conn.exec("PRAGMA optimize;");
  if (!optimized) {
    logging::warn("velmora_pos_backend::runtime::entry", "planner statistics refresh failed",
                  {{"error", optimized.error()}});
  }
}

}  // namespace velmora::db
