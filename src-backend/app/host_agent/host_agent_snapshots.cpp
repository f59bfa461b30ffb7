#include "app/host_agent/host_agent_snapshots.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "app/host_agent/host_agent_commands.hpp"
#include "database/db_tasks.hpp"
#include "database/row_json.hpp"
#include "shop/host_terminal_reads.hpp"

namespace velmora::app {
namespace {

// The tables the host shares and which of their columns.
struct SharedTable {
  std::string_view name;
  // Only these columns; all when empty.
  std::span<const std::string_view> only;
  // Never these.
  std::span<const std::string_view> except;
};

constexpr std::array<std::string_view, 2> kTerminalSecrets = {"api_key", "device_uuid"};
constexpr std::array<std::string_view, 4> kWorkerColumns = {"worker_id", "full_name", "role", "is_active"};
constexpr std::array<SharedTable, 4> kSharedTables = {{
    {"store_locations", {}, {}},
    {"terminals", {}, kTerminalSecrets},
    {"workers", kWorkerColumns, {}},
    {"schema_version", {}, {}},
}};

const SharedTable* shared_table(std::string_view name) {
  for (const auto& t : kSharedTables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<boost::json::value> shared_rows(std::vector<boost::json::object> rows, const SharedTable& table) {
  std::vector<boost::json::value> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    boost::json::object kept;
    for (auto& member : row) {
      const std::string_view key = member.key();
      if (!table.only.empty() && !contains(table.only, key)) continue;
      if (contains(table.except, key)) continue;
      kept.emplace(key, std::move(member.value()));
    }
    out.emplace_back(std::move(kept));
  }
  return out;
}

HostAgentInputs inputs_of(db::HostRuntimeState state) {
  HostAgentInputs inputs;
  for (auto& t : state.terminals) {
    inputs.terminals.push_back(HostSyncTerminal{std::move(t.tax_id), std::move(t.store_type),
                                                std::move(t.location_name), std::move(t.terminal_id),
                                                std::move(t.terminal_name), std::move(t.api_key),
                                                std::move(t.last_online_at), t.is_host, t.is_active});
  }
  if (state.host_terminal) {
    auto& h = *state.host_terminal;
    inputs.identity = HostIdentity{std::move(h.tax_id), std::move(h.api_key), std::move(h.store_type),
                                   std::move(h.location_name), std::move(h.terminal_id)};
  }
  return inputs;
}

}  // namespace

boost::asio::awaitable<Result<HostAgentInputs>> load_host_agent_inputs(db::DatabaseGates gates) {
  auto state = co_await db::read_host_runtime_state(std::move(gates));
  if (!state) co_return std::move(state).error();
  co_return inputs_of(std::move(*state));
}

Result<StartupSnapshotRead> read_startup_snapshots(db::Connection& conn, const std::vector<std::string>& names) {
  StartupSnapshotRead read;
  for (const auto& name : names) {
    if (!check_identifier_charset(name)) {
      return new_app_error(errc::INVALID_INPUT, "startup table name is invalid");
    }
    const SharedTable* table = shared_table(name);
    if (!table) {
      read.not_shared.push_back(name);
      continue;
    }
    auto rows = db::select_table_rows_json(conn, name);
    if (!rows) return db_unavailable(std::move(rows).error());
    read.snapshots.push_back(StartupTableSnapshot{name, shared_rows(std::move(*rows), *table)});
  }
  auto columns = db::list_schema_columns(conn);
  if (!columns) return db_unavailable(std::move(columns).error());
  std::vector<boost::json::value> rows(std::make_move_iterator(columns->begin()),
                                       std::make_move_iterator(columns->end()));
  read.snapshots.push_back(StartupTableSnapshot{"schema_columns", std::move(rows)});
  return read;
}

boost::asio::awaitable<Result<StartupSnapshotRead>> read_startup_tables(db::DatabaseGates gates,
                                                                        std::vector<std::string> names) {
  auto body = [names = std::move(names)](db::Connection& conn) { return read_startup_snapshots(conn, names); };
  auto result = co_await db::run_special_read_entry<StartupSnapshotRead>(std::move(gates), true, std::move(body));
  co_return result;
}

}  // namespace velmora::app
