/*
 * Checks the gift-card lines of a checkout against the stored cards and returns each named card
 * once. A first pass collects the distinct numbers, the cards are then loaded and their status
 * worked out for the given day, and a second pass compares each card's amount with the sum of the
 * lines naming it.
 */
#include "orders/model/checkout_gift_cards.hpp"

#include <algorithm>

#include "base/money.hpp"
#include "base/text.hpp"
#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_card_rules.hpp"

namespace velmora::orders {
namespace {

bool names_card(const CheckoutItemInput& item) { return item.adjustment_kind == AdjustmentKind::GiftCard; }

}  // namespace

Result<std::vector<rows::gift_cards_Row>> resolve_checkout_gift_cards(crud::CrudContext& ctx,
                                                                      const std::vector<CheckoutItemInput>& items,
                                                                      std::string_view today) {
  std::vector<std::string> numbers;
  for (const auto& item : items) {
    if (!names_card(item)) continue;
    std::string number = item.gift_card_number ? trim_uppercase(*item.gift_card_number) : std::string();
    if (number.empty()) return invalid_input("gift_card_number is required when using gift card");
    // Several lines may name one card; keeping its number once is what lets the count below reveal
    // a missing card.
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(std::move(number));
  }
  VELMORA_ASSIGN_OR_RETURN(auto cards, gift_cards::load_gift_cards_by_numbers(ctx, numbers));
  if (cards.size() < numbers.size()) return new_app_error(errc::GIFT_CARD_NOT_FOUND, "gift card does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto records, gift_cards::build_gift_card_payloads(ctx, today, cards));
  for (const auto& record : records) {
    if (record.status != gift_cards::GiftCardStatusFilter::Active) return gift_cards::gift_card_status_error(record.status);
    const auto& card = record.row;
    WideAmount stated = 0;
    for (const auto& item : items) {
      // The number can be read directly here, since the first pass has already refused gift-card
      // lines without one.
      if (!names_card(item) || trim_uppercase(*item.gift_card_number) != card.card_number) continue;
      auto price = parse_decimal_cents(item.price);
      auto quantity = parse_decimal_cents(item.quantity);
      if (!price || !quantity) return invalid_input("gift card line must be a finite amount");
      auto amount = multiply_money_hundredths(*price, *quantity);
      if (!amount) return invalid_input("gift card line must be a finite amount");
      // Line amounts are negative, so two lines of -12.50 build up 2500, which must equal the
      // card's cents exactly; using part of a card is refused.
      stated -= *amount;
    }
    if (stated != card.amount) return invalid_input("a gift card line states what its card holds");
  }
  return cards;
}

}  // namespace velmora::orders
