#pragma once

// The printed gift-card voucher: a thermal document in Spanish with the
// title, the optional amount, the card number as Code 128 and as text, the
// issue date and the expiry.

#include <string>
#include <string_view>

#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_cards_context.hpp"
#include "print/thermal_document.hpp"
#include "printing/print_routing.hpp"
#include "printing/printing_settings.hpp"
#include "shop/caller.hpp"

namespace velmora::gift_cards {

// What the target terminal's print settings give the voucher.
struct GiftCardVoucherSettings {
  std::string paper_size;  // "58mm" or "80mm"
  std::string shop_name;
  std::string header_text;
  printing::GiftCardReceiptTitle receipt_title = printing::GiftCardReceiptTitle::ChequeRegalo;
};

// "thermal paper_size is invalid" for another paper size.
TextResult<print::ThermalDocument> build_gift_card_voucher(const GiftCardVoucherSettings& settings,
                                                           const GiftCardRecord& card, const std::string& issued_at,
                                                           bool show_amount);

// The voucher of the body's card, whatever its status: GIFT_CARD_NOT_FOUND
// "gift card does not exist" for an unknown number; the issue date is
// created_at in the store's zone; layout failures are INVALID_INPUT.
Result<print::ThermalDocument> prepare_gift_card_voucher(GiftCardsContext& ctx, const GiftCardPrintBody& body,
                                                         const GiftCardVoucherSettings& settings);

// Hands the voucher's command to the print routing: "execute" for the
// requesting terminal, else "queued" with the print recorded in `delivery`
// for after the commit. Routing errors pass unchanged; nothing is queued.
Result<print::PrintExecution> route_gift_card_print(printing::PrintDelivery& delivery,
                                                    std::string_view requesting_terminal_id,
                                                    std::string_view target_terminal_id, print::PrintCommand command);

// gift_cards/print: the voucher on the receipt printer of the body's target
// terminal, sent to the terminal that drives that printer. An unknown target:
// NOT_FOUND "target terminal does not exist"; printer selection errors pass
// unchanged; a job that cannot be built: INVALID_INPUT.
Result<print::PrintExecution> print_gift_card(GiftCardsContext& ctx, const SignedInSession& session,
                                              const GiftCardPrintBody& body);

}  // namespace velmora::gift_cards
