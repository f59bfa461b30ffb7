// Card-number forms, the amount and expiry of new cards, reported statuses
// and the assembly of card records with their documents.

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "gift_cards/gift_cards_test_support.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;

// Runs one table of inputs through the validator and compares either the exact message or the
// parsed result. The exact message matters, because the kinds of failure share one error code.
TEST(GiftCardRules, CreateInputIsCanonicalPositiveAmountAndRealDate) {
  // An accepted case has an empty message, and cents and stored are compared just for those;
  // refused cases leave them at 0 and none.
  struct Case {
    const char* amount;
    std::optional<std::string> expires_at;
    const char* message;  // "" accepted
    std::int64_t cents;
    std::optional<std::string> stored;
  };
  // The rows go from accepted input through non-canonical, unreadable and non-positive amounts to
  // bad dates. "-0.00" is stopped as non-canonical before its value is looked at, while "-1.00" is
  // canonical and reaches the check against zero. The date cases use a valid amount, so that the
  // expiry is what fails.
  const Case cases[] = {
      {" 10.00 ", std::nullopt, "", 1000, std::nullopt},
      {"12.50", std::string("  "), "", 1250, std::nullopt},
      {"0.01", std::string(" 2025-03-05 "), "", 1, std::string("2025-03-05")},
      {"1.00", std::string("2024-02-29"), "", 100, std::string("2024-02-29")},
      {"12.5", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"012.50", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"+12.50", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"12.505", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"10", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"10.0", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"-0.00", std::nullopt, "amount must be a canonical decimal string", 0, std::nullopt},
      {"1e3", std::nullopt, "amount must be a finite number", 0, std::nullopt},
      {"12,50", std::nullopt, "amount must be a finite number", 0, std::nullopt},
      {"", std::nullopt, "amount must be a finite number", 0, std::nullopt},
      {"-1.00", std::nullopt, "amount must be greater than zero", 0, std::nullopt},
      {"0.00", std::nullopt, "amount must be greater than zero", 0, std::nullopt},
      {"1.00", std::string("2025-02-30"), "expires_at must use YYYY-MM-DD", 0, std::nullopt},
      {"1.00", std::string("2025-3-5"), "expires_at must use YYYY-MM-DD", 0, std::nullopt},
      {"1.00", std::string("+2025-03-05"), "expires_at must use YYYY-MM-DD", 0, std::nullopt},
      {"1.00", std::string("2025-03-05T00:00"), "expires_at must use YYYY-MM-DD", 0, std::nullopt},
      {"1.00", std::string("2025-13-01"), "expires_at must use YYYY-MM-DD", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_gift_card_create_input(c.amount, c.expires_at);
    // Tests the first character of the message, which is the terminator when the case is to be
    // accepted.
    if (*c.message) {
      ASSERT_FALSE(r.ok()) << c.amount;
      EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
      EXPECT_EQ(r.error().message, c.message) << c.amount << " " << c.expires_at.value_or("-");
    } else {
      ASSERT_TRUE(r.ok()) << c.amount << ": " << r.error().message;
      EXPECT_EQ(r->amount_cents, c.cents);
      EXPECT_EQ(r->expires_at, c.stored);
    }
  }
}

// Covers absent, blank and ordinary input, and a letter that grows when upper-cased.
TEST(GiftCardRules, NumbersComeInNormalForm) {
  EXPECT_EQ(normalize_optional_gift_card_number(std::nullopt), std::nullopt);
  // The no-break space is outside ASCII, so this fails if trimming handles just ASCII blanks.
  EXPECT_EQ(normalize_optional_gift_card_number(std::string(" \t\u00a0")), std::nullopt);
  EXPECT_EQ(normalize_optional_gift_card_number(std::string("  ab-12 ")), std::optional<std::string>("AB-12"));
  // The sharp s becomes two letters, which a character-by-character upper-casing could not give.
  EXPECT_EQ(normalize_gift_card_number("stra\u00dfe"), "STRASSE");
}

// Checks the shape of each number and, loosely, that the draws vary.
TEST(GiftCardRules, GeneratedNumbersAreFiveLettersThenFiveDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto number = generate_gift_card_number();
    ASSERT_TRUE(number.ok());
    ASSERT_EQ(number->size(), 10u);
    for (int j = 0; j < 10; ++j) {
      char c = (*number)[j];
      EXPECT_TRUE(j < 5 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9')) << *number;
    }
    seen.insert(*number);
  }
  // With 26^5 * 10^5, about 1.2 * 10^12, possible numbers, a repeat among 200 is very unlikely.
  // The bound leaves room for chance and still catches a generator that is stuck or draws from a
  // small range.
  EXPECT_GT(seen.size(), 190u);
}

// Compares two routes to the status, the assembled record and the search filters, on the same
// rows, so that a change to one which the other does not follow shows up here.
TEST(GiftCardRules, ReportedStatusFollowsStoredStatusAndStoreLocalDate) {
  GiftCardsDb db;
  // The dates sit around the fixture's today, 2025-03-10: no expiry, expiry today (still active)
  // and expiry yesterday (expired). The last three show that a stored "expired" outlasts a future
  // date and that "used" and "cancelled" outrank a past one.
  db.card("AAAAA00001", 100, "active");
  db.card("AAAAA00002", 100, "active", "2025-03-10");
  db.card("AAAAA00003", 100, "active", "2025-03-09");
  db.card("AAAAA00004", 100, "expired", "2099-01-01");
  db.card("AAAAA00005", 100, "used", "2020-01-01");
  db.card("AAAAA00006", 100, "cancelled", "2020-01-01");
  const std::pair<const char*, GiftCardStatusFilter> expected[] = {
      {"AAAAA00001", GiftCardStatusFilter::Active},  {"AAAAA00002", GiftCardStatusFilter::Active},
      {"AAAAA00003", GiftCardStatusFilter::Expired}, {"AAAAA00004", GiftCardStatusFilter::Expired},
      {"AAAAA00005", GiftCardStatusFilter::Used},    {"AAAAA00006", GiftCardStatusFilter::Cancelled}};
  auto ctx = db.ctx();
  auto today = format_store_local_today(ctx.crud, ctx.clock);
  ASSERT_TRUE(today.ok());
  // The expected dates above depend on this day, so it is checked before they are used.
  EXPECT_EQ(*today, "2025-03-10");
  for (const auto& [number, status] : expected) {
    auto record = get_gift_card_payload(db.crud, *today, number);
    ASSERT_TRUE(record.ok() && record->has_value()) << number;
    EXPECT_EQ((*record)->status, status) << number;
    // Exactly one status filter matches each row.
    int matched = 0;
    for (auto s : {GiftCardStatusFilter::Active, GiftCardStatusFilter::Used, GiftCardStatusFilter::Expired,
                   GiftCardStatusFilter::Cancelled}) {
      crud::RowQuery q;
      // Narrowed to one card, so an empty result means that this status does not claim it.
      q.filter = crud::filter::all({gift_card_status_filter(s, *today),
                                    crud::filter::eq(rows::gift_cards_col::card_number, boost::json::value(number))});
      auto rows = rows::query_gift_cards_rows(db.crud, q);
      ASSERT_TRUE(rows.ok());
      if (!rows->empty()) {
        ++matched;
        EXPECT_EQ(s, status) << number;
      }
    }
    // Zero would mean a card that no status search finds, and two a card listed under two
    // statuses.
    EXPECT_EQ(matched, 1) << number;
  }
  // Expiry is never written back.
  EXPECT_EQ(db.status_of("AAAAA00003"), "active");

  // 23:30 UTC on the expiry date is already the next day in Madrid.
  db.now = testing::utc("2025-03-10 23:30:00");
  // Madrid is one hour ahead of UTC on this date, so 23:30 becomes 00:30 on the 11th. The context
  // is taken again after the fixture's time is changed.
  auto later = db.ctx();
  EXPECT_EQ(*format_store_local_today(later.crud, later.clock), "2025-03-11");
}

// Separates two failures of the store date by their codes: a zone name that cannot be used, and no
// zone setting at all.
TEST(GiftCardRules, TodayNeedsASupportedStoreZone) {
  GiftCardsDb db;
  // The value is present but names no real zone, so reading the setting works and converting the
  // time fails.
  db.exec("UPDATE store_settings SET value = 'Mars/Base' WHERE key = 'timezone' AND location_name = 'Centro';");
  auto ctx = db.ctx();
  auto bad = format_store_local_today(ctx.crud, ctx.clock);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  // The same context is used again, so the second result also shows that the setting is read on
  // each call.
  db.exec("DELETE FROM store_settings WHERE key = 'timezone' AND location_name = 'Centro';");
  auto missing = format_store_local_today(ctx.crud, ctx.clock);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, errc::RUNTIME_STATE_INVALID);
}

