/*
 * Turns a printer's stored record into a short thermal page, wraps the page in a print job and
 * hands the job to delivery. Document and job building fail with plain text, which the action
 * reports as PRINT_DEVICE_FAILED; errors from loading and delivery are passed on as they are.
 */
#include "printing/printer_test_print.hpp"

#include "printing/print_targets.hpp"

namespace velmora::printing {

TextResult<print::ThermalDocument> printer_test_document(const PrinterRecord& printer) {
  auto paper = print::parse_thermal_paper_size(printer.settings.paper_size);
  if (!paper) return Failure{std::move(paper).error()};
  print::ThermalDocument document;
  document.paper_size = *paper;
  print::push_thermal_text(document, printer.name, print::ThermalTextAlign::Center, 1, print::ThermalTextSize::Large);
  print::push_thermal_text(document, "PRUEBA DE IMPRESION", print::ThermalTextAlign::Center, 0,
                           print::ThermalTextSize::Normal);
  return document;
}

Result<print::PrintExecution> test_printer(PrintingContext& ctx, const SignedInSession& session,
                                           const PrintersTestInput& input) {
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(PrinterRecord printer, load_selected_printer(ctx.crud, request, input.printer_id));
  VELMORA_ASSIGN_OR_RETURN(TerminalPrintSettings settings,
                           load_terminal_print_settings(ctx.crud, request, request.terminal_id));
  // The cut flag of the tested printer replaces the one loaded for the requesting terminal.
  settings.printer_cut_after_print_enabled = printer.settings.is_cut_enabled;
  auto document = printer_test_document(printer);
  if (!document) return new_app_error(errc::PRINT_DEVICE_FAILED, std::move(document).error());
  // The printer is moved away here, so the document must be built from it beforehand.
  auto job = build_thermal_print_job(std::move(printer), *document, settings);
  if (!job) return new_app_error(errc::PRINT_DEVICE_FAILED, std::move(job).error());
  return deliver_print_command(ctx.delivery, request.terminal_id, job->execution_terminal_id, std::move(job->command));
}

}  // namespace velmora::printing
