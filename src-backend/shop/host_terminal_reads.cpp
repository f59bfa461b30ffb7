#include "shop/host_terminal_reads.hpp"

#include "database/db_tasks.hpp"

namespace velmora::db {

Result<TerminalContext> require_host_terminal(Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(auto host, load_host_terminal(conn));
  if (!host) return new_app_error(errc::RUNTIME_STATE_INVALID, std::string(HOST_TERMINAL_TEXT));
  return TerminalContext{host->tax_id, host->store_type, host->location_name, host->terminal_id};
}

Result<HostRuntimeState> host_runtime_state_of(Connection& conn) {
  auto rows = select_host_terminal_rows(conn);
  if (!rows) return db_unavailable(rows.error());
  auto host = check_single_host_terminal(*rows);
  if (!host) return new_app_error(errc::RUNTIME_STATE_INVALID, host.error());
  HostRuntimeState state;
  if (*host && (*host)->api_key) {
    const auto& h = **host;
    state.host_terminal = HostTerminalIdentity{h.tax_id, h.store_type, h.location_name, h.terminal_id, *h.api_key};
  }
  for (auto& r : *rows) {
    state.terminals.push_back(HostTerminalEntry{r.tax_id, r.store_type, r.location_name, r.terminal_id,
                                                r.terminal_name, r.api_key, r.last_online_at, r.is_host,
                                                r.is_active});
  }
  return state;
}

boost::asio::awaitable<Result<TerminalContext>> read_host_terminal(DatabaseGates gates) {
  auto body = [](Connection& conn) { return require_host_terminal(conn); };
  auto result = co_await run_special_read_entry<TerminalContext>(std::move(gates), true, std::move(body));
  co_return result;
}

boost::asio::awaitable<Result<HostRuntimeState>> read_host_runtime_state(DatabaseGates gates) {
  auto body = [](Connection& conn) { return host_runtime_state_of(conn); };
  auto result = co_await run_special_read_entry<HostRuntimeState>(std::move(gates), true, std::move(body));
  co_return result;
}

}  // namespace velmora::db
