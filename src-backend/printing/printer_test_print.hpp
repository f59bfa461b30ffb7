#pragma once

// The test page of a printer: its name and "PRUEBA DE IMPRESION", laid out
// for its own paper and cut by its own setting.

#include "base/error.hpp"
#include "print/print_command.hpp"
#include "print/thermal_document.hpp"
#include "printing/printing_context.hpp"
#include "printing/printing_records.hpp"
#include "shop/caller.hpp"

namespace velmora::printing {

// The two-line test document of the printer; the paper text must be a roll width.
TextResult<print::ThermalDocument> printer_test_document(const PrinterRecord& printer);

// printers/test: executed here or queued for the printer's execution terminal.
Result<print::PrintExecution> test_printer(PrintingContext& ctx, const SignedInSession& session,
                                           const PrintersTestInput& input);

}  // namespace velmora::printing
