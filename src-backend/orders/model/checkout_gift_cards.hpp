#pragma once

// The gift cards a checkout's lines name: each must exist, be active and be
// used whole by the lines that name it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/checkout_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/gift_cards.hpp"

namespace velmora::orders {

// `today` is the store-local date ("%Y-%m-%d") the cards' expiry is read against.
Result<std::vector<rows::gift_cards_Row>> resolve_checkout_gift_cards(crud::CrudContext& ctx,
                                                                      const std::vector<CheckoutItemInput>& items,
                                                                      std::string_view today);

}  // namespace velmora::orders
