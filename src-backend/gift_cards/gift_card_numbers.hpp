#pragma once

// Gift card numbers, the cards a checkout names and the card issued for
// returned value.
// Stand-in until the gift cards feature lands: the least entry points the
// checkout and money back need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/gift_cards.hpp"

namespace velmora::gift_cards {

// Five letters A-Z then five digits, each drawn uniformly from a secure source.
Result<std::string> generate_gift_card_number();

// Inserts an active card of the amount whose source is the given document;
// answers its number.
Result<std::string> issue_returned_gift_card(crud::CrudContext& ctx, std::int64_t amount_cents,
                                             std::string_view source_location_name, std::int64_t source_order_id);

// The cards of the store scope whose number is listed (no query for none).
Result<std::vector<rows::gift_cards_Row>> load_gift_cards_by_numbers(crud::CrudContext& ctx,
                                                                     const std::vector<std::string>& numbers);

enum class GiftCardState { Active, Used, Expired, Cancelled };

// The derived state on the store-local date `today` ("%Y-%m-%d").
GiftCardState gift_card_state(const rows::gift_cards_Row& card, std::string_view today);

}  // namespace velmora::gift_cards
