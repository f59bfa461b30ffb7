/*
 * Runs whole sales against a seeded test database and checks both the response and the stored
 * rows. The fixture's sell prices a request and writes it, and the tests then read columns back as
 * text, with money in cents. Order ids count up from 1 in each test's own database, which is why
 * queries can name order 1 or 2 directly. One test calls the card number collector alone, without
 * a database.
 */
#include "orders/ledger/sale_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/error_catalogue.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

const std::vector<std::string> kRates{"21.00"};

CheckoutItemInput goods(std::string price, std::string quantity = "1") {
  CheckoutItemInput in;
  in.item_id = 1;
  *in.name = "Camisa";
  in.price = std::move(price);
  in.quantity = std::move(quantity);
  return in;
}

// Builds a line that takes money off: the price is passed negative and the quantity is one. The
// card number matters only for the gift card kind.
CheckoutItemInput deduction(AdjustmentKind kind, std::string price, std::string name = "Descuento",
                            std::optional<std::string> card = std::nullopt) {
  CheckoutItemInput in;
  *in.name = std::move(name);
  in.price = std::move(price);
  in.quantity = "1";
  in.adjustment_kind = kind;
  in.gift_card_number = std::move(card);
  return in;
}

PaymentInput pay(PaymentMethod method, std::string amount) { return PaymentInput{method, std::move(amount), {}}; }

struct SaleWriter : ::testing::Test {
  testing::OrdersDb db;

  void SetUp() override {
    ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
    ASSERT_TRUE(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A").ok());
    // Balance is in cents, so client 7 holds 5.00; the account test spends exactly that.
    db.exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, phone, balance) VALUES "
            "('B1', 'laundry', 7, 'Ana', '600111222', 500);");
    cash_management(false);
  }
  // Replaces the saved list as a whole, so a call with false also removes a key added earlier.
  void cash_management(bool on) {
    std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                  "printing"};
    if (on) keys.push_back("cash_management");
    auto saved = save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey,
                                     preferences::capability_keys_json(keys));
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // A pricing failure is turned into INVALID_INPUT, so a test sees one kind of result whether the
  // pricing or the writer refused. No rollback happens here: rows written before a refusal would
  // remain.
  Result<GeneratedOrderResponse> sell(SaleDocumentRequest request, DeductionTexts texts = {}) {
    auto totals = compute_request_totals(request.items, kRates, texts);
    if (!totals) return new_app_error(errc::INVALID_INPUT, totals.error());
    return write_sale_document(*db.crud, 1, request, *totals, testing::no_open_shift_hooks());
  }
  std::string count(const std::string& table) { return db.one("SELECT COUNT(*) FROM " + table); }
};

