#pragma once

// gift_cards/create (a batch of cards of one amount), gift_cards/cancel
// (active cards to cancelled, all or none) and gift_cards/validate (whether
// a number can be used now).

#include <string>
#include <vector>

#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_cards_context.hpp"

namespace velmora::gift_cards {

inline constexpr std::int64_t kGiftCardsMaxQuantity = 100;

Result<GiftCardsMutationPayload> run_gift_cards_create(GiftCardsContext& ctx, const GiftCardCreateBody& body);
Result<GiftCardsMutationPayload> run_gift_cards_cancel(GiftCardsContext& ctx, const GiftCardsCancelBody& body);
Result<GiftCardValidatePayload> run_gift_card_validate(GiftCardsContext& ctx, const GiftCardValidateBody& body);

// Inserts `quantity` active cards with drawn numbers; the rows in insertion order.
Result<std::vector<gift_cards_Row>> create_gift_card_rows(GiftCardsContext& ctx, std::int64_t amount_cents,
                                                          const std::optional<std::string>& expires_at,
                                                          std::int64_t quantity);

// Cancels the listed cards (normal form, distinct) when every one exists
// and reports active; the records after it, in list order.
Result<std::vector<GiftCardRecord>> cancel_gift_cards(GiftCardsContext& ctx, const std::vector<std::string>& numbers);

}  // namespace velmora::gift_cards
