#include "app/contract_export.hpp"

namespace velmora::app {

// Placeholder until the action list and its type declarations exist.
CompiledContracts write_compiled_contracts() {
  return CompiledContracts{"// Velmora POS API contracts\nexport {};\n", "// Velmora POS action calls\nexport {};\n"};
}

}  // namespace velmora::app
