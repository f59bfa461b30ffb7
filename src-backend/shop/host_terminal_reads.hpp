#pragma once

// Reads of the host terminal and of the terminals the host agent reports.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database/db_gates.hpp"
#include "database/db_schema.hpp"
#include "base/error.hpp"
#include "database/realtime_registry.hpp"

namespace velmora::db {

struct HostTerminalIdentity {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string api_key;
};

struct HostTerminalEntry {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  std::optional<std::string> api_key;
  std::optional<std::string> last_online_at;
  bool is_host = false;
  bool is_active = false;
};

struct HostRuntimeState {
  std::optional<HostTerminalIdentity> host_terminal;
  std::vector<HostTerminalEntry> terminals;
};

// The single active host terminal's context; RUNTIME_STATE_INVALID otherwise.
Result<TerminalContext> require_host_terminal(Connection& conn);
Result<HostRuntimeState> host_runtime_state_of(Connection& conn);

// Special inline reads (10-second deadline, no transaction).
boost::asio::awaitable<Result<TerminalContext>> read_host_terminal(DatabaseGates gates);
boost::asio::awaitable<Result<HostRuntimeState>> read_host_runtime_state(DatabaseGates gates);

}  // namespace velmora::db