// Follows one card from its row to the JSON text, then breaks its data step by step to see that
// each read fails with the matching detail.
TEST(GiftCardRecords, LinksNameTheirDocumentsAndBrokenDataFails) {
  GiftCardsDb db;
  db.order("Centro", 7, "T-F2-0000007");
  // The source is a refund at another location than the order that used the card, so mixing up the
  // two links or their locations would show.
  db.order("Norte", 8, "R5-0000003", "refund");
  db.card("SRCAA00001", 500);
  // The links are written by SQL directly, together with the used status and time that belong to
  // them.
  db.exec("UPDATE gift_cards SET source_order_location_name = 'Norte', source_order_id = 8, status = 'used', "
          "used_order_location_name = 'Centro', used_order_id = 7, used_at = '2025-03-02 10:00:00' "
          "WHERE card_number = 'SRCAA00001';");
  auto record = get_gift_card_payload(db.crud, "2025-03-10", "SRCAA00001");
  ASSERT_TRUE(record.ok() && record->has_value());
  auto payload = to_gift_card_payload(**record);
  // 500 cents in the row come out as decimal text.
  EXPECT_EQ(payload.amount, "5.00");
  EXPECT_EQ(payload.status, GiftCardStatusFilter::Used);
  EXPECT_EQ(payload.source_order, (GiftCardOrderPayload{"Norte", 8, "R5-0000003"}));
  // The leading "T-" of the stored invoice number is dropped, while the refund's number above is
  // unchanged.
  EXPECT_EQ(payload.used_order, (GiftCardOrderPayload{"Centro", 7, "F2-0000007"}));
  const std::string updated = db.one("SELECT updated_at FROM gift_cards");  // set by the trigger
  // Keys are written in sorted order, which makes the whole text comparable. It pins the outward
  // names too: the order id appears as order_group_id and its short number as order_group_number.
  // The update time is the value read back from the table, since it cannot be fixed in the test.
  EXPECT_EQ(json::write_sorted(json::encode(payload)),
            R"({"amount":"5.00","card_number":"SRCAA00001","created_at":"2025-01-01 09:00:00",)"
            R"("expires_at":null,"source_order":{"location_name":"Norte","order_group_id":8,)"
            R"("order_group_number":"R5-0000003"},"status":"used","store_type":"laundry","tax_id":"B12345678",)"
            R"("updated_at":")" + updated + R"(","used_at":"2025-03-02 10:00:00","used_order":{)"
            R"("location_name":"Centro","order_group_id":7,"order_group_number":"F2-0000007"}})");

  // Stored data that cannot be read fails the read.
  const std::pair<const char*, const char*> broken[] = {
      {"UPDATE gift_cards SET status = 'Active';", "unknown variant `Active`"},
      {"UPDATE gift_cards SET status = '';", "unknown variant ``"},
      {"UPDATE gift_cards SET status = 'active', used_order_id = NULL;", "gift card order id is missing"},
  };
  // The updates build on one another. The last one restores a readable status, so that the failure
  // comes from the link, whose location is still set while its id is gone.
  for (const auto& [sql, detail] : broken) {
    db.exec(sql);
    auto failed = get_gift_card_payload(db.crud, "2025-03-10", "SRCAA00001");
    ASSERT_FALSE(failed.ok()) << sql;
    EXPECT_EQ(failed.error().code, errc::DB_RUNTIME_UNAVAILABLE);
    // The reason is in the detail and not in the message. A part of the text is enough, as the
    // unknown-variant text goes on to list the accepted words.
    EXPECT_NE(failed.error().detail.value_or("").find(detail), std::string::npos) << failed.error().detail.value_or("");
  }

  // A link to an order that was not loaded; the source link is looked at first.
  rows::gift_cards_Row row{};
  // The row is built in memory and assembled directly with an empty order map, so a link can name
  // an order that was never loaded.
  row.card_number = "X";
  row.status = "active";
  row.source_order_location_name = "Centro";
  row.source_order_id = 1;
  // This link has a location but no id and would fail with "gift card order id is missing".
  // Getting the other message below proves that the source link was resolved first.
  row.used_order_location_name = "Centro";
  auto missing = assemble_gift_card_record(row, {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, std::optional<std::string>("gift card order is missing"));
  // Now the source link itself lacks its id, which is noticed before the map is searched.
  row.source_order_id.reset();
  auto no_source = assemble_gift_card_record(row, {}, {});
  ASSERT_FALSE(no_source.ok());
  EXPECT_EQ(no_source.error().detail, std::optional<std::string>("gift card order id is missing"));
  // No location: no link, whatever the id; listed as expired: expired.
  row.source_order_location_name.reset();
  // An id alone must not count as a link; if it did, the empty map would make assembly fail.
  row.source_order_id = 1;
  row.used_order_location_name.reset();
  // A valid status other than expired, so the result shows that the listing wins over the stored
  // word.
  row.status = "used";
  auto plain = assemble_gift_card_record(row, {"X"}, {});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, GiftCardStatusFilter::Expired);
  EXPECT_FALSE(plain->source_order.has_value());

  // An empty batch succeeds with an empty list rather than an error.
  auto none = build_gift_card_payloads(db.crud, "2025-03-10", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmora::gift_cards
