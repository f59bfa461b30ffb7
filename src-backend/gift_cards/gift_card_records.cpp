/*
 * Turns stored card rows into records with a reported status and linked orders, and records into
 * the payload given out. A batch is read in steps: one query finds which of its cards report
 * expired, two more collect the orders of the used and source links into one map, and then each
 * row is assembled from those results without further queries. A single card goes through the same
 * path as a batch of one, so both report alike.
 */
#include "gift_cards/gift_card_records.hpp"

#include "base/document_number.hpp"
#include "base/money.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::gift_cards {
namespace {

namespace col = rows::gift_cards_col;

// Lets the database decide which cards report expired, through the same filter that searches use,
// so a card's record and its place in a filtered list follow one rule. The answer holds just the
// numbers, for lookup during assembly.
Result<std::set<std::string>> expired_numbers(crud::CrudContext& ctx, std::string_view today,
                                              const std::vector<gift_cards_Row>& cards) {
  std::vector<std::vector<boost::json::value>> tuples;
  tuples.reserve(cards.size());
  for (const auto& card : cards) tuples.push_back({boost::json::value(card.card_number)});
  crud::RowQuery query;
  query.filter = crud::filter::all({gift_card_status_filter(GiftCardStatusFilter::Expired, today),
                                    crud::filter::in({col::card_number}, std::move(tuples))});
  // A card number is the row key, so the batch size is enough room for every match.
  query.limit = static_cast<std::uint32_t>(cards.size());
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_gift_cards_rows(ctx, query));
  std::set<std::string> out;
  for (auto& row : rows) out.insert(std::move(row.card_number));
  return out;
}

Result<void> add_linked_orders(crud::CrudContext& ctx, const std::vector<gift_cards_Row>& cards, GiftCardLink link,
                               OrdersByKey& out) {
  VELMORA_ASSIGN_OR_RETURN(auto orders, query_orders_for_gift_cards(ctx, cards, link));
  for (auto& order : orders) {
    // The key copies the location name before the order is moved into the map. An order already
    // loaded through the other link keeps its first entry, as emplace does not overwrite.
    auto key = std::make_pair(order.location_name, order.order_id);
    out.emplace(std::move(key), std::move(order));
  }
  return {};
}

}  // namespace

Result<std::optional<orders_Row>> resolve_gift_card_order_link(const OrdersByKey& orders,
                                                               const std::optional<std::string>& location_name,
                                                               const std::optional<std::int64_t>& order_id) {
  // The location alone decides whether a link exists, so an id without a location is ignored.
  if (!location_name) return std::optional<orders_Row>{};
  if (!order_id) return gift_cards_db_unavailable("gift card order id is missing");
  auto found = orders.find(std::make_pair(*location_name, *order_id));
  if (found == orders.end()) return gift_cards_db_unavailable("gift card order is missing");
  // The order is copied out of the map, since several cards may link to the same one.
  return std::optional<orders_Row>(found->second);
}

Result<GiftCardRecord> assemble_gift_card_record(const gift_cards_Row& row, const std::set<std::string>& expired,
                                                 const OrdersByKey& orders) {
  // Expired is the starting value and stays when the number is listed. The stored text is then not
  // parsed at all, so a listed card stored as "used" also reports expired.
  GiftCardRecord record{row, GiftCardStatusFilter::Expired, std::nullopt, std::nullopt};
  if (!expired.contains(row.card_number)) {
    auto status = parse_gift_card_status(row.status);
    if (!status) return gift_cards_db_unavailable(std::move(status).error());
    record.status = *status;
  }
  // The source link is resolved first, so its error is the one reported when both links are
  // broken.
  VELMORA_ASSIGN_OR_RETURN(record.source_order,
                           resolve_gift_card_order_link(orders, row.source_order_location_name, row.source_order_id));
  VELMORA_ASSIGN_OR_RETURN(record.used_order,
                           resolve_gift_card_order_link(orders, row.used_order_location_name, row.used_order_id));
  return record;
}

Result<std::vector<GiftCardRecord>> build_gift_card_payloads(crud::CrudContext& ctx, std::string_view today,
                                                             std::vector<gift_cards_Row> cards) {
  std::vector<GiftCardRecord> out;
  // Returning here also keeps an empty number list and a limit of zero out of the expiry query.
  if (cards.empty()) return out;
  VELMORA_ASSIGN_OR_RETURN(auto expired, expired_numbers(ctx, today, cards));
  OrdersByKey orders;
  // Both kinds of link must be in the map before assembly starts, because assembly treats an order
  // it cannot find as an error.
  VELMORA_TRY(add_linked_orders(ctx, cards, GiftCardLink::Used, orders));
  VELMORA_TRY(add_linked_orders(ctx, cards, GiftCardLink::Source, orders));
  out.reserve(cards.size());
  // One unreadable card fails the whole batch; no partial list is returned.
  for (const auto& card : cards) {
    VELMORA_ASSIGN_OR_RETURN(auto record, assemble_gift_card_record(card, expired, orders));
    out.push_back(std::move(record));
  }
  return out;
}

Result<std::optional<GiftCardRecord>> get_gift_card_payload(crud::CrudContext& ctx, std::string_view today,
                                                            std::string_view card_number) {
  if (card_number.empty()) return std::optional<GiftCardRecord>{};
  // The number is looked up as given, so callers must normalize it first: " ab-12 " would not be
  // turned into "AB-12" here.
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_gift_cards_row(ctx, rows::gift_cards_Key{std::string(card_number)}));
  if (!row) return std::optional<GiftCardRecord>{};
  std::vector<gift_cards_Row> one{std::move(*row)};
  VELMORA_ASSIGN_OR_RETURN(auto records, build_gift_card_payloads(ctx, today, std::move(one)));
  // One row in gives one record out, so front() has an element.
  return std::optional<GiftCardRecord>(std::move(records.front()));
}

GiftCardOrderPayload to_gift_card_order_payload(const orders_Row& order) {
  // The invoice number is shortened for display: "T-F2-0000007" becomes "F2-0000007", while
  // "R5-0000003" stays as it is.
  return GiftCardOrderPayload{order.location_name, order.order_id, short_document_number(order.invoice_number)};
}

GiftCardPayload to_gift_card_payload(const GiftCardRecord& record) {
  const auto& row = record.row;
  GiftCardPayload out;
  out.tax_id = row.tax_id;
  out.store_type = row.store_type;
  out.card_number = row.card_number;
  out.amount = Cents{row.amount};
  out.status = record.status;
  out.used_at = row.used_at;
  out.expires_at = row.expires_at;
  // Without a linked order the payload field keeps its empty default.
  if (record.source_order) out.source_order = to_gift_card_order_payload(*record.source_order);
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  if (record.used_order) out.used_order = to_gift_card_order_payload(*record.used_order);
  return out;
}

std::vector<GiftCardPayload> collect_gift_card_payloads(const std::vector<GiftCardRecord>& records) {
  std::vector<GiftCardPayload> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(to_gift_card_payload(record));
  return out;
}

}  // namespace velmora::gift_cards
