/*
 * Turns a stored gift card into a thermal document and, for a print request, into a command for
 * the terminal that drives the receipt printer. Both entry points that take a request body look
 * the card up first and then share one layout helper; they differ in whether the caller or the
 * target terminal supplies the settings. A failed step returns at once, so routing is reached only
 * with a complete job.
 */
#include "gift_cards/gift_card_voucher.hpp"

#include "base/money.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "printing/print_targets.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::gift_cards {

using print::ThermalTextAlign;
using print::ThermalTextSize;

// Blocks are appended in the order they appear on paper. A blank shop name or header leaves no
// block, so the title can be the first thing printed.
TextResult<print::ThermalDocument> build_gift_card_voucher(const GiftCardVoucherSettings& settings,
                                                           const GiftCardRecord& card, const std::string& issued_at,
                                                           bool show_amount) {
  // Parsed before any block is pushed, so a bad size returns without a half-built document.
  VELMORA_ASSIGN_OR_RETURN(auto paper, print::parse_thermal_paper_size(settings.paper_size));
  print::ThermalDocument doc;
  doc.paper_size = paper;
  print::push_thermal_text(doc, settings.shop_name, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, settings.header_text, ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  const bool vale = settings.receipt_title == printing::GiftCardReceiptTitle::Vale;
  print::push_thermal_text(doc, vale ? "VALE" : "CHEQUE REGALO", ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  // The amount is held in cents: 2500 prints as "25.00 EUR".
  if (show_amount) print::push_thermal_title(doc, "", format_money_cents(card.row.amount) + " EUR");
  print::push_thermal_barcode(doc, card.row.card_number);
  print::push_thermal_text(doc, card.row.card_number, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_separator(doc);
  // The right column is as wide as its text: 16 for "2025-03-10 12:00", and 10 for a plain day
  // such as "2025-12-31" below.
  print::push_thermal_key_value(doc, "Fecha", issued_at, 16, 1, 0, ThermalTextSize::Normal);
  // A card without an expiry gets no "Caduca" row, which makes the issue date the last block.
  if (card.row.expires_at)
    print::push_thermal_key_value(doc, "Caduca", *card.row.expires_at, 10, 1, 0, ThermalTextSize::Normal);
  return doc;
}

namespace {

// The card of a print, whatever its status.
Result<GiftCardRecord> find_printed_card(GiftCardsContext& ctx, const std::string& number) {
  // The lookup needs the store's day because a card's reported status depends on it, even though
  // the voucher does not print the status.
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  // Normalizing lets " usedd00001 " find the card USEDD00001.
  VELMORA_ASSIGN_OR_RETURN(auto card, get_gift_card_payload(ctx.crud, today, normalize_gift_card_number(number)));
  if (!card) return new_app_error(errc::GIFT_CARD_NOT_FOUND, "gift card does not exist");
  return std::move(*card);
}

// The voucher of a found card: created_at in the store's zone as issue date.
Result<print::ThermalDocument> lay_out_voucher(GiftCardsContext& ctx, const GiftCardRecord& card,
                                               const GiftCardVoucherSettings& settings, bool show_amount) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx.crud, ctx.crud.scope.location_name));
  // The shift can change the day: in a zone one hour ahead, a stored 2025-03-09 23:30 prints as
  // 2025-03-10 00:30.
  auto issued_at = format_stored_time_in_zone(card.row.created_at, zone, "%Y-%m-%d %H:%M");
  // Formatting and layout report plain text errors; each is wrapped here to gain an error code.
  if (!issued_at) return new_app_error(errc::INVALID_INPUT, std::move(issued_at).error());
  auto doc = build_gift_card_voucher(settings, card, *issued_at, show_amount);
  if (!doc) return new_app_error(errc::INVALID_INPUT, std::move(doc).error());
  return std::move(*doc);
}

}  // namespace

Result<print::ThermalDocument> prepare_gift_card_voucher(GiftCardsContext& ctx, const GiftCardPrintBody& body,
                                                         const GiftCardVoucherSettings& settings) {
  VELMORA_ASSIGN_OR_RETURN(auto card, find_printed_card(ctx, body.card_number));
  return lay_out_voucher(ctx, card, settings, body.show_amount);
}

Result<print::PrintExecution> route_gift_card_print(printing::PrintDelivery& delivery,
                                                    std::string_view requesting_terminal_id,
                                                    std::string_view target_terminal_id, print::PrintCommand command) {
  return printing::deliver_print_command(delivery, requesting_terminal_id, target_terminal_id, std::move(command));
}

Result<print::PrintExecution> print_gift_card(GiftCardsContext& ctx, const SignedInSession& session,
                                              const GiftCardPrintBody& body) {
  const auto& request = session.context;
  // Looked up before the settings, so an unknown card is reported ahead of an unknown target
  // terminal.
  VELMORA_ASSIGN_OR_RETURN(auto card, find_printed_card(ctx, body.card_number));
  VELMORA_ASSIGN_OR_RETURN(auto settings,
                           printing::load_terminal_print_settings(ctx.crud, request, body.target_terminal_id));
  // Filled by position. The first three members are all strings, so a swapped pair would still
  // compile and print in the wrong place.
  const GiftCardVoucherSettings voucher{settings.paper_size, settings.shop_name, settings.header_text,
                                        settings.gift_card_receipt_title};
  VELMORA_ASSIGN_OR_RETURN(auto doc, lay_out_voucher(ctx, card, voucher, body.show_amount));
  // The printer is chosen after the layout, so a paper size error comes before a printer selection
  // error.
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx.crud, request, settings.receipt_printer_id));
  auto job = printing::build_thermal_print_job(std::move(printer), doc, settings);
  if (!job) return new_app_error(errc::INVALID_INPUT, std::move(job).error());
  // Routing compares the requesting terminal with the one the job names, not with the body's
  // target, since another terminal may drive the printer.
  return route_gift_card_print(ctx.delivery, request.terminal_id, job->execution_terminal_id, std::move(job->command));
}

}  // namespace velmora::gift_cards
