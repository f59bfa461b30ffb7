/*
 * Converts print commands, their answers and printer connections to JSON text with a fixed member
 * order, and decodes connections from text. Small checks and the type export for the contract sit
 * beside it.
 */
#include "print/print_command.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "print/charset.hpp"

namespace velmora::print {

std::string print_command_json(const PrintCommand& command) {
  return json::write_ordered(json::encode(command));
}

std::string print_execution_json(const PrintExecution& execution) {
  return json::write_ordered(json::encode(execution));
}

std::string printer_connection_json(const PrinterConnection& connection) {
  return json::write_ordered(json::encode(connection));
}

TextResult<PrinterConnection> decode_printer_connection(std::string_view text) {
  return json::decode_text<PrinterConnection>(text);
}

Result<PrinterConnection> parse_printer_connection_input(std::string_view text) {
  auto decoded = decode_printer_connection(text);
  // Only the error changes: the decoder's text is moved in as the message under INVALID_INPUT.
  if (!decoded.ok()) return new_app_error(errc::INVALID_INPUT, std::move(decoded).error());
  return std::move(decoded).value();
}

std::string encode_print_bytes_base64(std::span<const std::uint8_t> bytes) {
  return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TextResult<std::string_view> check_thermal_paper_size(std::string_view text) {
  // The result is a view and owns no characters, so the text passed in must outlive it.
  std::string_view trimmed = trim_white_space(text);
  // The match is exact after trimming: " 58mm\t" gives "58mm", while "58MM" and "58 mm" are
  // refused.
  if (trimmed == "58mm" || trimmed == "80mm") return trimmed;
  return std::string("paper_size is invalid");
}

void declare_print_contract_types(json::TsCollector& collector) {
  json::ts_type<PrintCommand>(collector);
  json::ts_type<PrintExecution>(collector);
  json::ts_type<PrinterConnection>(collector);
  json::ts_type<CashDrawerTemplate>(collector);
  json::ts_type<InvoicePrintMethod>(collector);
  json::ts_type<InvoicePaperSize>(collector);
  json::ts_type<HtmlPaperSize>(collector);
  json::ts_type<ThermalPaperSize>(collector);
  json::ts_type<ReceiptPrintMode>(collector);
}

}  // namespace velmora::print
