#pragma once

#include <string>

namespace velmora::app {

// The two texts of the client contract export.
struct CompiledContracts {
  std::string compiled_contracts;  // written to the requested output file
  std::string registered_calls;    // written beside it as "action-calls.ts"
};

// Builds the contract texts from the action list.
CompiledContracts write_compiled_contracts();

}  // namespace velmora::app
