// gift_cards/create, cancel and validate against the shop schema.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/cents_test_support.hpp"
#include "gift_cards/gift_card_actions.hpp"
#include "gift_cards/gift_cards_test_support.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;

GiftCardCreateBody create_body(std::string amount, std::optional<std::string> expires_at, std::int64_t quantity) {
  return GiftCardCreateBody{std::move(amount), {std::move(expires_at)}, quantity};
}

TEST(GiftCardsCreate, MakesDistinctActiveCardsOfOneAmount) {
  GiftCardsDb db;
  auto ctx = db.ctx();
  auto created = run_gift_cards_create(ctx, create_body("12.50", std::nullopt, 3));
  ASSERT_TRUE(created.ok()) << created.error().message;
  ASSERT_EQ(created->items.size(), 3u);
  std::set<std::string> numbers;
  for (const auto& card : created->items) {
    EXPECT_THAT(card.card_number, ::testing::MatchesRegex("[A-Z]{5}[0-9]{5}"));
    EXPECT_EQ(card.amount, "12.50");
    EXPECT_EQ(card.status, GiftCardStatusFilter::Active);
    EXPECT_EQ(card.tax_id, testing::kTaxId);
    EXPECT_FALSE(card.expires_at || card.used_at || card.source_order || card.used_order);
    numbers.insert(card.card_number);
  }
  EXPECT_EQ(numbers.size(), 3u);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards WHERE amount = 1250 AND status = 'active'"), "3");

  auto hundred = run_gift_cards_create(ctx, create_body("1.00", std::string(""), 100));
  ASSERT_TRUE(hundred.ok());
  EXPECT_EQ(hundred->items.size(), 100u);
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT card_number) FROM gift_cards"), "103");

  auto past = run_gift_cards_create(ctx, create_body("5.00", std::string("2025-03-09"), 1));
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past->items.at(0).status, GiftCardStatusFilter::Expired);
  EXPECT_EQ(past->items.at(0).expires_at, std::optional<std::string>("2025-03-09"));
}

TEST(GiftCardsCreate, RefusesBadInputQuantityFirst) {
  GiftCardsDb db;
  auto ctx = db.ctx();
  const std::tuple<const char*, std::optional<std::string>, std::int64_t, const char*> cases[] = {
      {"bad", std::nullopt, 0, "quantity must be between 1 and 100"},
      {"1.00", std::nullopt, 101, "quantity must be between 1 and 100"},
      {"1.0", std::nullopt, 1, "amount must be a canonical decimal string"},
      {"0.00", std::nullopt, 1, "amount must be greater than zero"},
      {"1.00", std::string("2025-02-30"), 1, "expires_at must use YYYY-MM-DD"},
  };
  for (const auto& [amount, expires, quantity, message] : cases) {
    auto r = run_gift_cards_create(ctx, create_body(amount, expires, quantity));
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
    EXPECT_EQ(r.error().message, message);
  }
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards"), "0");
}

TEST(GiftCardsCreate, HeldNumbersAreDrawnAgainFiveTimesAtMost) {
  GiftCardsDb db;
  db.card("HELDD00001", 100);
  auto ctx = db.ctx();
  int draws = 0;
  ctx.draw = [&]() -> Result<std::string> { return ++draws < 3 ? std::string("HELDD00001") : std::string("FRESH00001"); };
  auto created = run_gift_cards_create(ctx, create_body("2.00", std::nullopt, 1));
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(created->items.at(0).card_number, "FRESH00001");

  // A batch draws the number it just inserted again.
  draws = 0;
  db.exec("SAVEPOINT batch;");
  ctx.draw = [&]() -> Result<std::string> { return ++draws == 1 ? std::string("BATCH00001") : std::string("HELDD00001"); };
  auto failed = run_gift_cards_create(ctx, create_body("2.00", std::nullopt, 2));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  EXPECT_EQ(failed.error().detail, std::optional<std::string>("gift card number could not be drawn"));
  EXPECT_EQ(draws, 1 + kGiftCardNumberDraws);
  db.exec("ROLLBACK TO batch;");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards"), "2");
}

struct CancelCase {
  std::vector<std::string> numbers;
  ErrorCode code;
  const char* message;
};

