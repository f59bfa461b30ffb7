/*
 * Runs resolve_checkout_gift_cards against a database seeded with an active, a used and an expired
 * card, and separately checks the shape of generated card numbers.
 */
#include "orders/model/checkout_gift_cards.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using test_support::expect_error;

// The price is passed with its minus sign, as gift-card lines are negative; with quantity 1 it is
// also the line's whole amount.
CheckoutItemInput card_line(std::string number, std::string price) {
  CheckoutItemInput in;
  *in.name = "Tarjeta";
  in.price = std::move(price);
  in.quantity = "1";
  in.adjustment_kind = AdjustmentKind::GiftCard;
  in.gift_card_number = std::move(number);
  return in;
}

TEST(CheckoutGiftCards, CardsAreUsedWhole) {
  testing::OrdersDb db;
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at) VALUES "
          "('B1', 'laundry', 'ABCDE12345', 2500, 'active', NULL), ('B1', 'laundry', 'USEDD00001', 100, 'used', NULL), "
          "('B1', 'laundry', 'OLDDD00001', 100, 'active', '2024-01-01 00:00:00');");
  auto& ctx = *db.crud;
  // Two halves of -12.50 add up to the card's 2500 cents. The different case and the outer blanks
  // must lead to the same card, hence one row for two lines.
  auto two = resolve_checkout_gift_cards(ctx, {card_line(" abcde12345 ", "-12.50"), card_line("ABCDE12345", "-12.50")},
                                         "2024-05-01");
  ASSERT_TRUE(two.ok()) << app_error_display(two.error());
  EXPECT_EQ(two->size(), 1u);
  expect_error(resolve_checkout_gift_cards(ctx, {card_line("ABCDE12345", "-20.00")}, "2024-05-01"), "INVALID_INPUT",
               "a gift card line states what its card holds");
  expect_error(resolve_checkout_gift_cards(ctx, {card_line(" ", "-1")}, "2024-05-01"), "INVALID_INPUT",
               "gift_card_number is required when using gift card");
  expect_error(resolve_checkout_gift_cards(ctx, {card_line("NOPEE00000", "-1")}, "2024-05-01"), "GIFT_CARD_NOT_FOUND",
               "gift card does not exist");
  // -1 is 100 cents, exactly what this card and the next one hold, so only their status can cause
  // the error.
  expect_error(resolve_checkout_gift_cards(ctx, {card_line("USEDD00001", "-1")}, "2024-05-01"), "GIFT_CARD_USED",
               "GIFT_CARD_USED");
  // This card is stored as active; its expiry date, earlier than the day passed in, is what makes
  // it expired.
  expect_error(resolve_checkout_gift_cards(ctx, {card_line("OLDDD00001", "-1")}, "2024-05-01"), "GIFT_CARD_EXPIRED",
               "GIFT_CARD_EXPIRED");
}

TEST(ReturnedGiftCards, NumbersAreFiveLettersThenFiveDigits) {
  // Repeated because one number of the right shape would say little about the next. The length is
  // asserted first, so the indexing below stays in range.
  for (int i = 0; i < 50; ++i) {
    auto number = gift_cards::generate_gift_card_number();
    ASSERT_TRUE(number.ok());
    ASSERT_EQ(number->size(), 10u);
    for (int j = 0; j < 10; ++j) {
      char c = (*number)[j];
      EXPECT_TRUE(j < 5 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9')) << *number;
    }
  }
}

}  // namespace
}  // namespace velmora::orders
