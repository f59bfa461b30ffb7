// Cards in sales: redeeming, issuing for returned value and the cards a
// document issued or used, all inside the caller's transaction.

#include <gtest/gtest.h>

#include "gift_cards/gift_card_sales.hpp"
#include "gift_cards/gift_cards_test_support.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;

// Covers both halves of redemption: the fields written to the row, and the refusal of a second use
// in the same batch.
TEST(GiftCardSales, RedeemMarksTheCardUsedBySaleOnce) {
  GiftCardsDb db;
  db.order("Centro", 11, "T-F2-0000011");
  db.card("GIFTA00001", 2500);
  // Expires on the fixed clock's own day, which still counts as valid, so the batch below
  // succeeds.
  db.card("GIFTA00002", 500, "active", "2025-03-10");
  // Opened after the order and cards are in place, so rolling back removes the marks but keeps the
  // fixtures.
  db.exec("SAVEPOINT sale;");
  auto marked = mark_gift_cards_used_by_order(db.crud, 11, {"GIFTA00001", "GIFTA00002"}, fixed_utc_clock(db.now));
  ASSERT_TRUE(marked.ok()) << marked.error().message;
  EXPECT_EQ(db.one("SELECT status || '|' || used_at || '|' || used_order_location_name || '|' || used_order_id "
                   "FROM gift_cards WHERE card_number = 'GIFTA00001'"),
            "used|2025-03-10 11:00:00|Centro|11");
  auto numbers = gift_card_numbers_used_by_order(db.crud, "Centro", 11);
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(*numbers, (std::vector<std::string>{"GIFTA00001", "GIFTA00002"}));

  // Once used, never again; the sale's transaction undoes every mark.
  db.exec("ROLLBACK TO sale;");
  // ROLLBACK TO undoes the changes but leaves the savepoint open, which is why the same name
  // serves again below. The first GIFTA00001 is marked here, and the second read then finds it
  // used.
  auto twice = mark_gift_cards_used_by_order(db.crud, 11, {"GIFTA00001", "GIFTA00001"}, fixed_utc_clock(db.now));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code, errc::GIFT_CARD_USED);
  EXPECT_EQ(twice.error().message, "GIFT_CARD_USED");
  db.exec("ROLLBACK TO sale;");
  // The first mark of the failed batch was really written; the rollback by the caller is what
  // restores the card.
  EXPECT_EQ(db.status_of("GIFTA00001"), "active");
}

TEST(GiftCardSales, RedeemRefusals) {
  GiftCardsDb db;
  db.order("Centro", 11, "T-F2-0000011");
  db.card("TODAY00001", 100, "active", "2025-03-10");
  db.card("CANCL00001", 100, "cancelled");
  auto clock = fixed_utc_clock(db.now);
  // Today is passed in separately from the clock, so one card can be tested on either side of its
  // expiry: TODAY00001 is refused on 2025-03-11 here and accepted on 2025-03-10 further down.
  const std::tuple<const char*, const char*, ErrorCode, const char*> cases[] = {
      {"2025-03-11", "TODAY00001", errc::GIFT_CARD_EXPIRED, "GIFT_CARD_EXPIRED"},
      {"2025-03-10", "CANCL00001", errc::GIFT_CARD_CANCELLED, "GIFT_CARD_CANCELLED"},
      {"2025-03-10", "NOPEE00001", errc::GIFT_CARD_NOT_FOUND, "gift card does not exist"},
  };
  for (const auto& [today, number, code, message] : cases) {
    auto r = redeem_gift_card(db.crud, clock, today, 11, number);
    ASSERT_FALSE(r.ok()) << number;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }
  // The sale's orders row must exist first.
  auto orphan = redeem_gift_card(db.crud, clock, "2025-03-10", 99, "TODAY00001");
  EXPECT_FALSE(orphan.ok());
  // The refused orphan redemption left the card active, so the same card can still be redeemed for
  // an order that exists.
  auto used = redeem_gift_card(db.crud, clock, "2025-03-10", 11, "TODAY00001");
  ASSERT_TRUE(used.ok());
  // The row now says used, but the answer is the record read before the update.
  EXPECT_EQ(used->status, GiftCardStatusFilter::Active);
}

