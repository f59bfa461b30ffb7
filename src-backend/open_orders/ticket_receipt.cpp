/*
 * Turns a ticket's data into thermal print jobs, one for the client and, if enabled, one for the
 * store. print_ticket_receipt loads the settings, printer and time zone once, then calls
 * build_ticket_receipt_document per copy. The builder works out the sums and summary rows before
 * it pushes any block, then appends blocks to the document in print order. LineSums links the two
 * passes over the lines: sum_lines fills it, and the printing loop reads its amounts by index.
 * Money and quantities are whole hundredths; sums run in WideAmount and are narrowed with a check
 * where 64 bits are needed.
 */
#include "open_orders/ticket_receipt.hpp"

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/garment_icons.hpp"
#include "orders/model/print_rows.hpp"
#include "orders/model/receipt_rows.hpp"
#include "print/thermal_text.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

using print::ThermalTextAlign;
using print::ThermalTextSize;

// Also used for quantities and percentages, not just money: "1.50" becomes 150, and a quantity of
// one is 100.
TextResult<std::int64_t> cents(std::string_view text) { return parse_decimal_cents(text); }

// Fails when the amount does not fit 64 bits; the ticket total avoids this limit by going through
// format_money_wide. Piece counts fit here too, because they are hundredths: 400 becomes "4.00".
TextResult<std::string> narrow_text(WideAmount amount) {
  auto narrow = narrow_wide_money(amount);
  if (!narrow) return Failure{std::move(narrow).error()};
  return format_money_cents(*narrow);
}

// `amount` is price times quantity before the line's own discount, so 2 x 12.50 with 10% off shows
// 25.00 and a "-10%" row below it. doc.paper_size must be set beforehand, since it picks the
// layout. A failure can come after some rows were pushed, so the caller has to drop the document,
// as the builder does by returning the error.
TextResult<void> push_line_group(print::ThermalDocument& doc, const TicketReceiptLine& line, std::int64_t amount) {
  VELMORA_ASSIGN_OR_RETURN(const auto quantity, cents(line.quantity));
  const auto q = short_rate_text(line.quantity);
  const auto n = catalog::append_unit_label(line.unit, line.name);
  const auto a = format_money_cents(amount);
  const auto a_width = print::thermal_text_columns(a);
  if (doc.paper_size == print::ThermalPaperSize::Mm80) {
    print::push_thermal_key_value(doc, fmt::format("{} x {}", q, n), a, a_width, 1, 0, ThermalTextSize::Medium);
    // For exactly one unit the price equals the amount already shown, so the unit-price row is
    // left out. The other layout keeps that row even for one unit, because it carries the quantity
    // and the amount.
    if (quantity != 100) {
      print::push_thermal_text(doc, fmt::format("  {} x {}", q, format_money_cents(line.price)), ThermalTextAlign::Left, 0,
                               ThermalTextSize::Normal);
    }
  } else {
    print::push_thermal_text(doc, n, ThermalTextAlign::Left, 0, ThermalTextSize::Medium);
    print::push_thermal_key_value(doc, fmt::format("{} x {}", q, format_money_cents(line.price)), a, a_width, 1, 0,
                                  ThermalTextSize::Medium);
  }
  std::vector<std::string> details;
  VELMORA_ASSIGN_OR_RETURN(const auto discount, cents(line.line_discount_percentage));
  if (discount != 0) details.push_back(fmt::format("-{}%", short_rate_text(line.line_discount_percentage)));
  details.insert(details.end(), line.attributes.begin(), line.attributes.end());
  if (line.notes) details.push_back(*line.notes);
  if (line.delivered_quantity) {
    VELMORA_ASSIGN_OR_RETURN(const auto delivered, cents(*line.delivered_quantity));
    // Quantities are compared as hundredths, not as text. A full pick-up prints the bare word;
    // 1.00 out of 3.00 prints "ENTREGADO 1.00", with the text as given rather than shortened.
    details.push_back(delivered == quantity ? std::string("ENTREGADO")
                                            : fmt::format("ENTREGADO {}", *line.delivered_quantity));
  }
  push_indented_lines(doc, details);
  return {};
}

// amounts[i] belongs to lines[i], so the lines must not be reordered or filtered between summing
// and printing.
struct LineSums {
  std::vector<std::int64_t> amounts;  // before each line's own discount
  WideAmount amount_sum = 0;
  WideAmount total_sum = 0;  // of line_total_amount
  WideAmount pieces = 0;     // hundredths
  bool any_delivered = false;
};

