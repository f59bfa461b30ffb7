/*
 * Checks when an invoice series counts as taken, which letter a new store gets, and which sequence
 * was last issued under a number prefix. A series can be held in two ways: by a store's
 * invoice_series setting or by a number already issued in it. The fixture writes both kinds of row
 * into its own db, and the functions read them back through db.crud, so the rows present at the
 * moment of a call decide its answer.
 */
#include "orders/model/invoice_series.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct InvoiceSeries : ::testing::Test {
  testing::OrdersDb db;

  // Writes the setting under tax ID B1. A second call for the same location stands for a store
  // that changed its series, as Centro does when it moves from A to C.
  void set_series(const std::string& location, const std::string& series) {
    db.exec(fmt::format("INSERT OR REPLACE INTO store_settings (tax_id, store_type, location_name, key, value) "
                        "VALUES ('B1', 'laundry', '{}', 'invoice_series', '{}')",
                        location, series));
  }
  // A store named in left_out does not count as a holder; nullopt counts every store of the
  // tenant. A failed lookup marks the test as failed and reads as false, so no value is taken from
  // an error.
  bool in_use(std::optional<std::string_view> left_out, std::string_view series) {
    auto used = invoice_series_in_use(*db.crud, left_out, series);
    // The streamed text is evaluated only when the check fails, so error() is not read from a good
    // result.
    EXPECT_TRUE(used.ok()) << app_error_display(used.error());
    return used.ok() && *used;
  }
};

TEST_F(InvoiceSeries, SettingsAndIssuedNumbersHoldASeries) {
  set_series("Centro", "A");
  db.add({.order_id = 1, .number = "C-F2-0000001"});     // Centro issued in C
  db.add({.order_id = 2, .number = "AB-F2-0000001"});    // another series that begins with A
  db.add({.order_id = 3, .number = "D-F2-00000001"});    // one digit too many
  db.add({.order_id = 1, .number = "E-F2-0000001"}, "B2");  // another tenant
  // A and C are held by Centro alone, so leaving Centro out frees them, while leaving Norte out
  // keeps A in use. The last row shows that case matters: C is held, c is not.
  struct Case {
    std::optional<std::string_view> left_out;
    std::string_view series;
    bool used;
  } cases[] = {
      {std::nullopt, "A", true},  {"Centro", "A", false}, {"Norte", "A", true},
      {std::nullopt, "C", true},  {"Centro", "C", false}, {std::nullopt, "AB", true},
      {std::nullopt, "D", false}, {std::nullopt, "E", false}, {std::nullopt, "c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.series) + " without " + std::string(c.left_out.value_or("-")));
    EXPECT_EQ(in_use(c.left_out, c.series), c.used);
  }
}

TEST_F(InvoiceSeries, NewStoreSkipsLettersInUse) {
  EXPECT_EQ(*pick_free_invoice_series(*db.crud), "A");
  set_series("Centro", "A");
  EXPECT_EQ(*pick_free_invoice_series(*db.crud), "B");
  // Centro moved to C, but numbers of series A and B remain issued there.
  set_series("Centro", "C");
  // The type code plays no part in holding a series: F2 holds A just as R5 holds B. With C taken
  // by Centro's setting, D is the first letter left.
  db.add({.order_id = 1, .number = "A-F2-0000001"});
  db.add({.order_id = 2, .number = "B-R5-0000001"});
  EXPECT_EQ(*pick_free_invoice_series(*db.crud), "D");
}

TEST_F(InvoiceSeries, EveryLetterTakenIsAConflict) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    // The letter doubles as order and group id, which keeps the 26 rows distinct: 'A' gives id 65
    // and number A-F2-0000001.
    db.add({.order_id = c, .group = c, .number = fmt::format("{}-F2-0000001", c)});
  }
  auto picked = pick_free_invoice_series(*db.crud);
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(picked.error().code.code, "FISCAL_INVOICE_SERIES_IN_USE");
  EXPECT_EQ(picked.error().code.status, 409);
  EXPECT_EQ(picked.error().message, "every letter is the invoice series of a store of the tax ID");
}

TEST_F(InvoiceSeries, ChangeToASeriesOfAnotherStoreIsAConflict) {
  set_series("Centro", "A");
  set_series("Norte", "B");
  EXPECT_TRUE(ensure_invoice_series_free(*db.crud, "Centro", "A").ok());  // its own
  // No number was issued in B, so Norte's setting alone is enough for the refusal.
  auto refused = ensure_invoice_series_free(*db.crud, "Centro", "B");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "FISCAL_INVOICE_SERIES_IN_USE");
  EXPECT_EQ(refused.error().code.status, 409);
  EXPECT_EQ(refused.error().message, "another store of the tax ID uses this invoice series");
}

TEST_F(InvoiceSeries, LastSequenceUnderAPrefix) {
  db.add({.order_id = 1, .number = "A-F1-0000007"});
  db.add({.order_id = 2, .number = "A-F1-0000012"});
  db.add({.order_id = 3, .number = "A-F1-00000099"});  // 8 digits
  db.add({.order_id = 4, .number = "A-F10-0000050"});  // another code
  db.add({.order_id = 5, .number = "A-F2-0000040"});
  db.add({.order_id = 1, .number = "A-F1-0000030", .location = "Norte"});
  // Of Centro's rows only 7 and 12 match: 99 has eight digits, 50 belongs to A-F10 and 30 to
  // Norte. The larger one is the answer.
  EXPECT_EQ(*last_invoice_sequence(*db.crud, "Centro", "A-F1"), 12);
  EXPECT_EQ(*last_invoice_sequence(*db.crud, "Centro", "A-F2"), 40);
  EXPECT_EQ(*last_invoice_sequence(*db.crud, "Norte", "A-F1"), 30);
  // A prefix with no issued number answers 0, not an error.
  EXPECT_EQ(*last_invoice_sequence(*db.crud, "Centro", "B-F1"), 0);
}

}  // namespace
}  // namespace velmora::orders