TEST(GiftCardSales, ReturnedValueBecomesANewCardOfTheDocument) {
  GiftCardsDb db;
  db.order("Norte", 5, "R5-0000005", "refund");
  // A zero amount is a success without a number, unlike the negative amount below, which is an
  // error. The count of 0 rows afterwards shows that neither wrote a card.
  auto zero = issue_returned_deduction_gift_card(db.crud, 0, "Norte", 5);
  ASSERT_TRUE(zero.ok());
  EXPECT_FALSE(zero->has_value());
  auto negative = issue_returned_deduction_gift_card(db.crud, -1, "Norte", 5);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  EXPECT_EQ(negative.error().detail, std::optional<std::string>("gift card amount must be positive"));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards"), "0");

  db.card("HELDD00001", 100);
  int draws = 0;
  // The first draw hits the held number and the second is free, so the card can be issued only if
  // the draw is repeated after a collision.
  auto collide = [&]() -> Result<std::string> { return ++draws == 1 ? std::string("HELDD00001") : std::string("BACKK00001"); };
  auto issued = issue_returned_deduction_gift_card(db.crud, 1999, "Norte", 5, collide);
  ASSERT_TRUE(issued.ok());
  EXPECT_EQ(*issued, std::optional<std::string>("BACKK00001"));
  EXPECT_EQ(db.one("SELECT amount || '|' || status || '|' || source_order_location_name || '|' || source_order_id || '|' "
                   "|| IFNULL(expires_at, '-') FROM gift_cards WHERE card_number = 'BACKK00001'"),
            "1999|active|Norte|5|-");

  // A draw that keeps answering a held number uses up the permitted attempts and must end in an
  // error, not loop on.
  auto always = []() -> Result<std::string> { return std::string("HELDD00001"); };
  auto failed = issue_returned_deduction_gift_card(db.crud, 100, "Norte", 5, always);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail, std::optional<std::string>("gift card number could not be drawn"));

  auto records = list_gift_cards_issued_by_order(db.crud, "Norte", 5, fixed_utc_clock(db.now));
  ASSERT_TRUE(records.ok());
  // One record is expected: HELDD00001 was created without a source order, and the failed issue
  // inserted nothing.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(to_gift_card_payload(records->front()).source_order, (GiftCardOrderPayload{"Norte", 5, "R5-0000005"}));
}

TEST(GiftCardSales, DocumentsListTheirCardsInOrder) {
  GiftCardsDb db;
  db.order("Centro", 1, "T-F2-0000001");
  db.order("Centro", 2, "R2-0000002", "refund");
  db.card("ZZZZZ00001", 100, "active", "NULL", "2025-03-01 10:00:00");
  db.card("AAAAA00009", 100, "active", "NULL", "2025-03-01 10:00:00");
  db.card("MMMMM00001", 100, "active", "NULL", "2025-03-01 09:00:00");
  // Links ZZZZZ00001 and MMMMM00001 to order 1 and AAAAA00009 to order 2, so the expected sequence
  // has to mix cards of different documents.
  db.exec("UPDATE gift_cards SET source_order_location_name = 'Centro', source_order_id = 1 WHERE card_number <> "
          "'AAAAA00009'; UPDATE gift_cards SET source_order_location_name = 'Centro', source_order_id = 2 WHERE "
          "card_number = 'AAAAA00009';");
  auto orders = rows::query_orders_rows(db.crud, crud::RowQuery{});
  ASSERT_TRUE(orders.ok());
  auto issued = list_gift_cards_issued_by_orders(db.crud, *orders);
  ASSERT_TRUE(issued.ok());
  std::vector<std::string> got;
  for (const auto& card : *issued) got.push_back(card.card_number);
  // The 09:00 card comes first. The two created at 10:00 tie and fall back to the number, which
  // places the card of order 2 between the cards of order 1.
  EXPECT_EQ(got, (std::vector<std::string>{"MMMMM00001", "AAAAA00009", "ZZZZZ00001"}));

  // Order 3 has no row, while order 1 exists but used no card; both must give an empty list and no
  // error.
  for (std::int64_t missing : {3, 1}) {
    auto used = gift_card_numbers_used_by_order(db.crud, "Centro", missing);
    ASSERT_TRUE(used.ok());
    EXPECT_TRUE(used->empty());
  }
  auto none = list_gift_card_rows_issued_by_order(db.crud, "Centro", 3);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmora::gift_cards