TextResult<LineSums> sum_lines(const std::vector<TicketReceiptLine>& lines) {
  LineSums sums;
  for (const auto& line : lines) {
    VELMORA_ASSIGN_OR_RETURN(const auto quantity, cents(line.quantity));
    // Both factors are hundredths, so the product is scaled back by 100: a price of 1000 and a
    // quantity of 150 give 1500, that is 15.00.
    VELMORA_ASSIGN_OR_RETURN(const auto amount, multiply_money_hundredths(line.price.value, quantity));
    const std::int64_t line_total = line.line_total_amount.value;
    sums.amounts.push_back(amount);
    sums.amount_sum += amount;
    sums.total_sum += line_total;
    // Pieces are not the same as quantity: a line of 1.50 kg adds one piece, not one and a half.
    sums.pieces += catalog::line_piece_count(line.unit, line.quantity);
    sums.any_delivered = sums.any_delivered || line.delivered_quantity.has_value();
  }
  return sums;
}

// Explains the step from the gross line amounts to the ticket total. `difference` starts as total
// minus gross, negative when the client pays less, and rows are added until it is accounted for.
TextResult<std::vector<SummaryRow>> summary_rows(const TicketReceiptData& data, const LineSums& sums) {
  std::vector<SummaryRow> rows;
  VELMORA_ASSIGN_OR_RETURN(auto pieces, narrow_text(sums.pieces));
  rows.push_back({"PRENDAS", std::move(pieces)});
  if (sums.any_delivered) rows.push_back({"EN TIENDA", data.piece_count});
  const WideAmount total = data.total_amount.value;
  WideAmount difference = total - sums.amount_sum;
  if (data.deductions) {
    const std::int64_t discount = data.deductions->discount.value;
    const std::int64_t gift_card = data.deductions->gift_card.value;
    const std::int64_t balance = data.deductions->client_balance.value;
    // Line discounts and the sale's own discount share one figure: gross 20.00, line totals of
    // 18.00 and a sale discount of 1.00 give 3.00.
    VELMORA_ASSIGN_OR_RETURN(const auto total_discount,
                             narrow_wide_money(sums.amount_sum - sums.total_sum + discount));
    // push_deduction_row skips a zero amount; otherwise it prints the amount negated and adds it
    // back to `difference`. With a total of 10.00 on 20.00 gross, -10.00 plus 3.00, 3.00 and 4.00
    // ends at zero.
    push_deduction_row(rows, difference, "DESCUENTO TOTAL", total_discount);
    push_deduction_row(rows, difference, "TARJETA REGALO", gift_card);
    push_deduction_row(rows, difference, "SALDO CLIENTE", balance);
    // Must follow the three calls above, as it reads what they left. A total of 8.00 on 20.00
    // gross starts at -12.00; a 2.00 discount leaves -10.00 for the returns row.
    if (difference != 0 && data.includes_returns) {
      VELMORA_ASSIGN_OR_RETURN(const auto text, narrow_text(difference));
      rows.push_back({"DEVOLUCIONES", eur_text(text)});
    }
  } else if (difference != 0) {
    // Without a breakdown, a single row carries the whole gap, and its label mentions returns when
    // the ticket includes them.
    VELMORA_ASSIGN_OR_RETURN(const auto text, narrow_text(difference));
    rows.push_back({data.includes_returns ? "DESCUENTOS Y DEVOL." : "DESCUENTOS", eur_text(text)});
  }
  return rows;
}

// Zero amounts are dropped by positive_amount_rows, so a ticket with nothing paid shows just
// PENDIENTE.
TextResult<void> push_payment_rows(print::ThermalDocument& doc, const TicketReceiptData& data) {
  push_summary_rows(doc, positive_amount_rows({{"PAGADO", data.paid_amount}, {"PENDIENTE", data.due_amount}}));
  return {};
}

}  // namespace

