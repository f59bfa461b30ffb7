#pragma once

// What a gift-card entry point gets beside the engine context: the clock
// that "today" and used_at are read from, the card-number draw, and the
// print delivery of the voucher.

#include "base/store_time.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "printing/print_routing.hpp"
#include "tables/crud_context.hpp"

namespace velmora::gift_cards {

struct GiftCardsContext {
  crud::CrudContext& crud;
  UtcClock clock = system_utc_clock();
  GiftCardNumberDraw draw = generate_gift_card_number;
  printing::PrintDelivery delivery = {};
};

}  // namespace velmora::gift_cards
