#pragma once

// Gift-card records: a stored card with the status it reports on the
// store-local date and the two documents it links to, assembled in batches,
// and their outward form GiftCardPayload.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gift_cards/gift_card_store.hpp"
#include "gift_cards/gift_cards_records.hpp"

namespace velmora::gift_cards {

struct GiftCardRecord {
  gift_cards_Row row;
  GiftCardStatusFilter status = GiftCardStatusFilter::Active;
  std::optional<orders_Row> source_order;
  std::optional<orders_Row> used_order;
};

using OrdersByKey = std::map<std::pair<std::string, std::int64_t>, orders_Row>;

// A link with a location needs an order id and a loaded order; a missing
// one is DB_RUNTIME_UNAVAILABLE ("gift card order id is missing", "gift card
// order is missing"). No location: no link.
Result<std::optional<orders_Row>> resolve_gift_card_order_link(const OrdersByKey& orders,
                                                               const std::optional<std::string>& location_name,
                                                               const std::optional<std::int64_t>& order_id);

// Reported expired when listed in `expired`, else the stored status (an
// unknown one is DB_RUNTIME_UNAVAILABLE); then the source and used links.
Result<GiftCardRecord> assemble_gift_card_record(const gift_cards_Row& row, const std::set<std::string>& expired,
                                                 const OrdersByKey& orders);

// The records of the rows in their order, statuses against `today`; an
// empty list reads nothing.
Result<std::vector<GiftCardRecord>> build_gift_card_payloads(crud::CrudContext& ctx, std::string_view today,
                                                             std::vector<gift_cards_Row> cards);

// The record of the number (normal form), or none.
Result<std::optional<GiftCardRecord>> get_gift_card_payload(crud::CrudContext& ctx, std::string_view today,
                                                            std::string_view card_number);

GiftCardOrderPayload to_gift_card_order_payload(const orders_Row& order);
GiftCardPayload to_gift_card_payload(const GiftCardRecord& record);
std::vector<GiftCardPayload> collect_gift_card_payloads(const std::vector<GiftCardRecord>& records);

}  // namespace velmora::gift_cards
