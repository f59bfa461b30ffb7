#pragma once

// A stored document as the related-documents list of its group shows it.

#include <cstdint>
#include <map>

#include "base/error.hpp"
#include "orders/model/orders_records.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// `gift_card_by_position` holds the net gift-card cents the caller computed
// per list position (none: 0.00); unreadable stored texts are DB_RUNTIME_UNAVAILABLE.
Result<AssociatedOrderSummaryPayload> summarize_associated_document(
    const rows::orders_Row& row, std::size_t position, const std::map<std::size_t, std::int64_t>& gift_card_by_position);

}  // namespace velmora::orders
