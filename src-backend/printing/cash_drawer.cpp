/*
 * Opens a cash drawer by sending a short raw byte sequence to the receipt printer. The request's
 * print terminal determines the printer, a setting names the pulse template, and the template
 * selects a row of a fixed table. The bytes then travel base64-encoded through the same delivery
 * as other print commands. Each lookup that fails ends the request before anything is sent.
 */
#include "printing/cash_drawer.hpp"

#include <array>

#include "printing/print_targets.hpp"

namespace velmora::printing {
namespace {

using Pulse = std::array<std::uint8_t, 5>;
struct PulseBytes {
  // Rows shorter than five bytes are filled with zeros, so size tells how many bytes are to be
  // sent.
  Pulse bytes;
  std::size_t size;
};

// In the order of CashDrawerTemplate.
constexpr PulseBytes kPulses[] = {
    {{0x1B, 0x70, 0x00, 0x19, 0xFA}, 5}, {{0x1B, 0x70, 0x01, 0x19, 0xFA}, 5}, {{0x1B, 0x70, 0x00, 0x32, 0x32}, 5},
    {{0x1B, 0x70, 0x01, 0x32, 0x32}, 5}, {{0x1B, 0x70, 0x00, 0x40, 0x40}, 5}, {{0x1B, 0x70, 0x01, 0x40, 0x40}, 5},
    {{0x1B, 0x70, 0x00, 0x7F, 0x7F}, 5}, {{0x1B, 0x70, 0x01, 0x7F, 0x7F}, 5}, {{0x10, 0x14, 0x01, 0x00, 0x05}, 5},
    {{0x10, 0x14, 0x01, 0x01, 0x05}, 5}, {{0x10, 0x14, 0x01, 0x00, 0x20}, 5}, {{0x10, 0x14, 0x01, 0x01, 0x20}, 5},
    {{0x07}, 1},
};
// Catches a row added or removed without the enum, as long as Bell stays the last value. It cannot
// notice swapped rows, so check the order by hand.
static_assert(std::size(kPulses) == static_cast<std::size_t>(print::CashDrawerTemplate::Bell) + 1);

}  // namespace

// The span points into the static table and stays valid for the whole run. The value is used as an
// index without a check, so it must be a declared template.
std::span<const std::uint8_t> cash_drawer_pulse_bytes(print::CashDrawerTemplate drawer) {
  const PulseBytes& pulse = kPulses[static_cast<std::size_t>(drawer)];
  return {pulse.bytes.data(), pulse.size};
}

TextResult<print::CashDrawerTemplate> parse_cash_drawer_template(std::string_view text) {
  print::CashDrawerTemplate out{};
  std::string error;
  if (!json::codec<print::CashDrawerTemplate>::from_text(text, out, error)) return Failure{std::move(error)};
  return out;
}

Result<print::PrintExecution> open_cash_drawer(PrintingContext& ctx, const SignedInSession& session,
                                               const CashDrawerOpenInput&) {
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(std::string print_terminal, resolve_default_print_terminal(ctx.crud, request));
  VELMORA_ASSIGN_OR_RETURN(std::string printer_id,
                           read_terminal_setting(ctx.crud, request, print_terminal, "receipt_printer_id"));
  VELMORA_ASSIGN_OR_RETURN(PrinterRecord printer, load_selected_printer(ctx.crud, request, printer_id));
  // The template is read for the requesting terminal, whereas the printer id above came from the
  // resolved print terminal. The two can differ.
  VELMORA_ASSIGN_OR_RETURN(std::string template_text,
                           read_terminal_setting(ctx.crud, request, request.terminal_id, "cash_drawer_template"));
  auto drawer = parse_cash_drawer_template(template_text);
  if (!drawer) return new_app_error(errc::RUNTIME_STATE_INVALID, "cash drawer template is invalid");
  // Only the connection is moved out of the printer record; its execution_terminal_id is still
  // needed for the delivery call.
  print::PrintCommand command{
      print::RawPrintCommand{print::encode_print_bytes_base64(cash_drawer_pulse_bytes(*drawer)), std::move(printer.connection)}};
  return deliver_print_command(ctx.delivery, request.terminal_id, printer.execution_terminal_id, std::move(command));
}

}  // namespace velmora::printing
