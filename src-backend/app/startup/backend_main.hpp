#pragma once

// The program entry: service mode or contract export.

#include <string>
#include <vector>

#include "app/http/http_types.hpp"

namespace velmora::app {

// The program entry: builds the runtime and drives async_main on the calling thread.
int backend_main(int argc, char** argv);

// Contract-export mode when the first argument is "--export-contracts",
// otherwise service mode (which ends the process itself).
net::awaitable<void> async_main(std::vector<std::string> args);

// Writes the compiled contracts to `output` and "action-calls.ts" beside it;
// fatal stop on failure.
void export_contracts(const std::string& output);

}  // namespace velmora::app
