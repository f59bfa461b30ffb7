/*
 * Reads gift card rows and the orders they are linked to, and draws numbers for new cards. A card
 * can point at the order that issued it and the order that used it; a link selector picks the pair
 * of columns, so one query serves both directions. Lookups for a single order first load its row
 * and then take the same path as lookups for many. Empty input is answered with an empty list
 * before a query is built.
 */
#include "gift_cards/gift_card_store.hpp"

#include <set>
#include <utility>

#include "base/secure_random.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"

namespace velmora::gift_cards {
namespace {

namespace col = rows::gift_cards_col;
namespace ocol = rows::orders_col;
using boost::json::value;

// Positions of the two columns that together name an order. They are filtered as a pair, in this
// sequence, so the value tuples must list location first and order id second.
struct LinkColumns {
  std::size_t location;
  std::size_t order_id;
};

LinkColumns link_columns(GiftCardLink link) {
  if (link == GiftCardLink::Source) return {col::source_order_location_name, col::source_order_id};
  return {col::used_order_location_name, col::used_order_id};
}

// Cards whose link names one of the orders.
Result<std::vector<gift_cards_Row>> cards_linked_to(crud::CrudContext& ctx, const std::vector<orders_Row>& orders,
                                                    GiftCardLink link, std::vector<crud::SortKey> sort) {
  if (orders.empty()) return std::vector<gift_cards_Row>{};
  const auto columns = link_columns(link);
  std::vector<std::vector<value>> tuples;
  tuples.reserve(orders.size());
  // Location and id are matched together, since an order is keyed by both: a card of Centro 1 is
  // not returned for Norte 1.
  for (const auto& order : orders) tuples.push_back({value(order.location_name), value(order.order_id)});
  crud::RowQuery query;
  query.filter = crud::filter::in({columns.location, columns.order_id}, std::move(tuples));
  query.sort = std::move(sort);
  return rows::query_gift_cards_rows(ctx, query);
}

// Turns a missing order into an empty list, which the linked-card query then answers with no cards
// instead of an error.
Result<std::vector<orders_Row>> one_order(crud::CrudContext& ctx, std::string_view location_name, std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto order, get_orders_row_by_key(ctx, location_name, order_id));
  std::vector<orders_Row> out;
  if (order) out.push_back(std::move(*order));
  return out;
}

}  // namespace

// Five letters followed by five digits, such as QWERT01234, give 26^5 x 10^5, about 1.19 trillion,
// possible numbers. The digits are drawn as text, so leading zeros survive. A failure of the
// random source is reported as a database-unavailable error.
Result<std::string> generate_gift_card_number() {
  auto letters = random_alphabet_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5);
  auto digits = random_alphabet_text("0123456789", 5);
  if (!letters) return gift_cards_db_unavailable(std::move(letters).error());
  if (!digits) return gift_cards_db_unavailable(std::move(digits).error());
  return *letters + *digits;
}

// Tries a limited number of draws and returns the first number without a row. An error from the
// draw or the lookup ends it at once and is not counted as a collision. The number is not
// reserved, so the caller has to insert it.
Result<std::string> draw_unused_gift_card_number(crud::CrudContext& ctx, const GiftCardNumberDraw& draw) {
  for (int attempt = 0; attempt < kGiftCardNumberDraws; ++attempt) {
    VELMORA_ASSIGN_OR_RETURN(auto number, draw());
    // Looks up by number alone, so a used or cancelled card still holds its number and it is not
    // issued again.
    VELMORA_ASSIGN_OR_RETURN(auto held, rows::get_gift_cards_row(ctx, rows::gift_cards_Key{number}));
    if (!held) return number;
  }
  return gift_cards_db_unavailable("gift card number could not be drawn");
}

// No sort is set and a number without a row is simply absent, so callers must match results by
// card number and not by position.
Result<std::vector<gift_cards_Row>> load_gift_cards_by_numbers(crud::CrudContext& ctx,
                                                               const std::vector<std::string>& numbers) {
  if (numbers.empty()) return std::vector<gift_cards_Row>{};
  std::vector<std::vector<value>> tuples;
  tuples.reserve(numbers.size());
  for (const auto& n : numbers) tuples.push_back({value(n)});
  crud::RowQuery query;
  query.filter = crud::filter::in({col::card_number}, std::move(tuples));
  return rows::query_gift_cards_rows(ctx, query);
}

Result<std::optional<orders_Row>> get_orders_row_by_key(crud::CrudContext& ctx, std::string_view location_name,
                                                        std::int64_t order_id) {
  return rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id});
}

Result<std::vector<gift_cards_Row>> query_gift_cards_issued_by_orders(crud::CrudContext& ctx,
                                                                      const std::vector<orders_Row>& orders) {
  return cards_linked_to(ctx, orders, GiftCardLink::Source,
                         {crud::SortKey{col::created_at}, crud::SortKey{col::card_number}});
}

Result<std::vector<gift_cards_Row>> list_gift_card_rows_issued_by_order(crud::CrudContext& ctx,
                                                                        std::string_view location_name,
                                                                        std::int64_t order_id) {
  // Goes through the order row first, so an unknown order gives an empty list here as well.
  VELMORA_ASSIGN_OR_RETURN(auto orders, one_order(ctx, location_name, order_id));
  return query_gift_cards_issued_by_orders(ctx, orders);
}

Result<std::vector<gift_cards_Row>> list_gift_cards_used_by_order(crud::CrudContext& ctx,
                                                                  std::string_view location_name,
                                                                  std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto orders, one_order(ctx, location_name, order_id));
  // Sorted by number so that the list of used cards comes out the same on each read.
  return cards_linked_to(ctx, orders, GiftCardLink::Used, {crud::SortKey{col::card_number}});
}

Result<std::vector<std::string>> gift_card_numbers_used_by_order(crud::CrudContext& ctx,
                                                                 std::string_view location_name,
                                                                 std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto cards, list_gift_cards_used_by_order(ctx, location_name, order_id));
  std::vector<std::string> out;
  out.reserve(cards.size());
  // The rows are local to this call, so their numbers can be moved out instead of copied.
  for (auto& card : cards) out.push_back(std::move(card.card_number));
  return out;
}

Result<std::vector<orders_Row>> query_orders_for_gift_cards(crud::CrudContext& ctx,
                                                            const std::vector<gift_cards_Row>& cards,
                                                            GiftCardLink link) {
  // A set, because several cards often share one order: three cards issued by Centro 1 add a
  // single key to the query.
  std::set<std::pair<std::string, std::int64_t>> keys;
  for (const auto& card : cards) {
    const auto& location = link == GiftCardLink::Source ? card.source_order_location_name : card.used_order_location_name;
    const auto& order_id = link == GiftCardLink::Source ? card.source_order_id : card.used_order_id;
    // A card without this link, such as one not yet used, adds no key. Both halves must be
    // present, since neither names an order alone.
    if (location && order_id) keys.emplace(*location, *order_id);
  }
  if (keys.empty()) return std::vector<orders_Row>{};
  std::vector<std::vector<value>> tuples;
  tuples.reserve(keys.size());
  for (const auto& [location, order_id] : keys) tuples.push_back({value(location), value(order_id)});
  crud::RowQuery query;
  query.filter = crud::filter::in({ocol::location_name, ocol::order_id}, std::move(tuples));
  // The orders come back unsorted and without a reference to their cards, so the caller pairs them
  // by location and id.
  return rows::query_orders_rows(ctx, query);
}

}  // namespace velmora::gift_cards
