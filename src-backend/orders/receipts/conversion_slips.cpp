/*
 * Collects the gift cards issued by the order that the converted document points to and lays them
 * out as one thermal job. The cheap checks come first, then the card query, then the paper size,
 * and the printer is loaded once the content is ready. An empty optional means there is nothing to
 * print, which is a different outcome from an error.
 */
#include "orders/receipts/conversion_slips.hpp"

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "orders/receipts/order_receipt.hpp"

namespace velmora::orders {

Result<std::optional<printing::ThermalPrintJob>> build_conversion_gift_card_slips_job(
    crud::CrudContext& ctx, const db::TerminalContext& request, const OrderDocument& converted,
    const printing::TerminalPrintSettings& settings) {
  using Job = std::optional<printing::ThermalPrintJob>;
  if (!converted.invoice_related_order_id || settings.receipt_printer_id.empty()) return Job{};
  VELMORA_ASSIGN_OR_RETURN(auto cards, gift_cards::list_gift_card_rows_issued_by_order(
                                           ctx, converted.location_name, *converted.invoice_related_order_id));
  if (cards.empty()) return Job{};
  // Parsed after the empty-card return, so a bad paper size is an error just when there are cards
  // to print.
  auto paper = print::parse_thermal_paper_size(settings.paper_size);
  if (!paper) return new_app_error(errc::INVALID_INPUT, std::move(paper).error());
  print::ThermalDocument doc;
  doc.paper_size = *paper;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // Separators go between cards: three cards get two, a single card none.
    if (i > 0) {
      print::push_thermal_separator(doc);
      print::push_thermal_blank_line(doc);
    }
    push_gift_card_block(doc, {cards[i].card_number, Cents{cards[i].amount},
                               settings.gift_card_receipt_title, true});
  }
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, settings.receipt_printer_id));
  auto job = printing::build_thermal_print_job(std::move(printer), doc, settings);
  if (!job) return new_app_error(errc::INVALID_INPUT, std::move(job).error());
  return Job(std::move(*job));
}

}  // namespace velmora::orders
