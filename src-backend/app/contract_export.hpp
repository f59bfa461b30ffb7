#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

// The two texts of the client contract export.
struct CompiledContracts {
  std::string compiled_contracts;  // written to the requested output file
  std::string registered_calls;    // written beside it as "action-calls.ts"
};

// The word with its first character in its full Unicode upper-case form
// ("ß..." gives "SS..."); the rest unchanged. The word must not be empty.
std::string capitalize_first_char(std::string_view word);

// Builds the contract texts from the action list.
CompiledContracts write_compiled_contracts();

}  // namespace velmora::app
