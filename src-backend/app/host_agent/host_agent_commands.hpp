#pragma once

// Remote commands of the control plane applied to the host's database: the
// identifier rule, the allow-list of what a command may change, and the
// update in the host tenant's frame under the write gate.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_agent/host_agent_host.hpp"
#include "app/host_agent/host_agent_records.hpp"
#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

// Non-empty; first character a-z or "_"; then only a-z, 0-9 and "_".
bool check_identifier_charset(std::string_view name);

// The checks before any database work: table name (rule, allow-list), then
// patch and conditions present. INVALID_INPUT with the check's text.
Result<void> check_host_command(const HostCommandData& command);

// Builds the update from the command (the allow-listed columns, ten
// operators) and runs it through the engine in the context's scope; a host
// row is never deactivated. Answers the number of rows written; a command
// that deactivates adds the ids of the terminals it matched to `deactivated`.
Result<std::uint64_t> apply_host_command(crud::CrudContext& ctx, const HostCommandData& command,
                                         std::vector<std::string>* deactivated = nullptr);

// The whole road: checks, write gate, transaction in the host tenant's
// shop-context frame, publication of the change to every subscriber; the
// open channels of the terminals it deactivated close once it committed.
boost::asio::awaitable<Result<void>> run_host_command(const HostAgentHost& host, HostCommandData command);

}  // namespace velmora::app
