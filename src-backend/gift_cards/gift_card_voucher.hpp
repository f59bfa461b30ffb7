#pragma once

// The printed gift-card voucher: a thermal document in Spanish with the
// title, the optional amount, the card number as Code 128 and as text, the
// issue date and the expiry.

#include <string>

#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_cards_context.hpp"
#include "print/thermal_document.hpp"
#include "printing/printing_settings.hpp"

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

}  // namespace velmora::gift_cards
