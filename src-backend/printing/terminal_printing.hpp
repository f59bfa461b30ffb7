#pragma once

// Printing configuration that points at a terminal about to be deleted.

#include "tables/crud_context.hpp"
#include "tables/rows/terminals.hpp"
#include "base/error.hpp"

namespace velmora::printing {

// Within the terminal's location: print-terminal settings naming the terminal
// are blanked with their paired printer ids, the printers it executes are
// removed, and printer-id settings naming those printers are blanked.
Result<void> release_terminal_printing(crud::CrudContext& ctx, const rows::terminals_Row& terminal);

}  // namespace velmora::printing
