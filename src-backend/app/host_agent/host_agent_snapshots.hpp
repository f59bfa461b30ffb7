#pragma once

// What the host agent reads from the database: its inputs (the terminals
// as the sync sends them and the host identity) and the startup snapshot of
// the tables the control plane asks for, limited to what the host shares.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/host_agent/host_agent_records.hpp"
#include "base/error.hpp"
#include "database/db_gates.hpp"
#include "database/sqlite.hpp"

namespace velmora::app {

// The host terminal's identity; a lease belongs to one.
struct HostIdentity {
  std::string tax_id;
  std::string api_key;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  bool operator==(const HostIdentity&) const = default;
};

struct HostAgentInputs {
  std::vector<HostSyncTerminal> terminals;
  // None without an active host row or when it has no API key.
  std::optional<HostIdentity> identity;
};

// One read-gate permit, a read with the 10-second deadline.
boost::asio::awaitable<Result<HostAgentInputs>> load_host_agent_inputs(db::DatabaseGates gates);

struct StartupSnapshotRead {
  // The shared tables in the order asked, then "schema_columns".
  std::vector<StartupTableSnapshot> snapshots;
  // Valid names the host does not share, in the order asked.
  std::vector<std::string> not_shared;
};

// Every name must pass the identifier rule ("startup table name is invalid");
// shared tables are read whole, each row without the columns kept back.
Result<StartupSnapshotRead> read_startup_snapshots(db::Connection& conn, const std::vector<std::string>& names);

// The same as a read with the 10-second deadline.
boost::asio::awaitable<Result<StartupSnapshotRead>> read_startup_tables(db::DatabaseGates gates,
                                                                        std::vector<std::string> names);

}  // namespace velmora::app
