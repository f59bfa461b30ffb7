/*
 * Takes gift cards through a sale: redemption reads a card, refuses it by its reported status and
 * then marks the row with a conditional update, while issuing draws a free number and inserts an
 * active row. Batch redemption works out the store-local day once and passes it to the single-card
 * path, so the whole batch is judged against one date even if midnight passes meanwhile. The
 * listings rely on the row queries of the store, and the one for a single document also turns rows
 * into records.
 */
#include "gift_cards/gift_card_sales.hpp"

#include "gift_cards/gift_card_rules.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::gift_cards {

namespace col = rows::gift_cards_col;

Result<GiftCardRecord> redeem_gift_card(crud::CrudContext& ctx, const UtcClock& clock, std::string_view today,
                                        std::int64_t order_id, std::string_view card_number) {
  VELMORA_ASSIGN_OR_RETURN(auto record, get_gift_card_payload(ctx, today, card_number));
  if (!record) return new_app_error(errc::GIFT_CARD_NOT_FOUND, "gift card does not exist");
  // This is the reported status, so a row stored as active is still refused once its expiry has
  // passed. A card expiring 2025-03-10 is accepted when today is 2025-03-10 and refused when it is
  // 2025-03-11.
  if (record->status != GiftCardStatusFilter::Active) return gift_card_status_error(record->status);
  rows::gift_cards_Patch patch{};
  patch.status = "used";
  patch.used_at = std::optional<std::string>(timestamp_to_sqlite_datetime(clock()));
  patch.used_order_location_name = std::optional<std::string>(ctx.scope.location_name);
  patch.used_order_id = std::optional<std::int64_t>(order_id);
  namespace f = crud::filter;
  // Repeating the active status in the filter makes the write conditional: a card that left that
  // status after the read above matches 0 rows and keeps its existing use data.
  auto guard = f::all({f::eq(col::card_number, boost::json::value(card_number)), f::eq(col::status, boost::json::value("active"))});
  VELMORA_ASSIGN_OR_RETURN(auto changed, rows::update_gift_cards_rows(ctx, guard, std::move(patch)));
  if (changed != 1) return new_app_error(errc::GIFT_CARD_NOT_FOUND, "gift card is no longer active");
  return std::move(*record);
}

Result<void> mark_gift_cards_used_by_order(crud::CrudContext& ctx, std::int64_t order_id,
                                           const std::vector<std::string>& card_numbers, const UtcClock& clock) {
  if (card_numbers.empty()) return {};
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx, clock));
  // Each pass reads the card again, so a number listed twice is refused on its second turn with
  // GIFT_CARD_USED.
  for (const auto& number : card_numbers) VELMORA_TRY(redeem_gift_card(ctx, clock, today, order_id, number));
  return {};
}

Result<std::optional<std::string>> issue_returned_deduction_gift_card(crud::CrudContext& ctx, std::int64_t amount_cents,
                                                                      std::string_view source_location_name,
                                                                      std::int64_t source_order_id,
                                                                      const GiftCardNumberDraw& draw) {
  if (amount_cents == 0) return std::optional<std::string>{};
  if (amount_cents < 0) return gift_cards_db_unavailable("gift card amount must be positive");
  VELMORA_ASSIGN_OR_RETURN(auto number, draw_unused_gift_card_number(ctx, draw));
  rows::gift_cards_Changes card{};
  card.card_number = number;
  card.amount = amount_cents;
  card.status = "active";
  card.source_order_location_name = std::optional<std::string>(std::string(source_location_name));
  card.source_order_id = std::optional<std::int64_t>(source_order_id);
  VELMORA_TRY(rows::insert_gift_cards_row(ctx, std::move(card)));
  // The row received its own copy of the number, so this one is still intact after the row was
  // moved into the insert.
  return std::optional<std::string>(std::move(number));
}

Result<std::vector<GiftCardRecord>> list_gift_cards_issued_by_order(crud::CrudContext& ctx,
                                                                    std::string_view location_name,
                                                                    std::int64_t order_id, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx, clock));
  VELMORA_ASSIGN_OR_RETURN(auto cards, list_gift_card_rows_issued_by_order(ctx, location_name, order_id));
  return build_gift_card_payloads(ctx, today, std::move(cards));
}

Result<std::vector<gift_cards_Row>> list_gift_cards_issued_by_orders(crud::CrudContext& ctx,
                                                                     const std::vector<orders_Row>& orders) {
  return query_gift_cards_issued_by_orders(ctx, orders);
}

}  // namespace velmora::gift_cards
