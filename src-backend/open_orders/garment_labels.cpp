/*
 * Builds the HTML page of a ticket's garment labels and wraps it in a command for the terminal's
 * label printer. print_garment_labels loads the settings, the printer and the store's time zone,
 * then has build_garment_label_page pick, fill and render the labels. The page builder works on
 * plain data without the database. The result is a job for the terminal that the printer names;
 * nothing is printed here.
 */
#include "open_orders/garment_labels.hpp"

#include <fmt/format.h>

#include "base/store_time.hpp"
#include "orders/model/print_rows.hpp"
#include "print/symbols.hpp"
#include "printing/print_targets.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

// Each label breaks to a new page, and the :last-child rule lifts that break so that no empty
// label follows the last one. Long garment and client texts are cut with an ellipsis instead of
// wrapping, which keeps the fixed height. The page test checks the length of this text, so an edit
// here changes the number there.
constexpr std::string_view kLabelStyle =
    "@page{size:50mm 25mm;margin:0}"
    "html,body{margin:0;padding:0}"
    "body{font-family:Arial,Helvetica,sans-serif;color:#000}"
    ".label{box-sizing:border-box;width:50mm;height:25mm;padding:1.5mm 2mm;overflow:hidden;display:flex;"
    "flex-direction:column;justify-content:space-between;break-after:page}"
    ".label:last-child{break-after:auto}"
    ".top{display:flex;justify-content:space-between;align-items:baseline;font-weight:700}"
    ".number{font-size:15pt}"
    ".piece{font-size:12pt}"
    ".barcode{display:flex;justify-content:center}"
    ".barcode svg{display:block}"
    ".garment{font-size:9pt;font-weight:700;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".client{font-size:7.5pt;min-height:1em;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".dates{display:flex;justify-content:space-between;gap:1mm;font-size:6.5pt}";

// "2025-03-07" -> "07/03/25": three pieces, a four-character year.
Result<std::string> label_delivery_date(std::string_view stored) {
  // Splits at each dash and keeps empty pieces, so "2025-03-07-1" gives four pieces and is refused
  // below.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dash = stored.find('-', start);
    pieces.push_back(stored.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // "2025-03" fails on the piece count and "25-03-07" on the length of the year; month and day are
  // copied as they stand.
  if (pieces.size() != 3 || pieces[0].size() != 4) {
    return new_app_error(errc::INVALID_INPUT, fmt::format("delivery_date is invalid: {}", stored));
  }
  return fmt::format("{}/{}/{}", pieces[2], pieces[1], pieces[0].substr(2));
}

}  // namespace

std::string render_label_sections(const std::vector<GarmentLabel>& labels) {
  std::string out;
  for (const auto& label : labels) out += garment_label_section(label);
  return out;
}

std::string_view garment_label_style() { return kLabelStyle; }

Result<std::string> build_garment_label_page(const GarmentLabelData& data, std::optional<std::uint32_t> number,
                                             std::string_view received_date) {
  std::vector<LabelLine> numbered;
  // Every line gets an entry, even one with no numbers, because the index that comes back is used
  // on data.lines.
  for (const auto& line : data.lines) numbered.push_back({line.label_numbers});
  std::optional<std::int64_t> requested;
  if (number) requested = *number;
  std::vector<GarmentLabel> labels;
  for (const auto& [label_number, index] : expand_label_numbers(numbered, requested)) {
    const auto& line = data.lines[index];
    GarmentLabel label;
    label.piece = label_number;
    label.text_lines.push_back(line.name);
    label.text_lines.insert(label.text_lines.end(), line.attributes.begin(), line.attributes.end());
    labels.push_back(std::move(label));
  }
  // Reached by a number that no line has, and also by a ticket whose lines have no printable
  // numbers at all.
  if (labels.empty()) {
    return new_app_error(errc::INVALID_INPUT, fmt::format("label {} does not exist", number.value_or(0)));
  }
  std::optional<std::string> delivery_date;
  if (data.delivery_date) {
    VELMORA_ASSIGN_OR_RETURN(delivery_date, label_delivery_date(*data.delivery_date));
  }
  const auto payload = std::to_string(data.ticket_number);
  auto barcode = print::prepare_code128(payload, 360, 48);
  if (!barcode) return new_app_error(errc::INVALID_INPUT, std::move(barcode).error());
  const auto svg = print::render_code128_svg(*barcode);
  // These values are the same on all labels of the ticket, so the date is converted and the
  // barcode rendered once, before the loop, and a failure there ends the call before any label is
  // completed.
  for (auto& label : labels) {
    label.ticket_number = data.ticket_number;
    label.piece_count = data.label_total;
    label.barcode_svg = svg;
    label.client_text = data.client_name;
    label.received_date = std::string(received_date);
    // With a date, either word is shown in front of it. Without one, show_second_date still prints
    // "Domicilio", while a ticket that is not delivered leaves the place empty.
    label.second_date = data.is_home_delivery ? "Domicilio" : "Entrega";
    label.extra_text = delivery_date;
    label.show_second_date = data.is_home_delivery;
  }
  // The style goes in as an argument, so its braces are not read as format fields.
  return fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><style>{}</style></head><body>{}</body></html>",
                     kLabelStyle, render_label_sections(labels));
}

Result<std::optional<GarmentLabelJob>> print_garment_labels(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                           std::string_view terminal_id, const GarmentLabelData& data,
                                                           std::optional<std::uint32_t> number,
                                                           bool labels_requested) {
  VELMORA_ASSIGN_OR_RETURN(const auto settings, printing::load_terminal_print_settings(ctx, request, terminal_id));
  // An empty result means there was nothing to do, not a failure. When labels were requested the
  // empty printer id goes on to load_selected_printer, which answers with the error for a printer
  // that is not selected.
  if (settings.label_printer_id.empty() && !labels_requested) return std::optional<GarmentLabelJob>{};
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, settings.label_printer_id));
  VELMORA_ASSIGN_OR_RETURN(const auto zone, read_store_timezone(ctx, ctx.scope.location_name));
  // The received day is the store's local day: 23:30 UTC on 6 March becomes 07/03/25 in Madrid.
  auto received = format_stored_time_in_zone(data.created_at, zone, "%d/%m/%y");
  if (!received) {
    return new_app_error(errc::RUNTIME_STATE_INVALID, fmt::format("invalid ticket timestamp: {}", received.error()));
  }
  // Built before the connection kind is looked at, so a label number that does not exist is
  // reported even for a printer that would be refused.
  VELMORA_ASSIGN_OR_RETURN(auto page, build_garment_label_page(data, number, *received));
  // The printer's own terminal runs the job, which may be another one than `terminal_id`.
  GarmentLabelJob job{std::move(printer.execution_terminal_id), {}};
  if (std::holds_alternative<print::SystemDialogConnection>(printer.connection.value)) {
    job.command = print::PrintCommand{print::DialogPrintCommand{std::move(page)}};
  } else if (const auto* system = std::get_if<print::SystemPrinterConnection>(&printer.connection.value)) {
    job.command = print::PrintCommand{print::HtmlPrintCommand{std::move(page), system->printer_name,
                                                              print::InvoicePrintMethod::System,
                                                              print::HtmlPaperSize::Mm50x25}};
  } else {
    return new_app_error(errc::INVALID_INPUT, "garment labels require a system printer");
  }
  return std::optional<GarmentLabelJob>{std::move(job)};
}

}  // namespace velmora::orders