TEST_F(SaleWriter, FirstSaleOpensItsGroup) {
  auto sale = sell({.items = {goods("12.50")}});
  ASSERT_TRUE(sale.ok()) << sale.error();
  EXPECT_EQ(sale->order_id, 1);
  EXPECT_EQ(sale->invoice_number, "A-F2-0000001");
  // The visible number is the invoice number without its leading series part, "A-".
  EXPECT_EQ(sale->visible_order_number, "F2-0000001");
  EXPECT_EQ(sale->amount_due, "12.50");
  EXPECT_EQ(sale->remainder_gift_card_number, std::nullopt);
  // IFNULL is needed because joining a NULL with || would make the whole text NULL.
  EXPECT_EQ(db.one("SELECT order_group_id || ' ' || invoice_type || ' ' || order_status || ' ' || tax_type || ' ' || "
                   "IFNULL(client_id, 'none') FROM orders"),
            "1 simplified completed iva none");
  EXPECT_EQ(count("order_payments"), "0");
  EXPECT_EQ(db.one("SELECT name || ' ' || line_total_amount || ' ' || unit FROM order_items"), "Camisa 1250 piece");
  // Prices include tax: 1250 / 1.21 is 1033.06, rounded to 1033, and the remaining 217 is the tax.
  EXPECT_EQ(db.one("SELECT tax_rate || ' ' || taxable_base || ' ' || tax_amount FROM order_tax_breakdown"),
            "21 1033 217");
  auto second = sell({.items = {goods("3.00")}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->invoice_number, "A-F2-0000002");
  // A later sale does not join the first one's group; it opens group 2 under its own id.
  EXPECT_EQ(db.one("SELECT order_group_id FROM orders WHERE order_id = 2"), "2");
}

// Covers cash with change, a split part payment, an exact card payment and no payment. In the
// split case 5.00 and 3.00 leave 4.50 of 12.50 due.
TEST_F(SaleWriter, PaymentsChangeAndAmountDue) {
  struct Case {
    std::vector<PaymentInput> payments;
    Cents received, change, due;
  } cases[] = {
      {{pay(PaymentMethod::Cash, "20.00")}, "20.00", "7.50", "0.00"},
      {{pay(PaymentMethod::Card, "5.00"), pay(PaymentMethod::Cash, "3.00")}, "8.00", "0.00", "4.50"},
      {{pay(PaymentMethod::Card, "12.50")}, "12.50", "0.00", "0.00"},
      {{}, "0.00", "0.00", "12.50"},
  };
  for (const auto& c : cases) {
    auto sale = sell({.items = {goods("12.50")}, .payments = c.payments});
    ASSERT_TRUE(sale.ok()) << sale.error();
    EXPECT_EQ(sale->received_amount, c.received);
    EXPECT_EQ(sale->change_amount, c.change);
    EXPECT_EQ(sale->amount_due, c.due);
    EXPECT_EQ(db.one(fmt::format("SELECT COUNT(*) FROM order_payments WHERE order_id = {}", sale->order_id)),
              std::to_string(c.payments.size()));
  }
  // The split case is the second sale, hence order 2. Sequence numbers follow the order of the
  // request, card first and then cash.
  EXPECT_EQ(db.one("SELECT group_concat(payment_sequence || ':' || amount, ',') FROM order_payments WHERE order_id = 2"),
            "1:500,2:300");
  // One cent too much on a card is refused, while the 20.00 in cash above was accepted, because
  // only cash gives change.
  auto over = sell({.items = {goods("12.50")}, .payments = {pay(PaymentMethod::Card, "12.51")}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "card payments must not exceed total_amount");
}

// The hooks report no open shift. With cash management on, a sale without payments still goes
// through, and the same sale paid in cash is refused.
TEST_F(SaleWriter, TheCashGateStopsOnlySalesWithPayments) {
  cash_management(true);
  auto unpaid = sell({.items = {goods("12.50")}});
  ASSERT_TRUE(unpaid.ok()) << unpaid.error();
  auto paid = sell({.items = {goods("12.50")}, .payments = {pay(PaymentMethod::Cash, "12.50")}});
  ASSERT_FALSE(paid.ok());
  EXPECT_EQ(paid.error().code, errc::CASH_SESSION_NOT_OPEN) << paid.error();
}

TEST_F(SaleWriter, ClientAccount) {
  auto spent = sell({.client_id = 7, .items = {goods("12.50")}},
                    DeductionTexts{{}, {}, {}, "5.00"});
  ASSERT_TRUE(spent.ok()) << spent.error();
  EXPECT_EQ(db.one("SELECT balance || ' ' || total_orders || ' ' || visit_count FROM clients WHERE client_id = 7"),
            "0 1 1");
  EXPECT_EQ(db.one("SELECT client_name || ' ' || client_phone FROM orders"), "Ana 600111222");

  // These cases depend on the sale above having emptied the balance, which is why a single cent is
  // already too much for client 7.
  struct Case {
    std::optional<std::int64_t> client;
    std::string used, message;
  } cases[] = {
      {7, "0.01", "client balance is insufficient"},
      {std::nullopt, "1.00", "client_id is required when using client amount"},
      {99, "0.00", "client does not exist"},
  };
  for (const auto& c : cases) {
    auto refused = sell({.client_id = c.client, .items = {goods("12.50")}}, DeductionTexts{{}, {}, {}, c.used});
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.error().code, errc::INVALID_INPUT);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // Still one order: since sell does not roll back, this shows that each refusal came before an
  // order row was inserted.
  EXPECT_EQ(count("orders"), "1");
}

TEST_F(SaleWriter, GiftCardsAndTheRemainderCard) {
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount) VALUES ('B1', 'laundry', 'ABCDE12345', 2000)");
  // The number is typed in lower case with blanks around it and must still find the stored card.
  // The 20.00 card against 15.00 of goods leaves 5.00 for the new card.
  auto sale = sell({.items = {goods("15.00"), deduction(AdjustmentKind::GiftCard, "-20.00", "Tarjeta", " abcde12345 ")}});
  ASSERT_TRUE(sale.ok()) << sale.error();
  ASSERT_TRUE(sale->remainder_gift_card_number);
  EXPECT_THAT(*sale->remainder_gift_card_number, ::testing::MatchesRegex("[A-Z]{5}[0-9]{5}"));
  EXPECT_EQ(db.one(fmt::format("SELECT amount || ' ' || status || ' ' || source_order_id FROM gift_cards WHERE "
                               "card_number = '{}'",
                               *sale->remainder_gift_card_number)),
            "500 active 1");
  // The old card is marked used as a whole; its unspent part lives on only in the new card.
  EXPECT_EQ(db.one("SELECT status || ' ' || used_order_id FROM gift_cards WHERE card_number = 'ABCDE12345'"), "used 1");

  // Spending the same card a second time must fail, because the first sale already used it.
  auto again = sell({.items = {goods("15.00"), deduction(AdjustmentKind::GiftCard, "-20.00", "Tarjeta", "ABCDE12345")}});
  ASSERT_FALSE(again.ok());
  auto blank = sell({.items = {goods("15.00"), deduction(AdjustmentKind::GiftCard, "-1.00", "Tarjeta", " ")}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message, "gift_card_number is required when using gift card");
}

// The third card line repeats the first in another spelling, so two numbers remain, in order of
// first appearance. The goods line between them is skipped.
TEST(SaleGiftCardNumbers, EachCardOnceAtItsFirstLine) {
  auto numbers = collect_gift_card_numbers({deduction(AdjustmentKind::GiftCard, "-1.00", "T", " abcde12345 "),
                                            goods("1.00"),
                                            deduction(AdjustmentKind::GiftCard, "-1.00", "T", "FGHIJ67890"),
                                            deduction(AdjustmentKind::GiftCard, "-1.00", "T", "ABCDE12345")});
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(*numbers, (std::vector<std::string>{"ABCDE12345", "FGHIJ67890"}));
  auto missing = collect_gift_card_numbers({deduction(AdjustmentKind::GiftCard, "-1.00", "T")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "gift_card_number is required when using gift card");
}

TEST_F(SaleWriter, FixedDiscountLabel) {
  auto labelled = sell({.items = {goods("15.00"), deduction(AdjustmentKind::FixedDiscount, "-2.00", "Promo")}});
  ASSERT_TRUE(labelled.ok()) << labelled.error();
  EXPECT_EQ(db.one("SELECT fixed_discount_label FROM orders WHERE order_id = 1"), "Promo");
  // Priced by hand instead of through sell, so that the discount can be set to zero while its line
  // stays in the request. That reaches the case where a named discount line exists but no label
  // may be stored.
  SaleDocumentRequest request{.items = {goods("15.00"), deduction(AdjustmentKind::FixedDiscount, "-2.00", "Promo")}};
  auto totals = compute_request_totals(request.items, kRates, {});
  ASSERT_TRUE(totals.ok());
  totals->fixed_discount_amount = "0.00";
  auto zero = write_sale_document(*db.crud, 1, request, *totals, testing::no_open_shift_hooks());
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(db.one("SELECT IFNULL(fixed_discount_label, 'none') FROM orders WHERE order_id = 2"), "none");
}

TEST_F(SaleWriter, RefusalsWriteNothingAndLeaveNoGap) {
  // The savepoint stands in for the caller's transaction. Rolling back to it undoes the long
  // series setting together with anything the refused sale wrote.
  db.exec("SAVEPOINT sale;");
  // Fifty characters of series alone push the invoice number past its allowed length.
  db.exec("UPDATE store_settings SET value = '" + std::string(50, 'S') + "' WHERE key = 'invoice_series'");
  auto too_long = sell({.items = {goods("1.00")}});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().code, errc::INVOICE_NUMBER_TOO_LONG);
  db.exec("ROLLBACK TO sale;");
  auto next = sell({.items = {goods("1.00")}});
  ASSERT_TRUE(next.ok()) << next.error();
  // The refused attempt used up no number, so the next sale is still order 1.
  EXPECT_EQ(next->order_id, 1);

  db.exec("UPDATE global_settings SET value = 'verifactu' WHERE key = 'fiscal_provider';"
          "INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
          "('B1', 'laundry', 'fiscal_environment', 'test');");
  // Under a fiscal method the sale needs its issuer: without a certificate it is refused.
  db.exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
          "('B1', 'laundry', 'fiscal_certificate_file_path', '');");
  auto fiscal = sell({.items = {goods("1.00")}});
  ASSERT_FALSE(fiscal.ok());
  EXPECT_EQ(fiscal.error().code, errc::AEAT_CERTIFICATE_UNAVAILABLE);
}

}  // namespace
}  // namespace velmora::orders