TextResult<print::ThermalDocument> build_ticket_receipt_document(const TicketReceiptData& data,
                                                                 const printing::TerminalPrintSettings& settings,
                                                                 std::string_view entry_text,
                                                                 std::optional<std::string_view> copy_title) {
  print::ThermalDocument doc;
  VELMORA_ASSIGN_OR_RETURN(doc.paper_size, print::parse_thermal_paper_size(settings.paper_size));
  VELMORA_ASSIGN_OR_RETURN(const auto sums, sum_lines(data.lines));
  VELMORA_ASSIGN_OR_RETURN(const auto rows, summary_rows(data, sums));
  const WideAmount total = data.total_amount.value;

  print::push_thermal_text(doc, settings.shop_name, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, std::string(trim_white_space(settings.header_text)), ThermalTextAlign::Center, 0,
                           ThermalTextSize::Normal);
  if (copy_title) {
    print::push_thermal_text(doc, std::string(*copy_title), ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  }
  print::push_thermal_text(doc, fmt::format("RESGUARDO {}", data.ticket_number), ThermalTextAlign::Center, 1,
                           ThermalTextSize::Large);
  print::push_thermal_barcode(doc, std::to_string(data.ticket_number));
  print::push_thermal_separator(doc);
  if (data.delivery_date) {
    print::push_thermal_text(doc, fmt::format("ENTREGA: {}", *data.delivery_date), ThermalTextAlign::Left, 1,
                             ThermalTextSize::Large);
  }
  if (data.home_delivery) {
    print::push_thermal_text(doc, "ENTREGA A DOMICILIO", ThermalTextAlign::Left, 1, ThermalTextSize::Medium);
    if (data.home_delivery->address) {
      print::push_thermal_text(doc, *data.home_delivery->address, ThermalTextAlign::Left, 1, ThermalTextSize::Large);
    }
  }
  if (data.client_name) print::push_thermal_text(doc, *data.client_name, ThermalTextAlign::Left, 0, ThermalTextSize::Medium);
  if (data.client_phone) {
    print::push_thermal_text(doc, *data.client_phone, ThermalTextAlign::Left, 0, ThermalTextSize::Medium);
  }
  if (data.notes) {
    print::push_thermal_text(doc, fmt::format("NOTAS: {}", *data.notes), ThermalTextAlign::Left, 0,
                             ThermalTextSize::Normal);
  }
  print::push_thermal_separator(doc);
  for (std::size_t i = 0; i < data.lines.size(); ++i) VELMORA_TRY(push_line_group(doc, data.lines[i], sums.amounts[i]));
  print::push_thermal_separator(doc);
  push_summary_rows(doc, rows);
  print::push_thermal_title(doc, data.total_is_estimate ? "TOTAL ESTIMADO" : "TOTAL",
                            eur_text(format_money_wide(total)));
  if (data.show_payment_rows) VELMORA_TRY(push_payment_rows(doc, data));
  print::push_thermal_separator(doc);
  print::push_thermal_text(doc, fmt::format("Entrada: {}", entry_text), ThermalTextAlign::Left, 0,
                           ThermalTextSize::Normal);
  const auto footer = trim_white_space(settings.footer_text);
  // The check keeps a blank footer from leaving a stray separator. The header needs none, since
  // blank text adds no block.
  if (!footer.empty()) {
    print::push_thermal_separator(doc);
    print::push_thermal_text(doc, std::string(footer), ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  }
  // A title marks the store copy, so the terms go on the untitled client copy.
  if (data.terms && !copy_title) {
    print::push_thermal_separator(doc);
    print::push_thermal_text(doc, *data.terms, ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  }
  return doc;
}

Result<std::vector<printing::ThermalPrintJob>> print_ticket_receipt(crud::CrudContext& ctx,
                                                                   const db::TerminalContext& request,
                                                                   std::string_view terminal_id,
                                                                   const TicketReceiptData& data) {
  VELMORA_ASSIGN_OR_RETURN(auto settings, printing::load_terminal_print_settings(ctx, request, terminal_id));
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, settings.receipt_printer_id));
  VELMORA_ASSIGN_OR_RETURN(const auto zone, read_store_timezone(ctx, ctx.scope.location_name));
  // Formatted once before the loop, so both copies carry the same intake time.
  auto entry = format_receipt_time(data.created_at, zone);
  if (!entry) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(entry).error());
  // The untitled client copy comes first, and job order follows this list.
  std::vector<std::optional<std::string_view>> titles{std::nullopt};
  if (settings.ticket_store_copy_enabled) titles.emplace_back(kStoreCopyTitle);
  std::vector<printing::ThermalPrintJob> jobs;
  for (const auto& title : titles) {
    auto doc = build_ticket_receipt_document(data, settings, *entry, title);
    // One copy that fails discards the jobs already built, so the caller gets the full set or an
    // error.
    if (!doc) return new_app_error(errc::INVALID_INPUT, std::move(doc).error());
    auto job = printing::build_thermal_print_job(printer, *doc, settings);
    if (!job) return new_app_error(errc::INVALID_INPUT, std::move(job).error());
    jobs.push_back(std::move(job).value());
  }
  return jobs;
}

}  // namespace velmora::orders
