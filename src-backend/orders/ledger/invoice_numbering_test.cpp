/*
 * Checks the class codes as a plain table and the issued numbers against a test database. The
 * fixture gives the stores Centro and Norte the same series A, and its issue helper asks for a
 * Centro number. Issuing stores no document, so a test adds by hand those that later numbers must
 * take into account. The order counter does move on with a successful call, which is why order ids
 * grow even where the invoice sequence stays at 1.
 */
#include "orders/ledger/invoice_numbering.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct InvoiceNumbering : ::testing::Test {
  testing::OrdersDb db;

  void SetUp() override {
    set_series("Centro", "A");
    set_series("Norte", "A");
  }
  // Replacing an existing row lets a test change the series of a store that SetUp has already
  // given one.
  void set_series(const std::string& location, const std::string& series) {
    db.exec(fmt::format("INSERT OR REPLACE INTO store_settings (tax_id, store_type, location_name, key, value) "
                        "VALUES ('B1', 'laundry', '{}', 'invoice_series', '{}')",
                        location, series));
  }
  Result<IssuedInvoiceNumber> issue(InvoiceType type = InvoiceType::Simplified,
                                    std::optional<std::int64_t> source = std::nullopt, bool conversion = false) {
    return issue_invoice_number(*db.crud, "Centro", type, source, conversion, system_utc_clock());
  }
  std::string current_order_id() {
    return db.one("SELECT current_order_id FROM order_sequence WHERE tax_id = 'B1' AND location_name = 'Centro'");
  }
};

TEST(InvoiceClassCode, FollowsTypeSourceAndConversion) {
  struct Case {
    InvoiceType type;
    bool source, conversion;
    std::string_view code;
  } cases[] = {
      {InvoiceType::Simplified, false, false, "F2"}, {InvoiceType::Simplified, true, true, "F2"},
      {InvoiceType::Full, false, false, "F1"},       {InvoiceType::Full, false, true, "F3"},
      {InvoiceType::Full, true, false, "R4"},        {InvoiceType::Full, true, true, "R4"},
      {InvoiceType::Refund, true, false, "R1"},      {InvoiceType::Adjustment, true, false, "R1"},
      {InvoiceType::Refund, false, false, "R5"},     {InvoiceType::Adjustment, false, true, "R5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoice_class_code(c.type, c.source, c.conversion), c.code)
        << enum_text(c.type) << " " << c.source << " " << c.conversion;
  }
}

TEST_F(InvoiceNumbering, FirstDocumentsOfAFreshStoreCountFromOne) {
  EXPECT_EQ(current_order_id(), "<none>");
  auto first = issue();
  ASSERT_TRUE(first.ok()) << app_error_display(first.error());
  EXPECT_EQ(*first, (IssuedInvoiceNumber{1, "A-F2-0000001"}));
  EXPECT_EQ(current_order_id(), "1");
  // Without this row the second call would still get order_id 2 but repeat A-F2-0000001, since the
  // sequence is taken from stored documents.
  db.add({.order_id = 1, .number = "A-F2-0000001"});
  auto second = issue();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (IssuedInvoiceNumber{2, "A-F2-0000002"}));
  EXPECT_EQ(current_order_id(), "2");
}

// Only the first row counts: 41 in Norte makes 42 in Centro. The order_id is still 1, because
// Centro has its own counter and no row for it yet.
TEST_F(InvoiceNumbering, TheSequenceRunsOverEveryStoreOfTheTenant) {
  db.add({.order_id = 1, .number = "A-F2-0000041", .location = "Norte"});
  db.add({.order_id = 2, .number = "A-F2-00000090", .location = "Norte"});  // wrong length: ignored
  db.add({.order_id = 3, .number = "A-F1-0000500", .location = "Norte"});   // another class
  db.add({.order_id = 1, .number = "A-F2-0000700"}, "B2");                  // another tenant
  auto issued = issue();
  ASSERT_TRUE(issued.ok()) << app_error_display(issued.error());
  EXPECT_EQ(*issued, (IssuedInvoiceNumber{1, "A-F2-0000042"}));
}

