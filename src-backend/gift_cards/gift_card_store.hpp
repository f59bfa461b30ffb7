#pragma once

// Reads and writes of the gift_cards table over the table-access engine,
// and the reads of the orders its cards link to. Everything runs in the
// caller's entry transaction; nothing here begins or commits one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/gift_cards.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::gift_cards {

using rows::gift_cards_Row;
using rows::orders_Row;

inline constexpr int kGiftCardNumberDraws = 5;

// Five letters A-Z then five digits, each uniform from the OS random source.
Result<std::string> generate_gift_card_number();

using GiftCardNumberDraw = std::function<Result<std::string>()>;

// A drawn number the tenant does not hold yet: a held number is drawn again,
// at most kGiftCardNumberDraws draws in all, then DB_RUNTIME_UNAVAILABLE
// "gift card number could not be drawn".
Result<std::string> draw_unused_gift_card_number(crud::CrudContext& ctx,
                                                 const GiftCardNumberDraw& draw = generate_gift_card_number);

// The cards whose number (normal form) is listed, in no fixed order; no
// query for an empty list.
Result<std::vector<gift_cards_Row>> load_gift_cards_by_numbers(crud::CrudContext& ctx,
                                                               const std::vector<std::string>& numbers);

// The orders row of the key, or none.
Result<std::optional<orders_Row>> get_orders_row_by_key(crud::CrudContext& ctx, std::string_view location_name,
                                                        std::int64_t order_id);

// Cards whose source document is one of the rows, by created_at then number.
Result<std::vector<gift_cards_Row>> query_gift_cards_issued_by_orders(crud::CrudContext& ctx,
                                                                      const std::vector<orders_Row>& orders);
// Cards the one document issued; empty when it does not exist.
Result<std::vector<gift_cards_Row>> list_gift_card_rows_issued_by_order(crud::CrudContext& ctx,
                                                                        std::string_view location_name,
                                                                        std::int64_t order_id);
// Cards the sale used, by number; empty when it does not exist.
Result<std::vector<gift_cards_Row>> list_gift_cards_used_by_order(crud::CrudContext& ctx,
                                                                  std::string_view location_name,
                                                                  std::int64_t order_id);
Result<std::vector<std::string>> gift_card_numbers_used_by_order(crud::CrudContext& ctx,
                                                                 std::string_view location_name,
                                                                 std::int64_t order_id);

// Which link of a card: the document that issued it, or the sale that used it.
enum class GiftCardLink { Source, Used };

// The orders the cards name through the link (cards without it name none).
Result<std::vector<orders_Row>> query_orders_for_gift_cards(crud::CrudContext& ctx,
                                                            const std::vector<gift_cards_Row>& cards,
                                                            GiftCardLink link);

}  // namespace velmora::gift_cards
