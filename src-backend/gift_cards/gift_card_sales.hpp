#pragma once

// Gift cards in sales: a sale redeems the cards it names, a document issues
// a card for deductions it cannot hold or gives back, and documents list the
// cards they issued and used. All ride the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_cards_context.hpp"

namespace velmora::gift_cards {

// Marks the active card (number in normal form) used by the sale `order_id`
// at the context's location; answers the record as read before. Refusals:
// GIFT_CARD_NOT_FOUND "gift card does not exist", the card's status error,
// or GIFT_CARD_NOT_FOUND "gift card is no longer active" when the guarded
// update changes no row.
Result<GiftCardRecord> redeem_gift_card(crud::CrudContext& ctx, const UtcClock& clock, std::string_view today,
                                        std::int64_t order_id, std::string_view card_number);

// Redeems every number in order against one store-local today; the first
// refusal ends it (the caller's transaction undoes the cards marked before).
Result<void> mark_gift_cards_used_by_order(crud::CrudContext& ctx, std::int64_t order_id,
                                           const std::vector<std::string>& card_numbers,
                                           const UtcClock& clock = system_utc_clock());

// An active card of the amount whose source is the document, without
// expiry; answers its number. 0 writes nothing and answers none; a negative
// amount is DB_RUNTIME_UNAVAILABLE "gift card amount must be positive".
Result<std::optional<std::string>> issue_returned_deduction_gift_card(
    crud::CrudContext& ctx, std::int64_t amount_cents, std::string_view source_location_name,
    std::int64_t source_order_id, const GiftCardNumberDraw& draw = generate_gift_card_number);

// Records of the cards one document issued, against today at the context's store.
Result<std::vector<GiftCardRecord>> list_gift_cards_issued_by_order(crud::CrudContext& ctx,
                                                                    std::string_view location_name,
                                                                    std::int64_t order_id,
                                                                    const UtcClock& clock = system_utc_clock());
// Rows of the cards the documents issued, by created_at then number.
Result<std::vector<gift_cards_Row>> list_gift_cards_issued_by_orders(crud::CrudContext& ctx,
                                                                     const std::vector<orders_Row>& orders);

}  // namespace velmora::gift_cards