TEST_F(InvoiceNumbering, TheLastSequenceAndTheLengthLimit) {
  // 9999998 leaves exactly one number to give, so the limit itself must still be issued.
  db.add({.order_id = 1, .number = "A-F2-9999998", .location = "Norte"});
  auto last = issue();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->invoice_number, "A-F2-9999999");
  // The last number is stored under Norte, yet it stops Centro too, as both share the prefix A-F2.
  db.add({.order_id = 2, .number = "A-F2-9999999", .location = "Norte"});
  auto exhausted = issue();
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().code.code, errc::INVOICE_SERIES_EXHAUSTED.code);

  // The 11 characters after the series bring 49 to exactly 60, which fits, and 50 to 61, which
  // does not.
  struct Case {
    std::string series;
    bool fits;
  } cases[] = {
      {std::string(49, 'S'), true},
      {std::string(50, 'S'), false},
      {[] { std::string s; for (int i = 0; i < 49; ++i) s += "系"; return s; }(), true},  // characters, not bytes
      {[] { std::string s; for (int i = 0; i < 50; ++i) s += "系"; return s; }(), false},
  };
  for (const auto& c : cases) {
    // No stored document has this new series, so its sequence starts again at 1 although series A
    // is used up.
    set_series("Centro", c.series);
    auto issued = issue();
    if (c.fits) {
      ASSERT_TRUE(issued.ok()) << c.series;
      EXPECT_EQ(issued->invoice_number, c.series + "-F2-0000001");
    } else {
      ASSERT_FALSE(issued.ok()) << c.series;
      EXPECT_EQ(issued.error().code.code, errc::INVOICE_NUMBER_TOO_LONG.code);
      // The message is a different text from the English one passed to new_app_error, so it is
      // checked on its own.
      EXPECT_EQ(issued.error().message, "发票编号过长，请在店铺设置中缩短门店系列后重试");
    }
  }
}

TEST_F(InvoiceNumbering, RefundsFindTheConvertedInvoice) {
  db.add({.order_id = 1, .number = "A-F2-0000001"});
  db.exec("INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id) "
          "VALUES ('B1', 'laundry', 'Centro', 1)");
  // Only a simplified document exists at this point, so no full invoice is found and the refund is
  // R5. The counter seeded with 1 gives it order_id 2.
  auto refund = issue(InvoiceType::Refund, 1);
  ASSERT_TRUE(refund.ok()) << app_error_display(refund.error());
  EXPECT_EQ(*refund, (IssuedInvoiceNumber{2, "A-R5-0000001"}));
  auto conversion = issue(InvoiceType::Full, 1, true);
  ASSERT_TRUE(conversion.ok());
  EXPECT_EQ(conversion->invoice_number, "A-F3-0000001");
  // Stores the conversion just issued, under its order_id 3 and in group 1. From here on a refund
  // of document 1 finds a full invoice and becomes R1.
  db.add({.order_id = 3, .group = 1, .type = "full", .number = "A-F3-0000001", .related = "1"});
  auto after = issue(InvoiceType::Refund, 1);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, (IssuedInvoiceNumber{4, "A-R1-0000001"}));
  // The conversion flag is set on purpose: source 3 is itself a full invoice, so the class is R4
  // all the same.
  auto correction = issue(InvoiceType::Full, 3, true);
  ASSERT_TRUE(correction.ok());
  EXPECT_EQ(correction->invoice_number, "A-R4-0000001");

  // A source that does not exist is an error and does not fall back to R5.
  auto missing = issue(InvoiceType::Refund, 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, errc::DB_RUNTIME_UNAVAILABLE.code);
}

TEST_F(InvoiceNumbering, FailuresBeforeAnyNumber) {
  // The counter starts at the largest 64-bit value, so adding 1 must fail instead of wrapping to a
  // negative id.
  db.exec("INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id) "
          "VALUES ('B1', 'laundry', 'Centro', 9223372036854775807)");
  auto overflow = issue();
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().code.code, errc::DB_RUNTIME_UNAVAILABLE.code);
  EXPECT_NE(app_error_display(overflow.error()).find("order sequence exceeds the integer range"), std::string::npos);

  db.exec("DELETE FROM store_settings WHERE location_name = 'Centro'");
  // The counter is read before the series, so it has to leave its limit or the overflow would hide
  // the missing setting.
  db.exec("UPDATE order_sequence SET current_order_id = 0");
  auto unset = issue();
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().code.code, errc::RUNTIME_STATE_INVALID.code);
}

}  // namespace
}  // namespace velmora::orders