TEST(GiftCardsCancel, FirstOffenderInListOrderDecidesAndNothingChanges) {
  GiftCardsDb db;
  db.card("ACTIV00001", 100);
  db.card("ACTIV00002", 200);
  db.card("USEDD00001", 100, "used");
  db.card("CANCL00001", 100, "cancelled");
  db.card("OLDDD00001", 100, "active", "2025-03-09");
  auto ctx = db.ctx();
  const CancelCase cases[] = {
      {{}, errc::INVALID_INPUT, "card_numbers is required"},
      {{"ACTIV00001", " "}, errc::INVALID_INPUT, "card_numbers contains an empty value"},
      {{"ACTIV00001", " activ00001 ", ""}, errc::INVALID_INPUT, "card_numbers must be unique"},
      {{"ACTIV00001", "NOPEE00001", "USEDD00001"}, errc::GIFT_CARD_NOT_FOUND, "gift card does not exist"},
      {{"ACTIV00001", "USEDD00001", "NOPEE00001"}, errc::GIFT_CARD_USED, "GIFT_CARD_USED"},
      {{"CANCL00001"}, errc::GIFT_CARD_CANCELLED, "GIFT_CARD_CANCELLED"},
      {{"ACTIV00002", "OLDDD00001"}, errc::GIFT_CARD_EXPIRED, "GIFT_CARD_EXPIRED"},
  };
  for (const auto& c : cases) {
    auto r = run_gift_cards_cancel(ctx, GiftCardsCancelBody{c.numbers});
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards WHERE status = 'cancelled'"), "1");
  EXPECT_EQ(db.status_of("ACTIV00001"), "active");
}

TEST(GiftCardsCancel, CancelsAllAndAnswersInRequestOrder) {
  GiftCardsDb db;
  db.card("AAAAA00001", 100);
  db.card("BBBBB00001", 200, "active", "2025-03-10");
  auto ctx = db.ctx();
  auto r = run_gift_cards_cancel(ctx, GiftCardsCancelBody{{" bbbbb00001", "AAAAA00001"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].card_number, "BBBBB00001");
  EXPECT_EQ(r->items[1].card_number, "AAAAA00001");
  for (const auto& card : r->items) EXPECT_EQ(card.status, GiftCardStatusFilter::Cancelled);
  EXPECT_EQ(r->items[0].expires_at, std::optional<std::string>("2025-03-10"));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM gift_cards WHERE status = 'cancelled' AND used_at IS NULL"), "2");
}

TEST(GiftCardsValidate, AnswersTheCardOrWhyItCannotBeUsed) {
  GiftCardsDb db;
  db.card("ACTIV00001", 1000);
  db.card("TODAY00001", 100, "active", "2025-03-10");
  db.card("YESTE00001", 100, "active", "2025-03-09");
  db.card("USEDD00001", 100, "used");
  db.card("CANCL00001", 100, "cancelled");
  auto ctx = db.ctx();
  const std::pair<const char*, const char*> cases[] = {
      {"  activ00001 ", ""},
      {"TODAY00001", ""},
      {"YESTE00001", "GIFT_CARD_EXPIRED"},
      {"USEDD00001", "GIFT_CARD_USED"},
      {"CANCL00001", "GIFT_CARD_CANCELLED"},
      {"NOPEE00001", "GIFT_CARD_NOT_FOUND"},
      {"ACTIV0000", "GIFT_CARD_NOT_FOUND"},
      {"   ", "GIFT_CARD_NOT_FOUND"},
  };
  for (const auto& [number, code] : cases) {
    auto r = run_gift_card_validate(ctx, GiftCardValidateBody{number});
    ASSERT_TRUE(r.ok()) << number;
    const std::string wire = json::write_sorted(json::encode(*r));
    if (*code) {
      EXPECT_EQ(wire, std::string(R"({"code":")") + code + R"(","valid":false})") << number;
    } else {
      EXPECT_TRUE(r->valid) << number;
      ASSERT_TRUE(r->card.value.has_value());
      EXPECT_EQ(r->card.value->status, GiftCardStatusFilter::Active);
      EXPECT_EQ(wire.find("\"code\""), std::string::npos);
    }
  }
  // The next store-local day the card of today has expired.
  db.now = testing::utc("2025-03-10 23:30:00");
  auto tomorrow = db.ctx();
  auto r = run_gift_card_validate(tomorrow, GiftCardValidateBody{"TODAY00001"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->code.value, std::optional<std::string>("GIFT_CARD_EXPIRED"));
}

}  // namespace
}  // namespace velmora::gift_cards
