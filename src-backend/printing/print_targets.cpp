#include "printing/print_targets.hpp"

#include <fmt/format.h>

#include "print/escpos_text.hpp"
#include "print/thermal_preview.hpp"
#include "print/thermal_raster.hpp"
#include "printing/printers.hpp"
#include "shop/settings_kv.hpp"
#include "tables/rows/terminal_settings.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::printing {
namespace {

AppError state_invalid(std::string detail) { return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(detail)); }

// Reads the print keys in their fixed order, stopping at the first failure.
struct PrintKeyReader {
  const SettingMap& map;
  std::optional<AppError> failure;

  std::string text(std::string_view key) {
    if (failure) return {};
    auto it = map.find(key);
    if (it == map.end()) {
      failure = state_invalid(fmt::format("{} is required", key));
      return {};
    }
    return it->second;
  }
  // The stored text, or nothing for a missing key.
  std::optional<std::string> optional_text(std::string_view key) {
    if (failure) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  bool flag(std::string_view key) { return text(key) == "true"; }
  template <class E>
  E exact(std::string_view key) {
    std::string value = text(key);
    E out{};
    std::string error;
    if (!failure && !json::codec<E>::from_text(value, out, error)) failure = state_invalid(fmt::format("{} is invalid", key));
    return out;
  }
};

}  // namespace

Result<TerminalPrintSettings> load_terminal_print_settings(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                           std::string_view terminal_id, PrintTexts texts) {
  VELMORA_ASSIGN_OR_RETURN(auto row,
                           rows::get_terminals_row(ctx, rows::terminals_Key{request.location_name, std::string(terminal_id)}));
  if (!row) return new_app_error(errc::NOT_FOUND, "target terminal does not exist");
  VELMORA_ASSIGN_OR_RETURN(SettingMap merged, load_store_settings(ctx, row->location_name));
  VELMORA_ASSIGN_OR_RETURN(SettingMap own, load_terminal_settings(ctx, row->location_name, row->terminal_id));
  for (auto& [key, value] : own) merged.insert_or_assign(key, std::move(value));

  PrintKeyReader read{merged, std::nullopt};
  TerminalPrintSettings out;
  out.terminal_id = row->terminal_id;
  out.receipt_printer_id = read.text("receipt_printer_id");
  out.invoice_printer_id = read.text("invoice_printer_id");
  out.label_printer_id = read.text("label_printer_id");
  out.shop_name = read.text("shop_name");
  out.gift_card_receipt_title = read.exact<GiftCardReceiptTitle>("gift_card_receipt_title");
  out.order_barcode_print_enabled = read.flag("order_barcode_print_enabled");
  out.receipt_tax_breakdown_print_enabled = read.flag("receipt_tax_breakdown_print_enabled");
  auto print_text = [&](std::string_view key, std::string& value, bool& stored) {
    if (texts == PrintTexts::Required) {
      value = read.text(key);
      return;
    }
    auto found = read.optional_text(key);
    stored = found.has_value();
    value = std::move(found).value_or(std::string());
  };
  print_text("header_text", out.header_text, out.header_text_stored);
  print_text("footer_text", out.footer_text, out.footer_text_stored);
  out.paper_size = read.text("paper_size");
  out.printer_cut_after_print_enabled = read.flag("printer_cut_after_print_enabled");
  out.receipt_print_mode = read.exact<print::ReceiptPrintMode>("receipt_print_mode");
  out.ticket_store_copy_enabled = read.flag("ticket_store_copy_enabled");
  out.invoice_print_method = read.text("invoice_print_method");
  out.invoice_paper_size = read.text("invoice_paper_size");
  if (read.failure) return std::move(*read.failure);
  return out;
}

Result<std::string> read_terminal_setting(crud::CrudContext& ctx, const db::TerminalContext& request,
                                          std::string_view terminal_id, std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_terminal_settings_row(
                                         ctx, rows::terminal_settings_Key{request.location_name, std::string(terminal_id),
                                                                          std::string(key)}));
  if (!row) return state_invalid(fmt::format("terminal_settings.{} is required", key));
  return std::move(row->value);
}

Result<std::string> resolve_default_print_terminal(crud::CrudContext& ctx, const db::TerminalContext& request) {
  VELMORA_ASSIGN_OR_RETURN(std::string value,
                           read_terminal_setting(ctx, request, request.terminal_id, "default_print_terminal"));
  if (value.empty()) return request.terminal_id;
  return value;
}

Result<PrinterRecord> load_selected_printer(crud::CrudContext& ctx, const db::TerminalContext& request,
                                            std::string_view printer_id) {
  if (printer_id.empty()) return new_app_error(errc::PRINTER_NOT_SELECTED, "printer is not selected");
  VELMORA_ASSIGN_OR_RETURN(auto found,
                           load_printers(ctx, request.location_name,
                                         crud::filter::eq(rows::printers_col::printer_id, boost::json::value(printer_id))));
  if (found.empty()) return new_app_error(errc::PRINTER_NOT_FOUND, "printer does not exist");
  return std::move(found.front());
}

TextResult<std::vector<std::uint8_t>> render_thermal_escpos(const print::ThermalDocument& document,
                                                            print::ReceiptPrintMode mode, bool cut) {
  if (mode == print::ReceiptPrintMode::Text) return print::render_thermal_escpos_text(document, cut);
  auto image = print::paint_thermal_raster(document);
  if (!image) return Failure{std::move(image).error()};
  return print::encode_escpos_raster(*image, cut);
}

TextResult<ThermalPrintJob> build_thermal_print_job(PrinterRecord printer, const print::ThermalDocument& document,
                                                    const TerminalPrintSettings& settings) {
  auto preview = print::render_thermal_lines_svg(document);
  if (!preview) return Failure{std::move(preview).error()};
  ThermalPrintJob job{std::move(printer.execution_terminal_id), {}};
  if (std::holds_alternative<print::SystemDialogConnection>(printer.connection.value)) {
    job.command = print::PrintCommand{print::DialogPrintCommand{std::move(preview->html)}};
    return job;
  }
  auto bytes = render_thermal_escpos(document, settings.receipt_print_mode, settings.printer_cut_after_print_enabled);
  if (!bytes) return Failure{std::move(bytes).error()};
  job.command = print::PrintCommand{print::ThermalPrintCommand{print::encode_print_bytes_base64(*bytes),
                                                               std::move(preview->html), document.paper_size,
                                                               std::move(printer.connection)}};
  return job;
}

}  // namespace velmora::printing
