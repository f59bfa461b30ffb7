/*
 * Checks the facts that printed order documents are built from, mostly against rows written into a
 * test database. The database tests write orders, lines, taxes and payments through ReceiptsDb,
 * and where a loader takes a document they read it back with load first. Some steps then change
 * only the loaded copy, which the next loader call sees without any row changing. Other steps
 * rewrite a stored setting, which the following call reads afresh.
 */
#include "orders/receipts/receipt_facts.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "orders/receipts/invoice_page.hpp"
#include "orders/receipts/receipts_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

// googletest builds a new fixture for each TEST_F, so order ids and changed settings do not carry
// over from one test to the next.
struct ReceiptFacts : ::testing::Test {
  testing::ReceiptsDb db;

  // The order must already have been added in Centro: both layers, the Result and the optional
  // inside it, are dereferenced to return a copy of the document.
  OrderDocument load(std::int64_t order_id) {
    auto doc = load_order_document(*db.crud, "Centro", order_id);
    EXPECT_TRUE(doc.ok()) << doc.error();
    EXPECT_TRUE(doc->has_value());
    return **doc;
  }
};

TEST(ReceiptFactsText, FullInvoiceCodes) {
  for (const char* code : {"F1", "F3", "R1", "R2", "R3", "R4"}) EXPECT_TRUE(is_full_invoice_code(code)) << code;
  // F2 and R5 are the codes in the ticket and refund numbers used below (T-F2-..., T-R5-...).
  // "F10" and "R" show that the whole code has to match, not just its beginning.
  for (const char* code : {"F2", "R5", "R", "F10", ""}) EXPECT_FALSE(is_full_invoice_code(code)) << code;
}

TEST(ReceiptFactsText, TaxRowsAndSubtraction) {
  OrderDocument doc;
  doc.tax_type = "IVA";
  // Each entry is rate, base and tax. The 10.50 entry has zero base and zero tax and gets no
  // printed row. Trailing zeros of the rate are dropped, so 21.00 prints as 21%, while 4.25 keeps
  // its decimals.
  doc.tax_breakdown = {{"21.00", "10.00", "2.10"}, {"10.50", "0.00", "0.00"}, {"4.25", "1.00", "0.04"}};
  auto rows = receipt_tax_breakdown_rows(doc);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<TaxPrintRow>{{"IVA 21%", "10.00 EUR", "2.10 EUR"}, {"IVA 4.25%", "1.00 EUR", "0.04 EUR"}}));
  doc.tax_breakdown.clear();
  EXPECT_EQ(receipt_tax_breakdown_rows(doc).error(), "order tax_breakdown is required");
  // The breakdown is still empty here, so getting the tax type error shows that the type is
  // checked before the breakdown.
  doc.tax_type = "gst";
  EXPECT_EQ(receipt_tax_breakdown_rows(doc).error(), "tax_type is invalid");

  // A missing start amount counts as zero: 0 - 100 - 250 = -350.
  EXPECT_EQ(*subtract_line_amounts(std::nullopt, {100, 250}), -350);
  // The lowest 64-bit value is still a valid result when 0 is taken away; taking away 1 more is
  // reported as an error instead of wrapping round.
  EXPECT_EQ(*subtract_line_amounts(INT64_MIN, {0}), INT64_MIN);
  EXPECT_EQ(subtract_line_amounts(INT64_MIN, {1}).error(), "integer overflow");
  // No value means no markup at all, not an empty labelled block. When there is a value, both
  // label and value are HTML-escaped.
  EXPECT_EQ(invoice_html_labelled_value("Email", std::nullopt), std::nullopt);
  EXPECT_EQ(*invoice_html_labelled_value("E&", std::string("<a>")), "<div><span>E&amp;</span><strong>&lt;a&gt;</strong></div>");
}

TEST_F(ReceiptFacts, SaleMoneyByMethodAndCancellation) {
  db.add({.order_id = 1, .total = "2000"});
  db.line(1, "Camisa", 2000);
  db.tax(1, 0, 0);
  db.pay(1, 1, "cash", 5000);
  db.pay(1, 2, "card", 700);
  // This negative cash payment is not netted from the takings: cash stays 50.00 rather than 50.00
  // - 12.00 = 38.00. It shows up as paid_back_cash once the order is cancelled.
  db.pay(1, 3, "cash", -1200, "", true);
  auto summary = load_payment_source_summary(*db.crud, load(1));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->cash, "50.00");
  EXPECT_EQ(summary->card, "7.00");
  EXPECT_EQ(summary->remainder, "0.00");
  EXPECT_TRUE(summary->is_sale_money);
  EXPECT_FALSE(summary->cancellation);

  db.exec("UPDATE orders SET order_status = 'cancelled', cancelled_at = '2024-05-02 10:00:00', "
          "cancelled_terminal_id = 'term-1' WHERE order_id = 1");
  // The document is loaded again because the copy read earlier does not hold the cancellation
  // columns just updated.
  summary = load_payment_source_summary(*db.crud, load(1));
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_TRUE(summary->cancellation);
  EXPECT_EQ(summary->cancellation->paid_back_cash, "-12.00");
  EXPECT_EQ(summary->cancellation->paid_back_card, "0.00");
}

TEST_F(ReceiptFacts, FullInvoiceTakesItsTicketAsPaymentSource) {
  db.add({.order_id = 1, .total = "2000"});
  db.line(1, "Camisa", 2000);
  db.tax(1, 0, 0);
  db.pay(1, 1, "cash", 2000);
  // No payment is written for order 2, so its summary has to come from ticket 1.
  db.add({.order_id = 2, .total = "2000", .type = "full", .number = "A-F3-0000001", .source = "1", .related = "1"});
  db.line(2, "Camisa", 2000);
  db.tax(2, 0, 0);
  auto invoice = load(2);
  auto summary = load_payment_source_summary(*db.crud, invoice);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->cash, format_money_cents(invoice.paid_cash_amount));
  EXPECT_EQ(summary->remainder, "0.00");
  EXPECT_TRUE(summary->is_sale_money);

  auto lines = load_rectification_lines(*db.crud, invoice, "Europe/Madrid");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, std::vector<std::string>{"SUSTITUYE: T-F2-0000001 (01-05-2024)"});
  // Its recipient correction still relates to the ticket and rectifies the F3.
  db.add({.order_id = 3, .total = "2000", .type = "full", .number = "A-R4-0000001", .source = "2", .related = "1"});
  db.line(3, "Camisa", 2000);
  db.tax(3, 0, 0);
  // Order 3 has source 2 and related order 1. The RECTIFICA line names the source, the F3 invoice,
  // and not the ticket.
  lines = load_rectification_lines(*db.crud, load(3), "Europe/Madrid");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"RECTIFICA: A-F3-0000001 (01-05-2024)", "Corrección de datos del cliente"}));

  // Only the copy in memory points at order 9, which was never added. The summary follows this id
  // and fails with an error instead of reporting zero amounts.
  invoice.invoice_related_order_id = 9;
  auto missing = load_payment_source_summary(*db.crud, invoice);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  EXPECT_EQ(missing.error().detail, "payment source document is missing");
}

TEST_F(ReceiptFacts, RefundRemainderIsWhatCashAndCardDidNotReturn) {
  db.add({.order_id = 1, .total = "3000"});
  db.line(1, "Camisa", 3000);
  db.tax(1, 0, 0);
  db.pay(1, 1, "cash", 3000);
  db.add({.order_id = 2, .total = "-3000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.line(2, "Camisa", -3000);
  db.tax(2, 0, 0);
  // Of the 30.00 refunded, 20.00 goes back in cash. The part left over keeps the refund's sign:
  // -3000 - (-2000) = -1000 cents, or -10.00.
  db.pay(2, 1, "cash", -2000, "", true);
  auto refund = load(2);
  auto summary = load_payment_source_summary(*db.crud, refund);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->cash, format_money_cents(refund.paid_cash_amount));
  EXPECT_FALSE(summary->is_sale_money);
  auto cash = parse_decimal_cents(format_money_cents(refund.paid_cash_amount));
  ASSERT_TRUE(cash);
  EXPECT_EQ(summary->remainder, format_money_cents(-3000 - *cash));
}

TEST_F(ReceiptFacts, IssuerFollowsTheCodeAndFiscalState) {
  db.add({.order_id = 1});
  db.line(1, "Camisa", 3000);
  db.tax(1, 0, 0);
  auto ticket = load(1);
  auto issuer = load_receipt_issuer(*db.crud, ticket, "Tienda");
  ASSERT_TRUE(issuer) << issuer.error();
  EXPECT_FALSE(issuer->is_full_invoice_code);
  EXPECT_FALSE(issuer->issuer);
  // A ticket without a fiscal provider has no issuer. With one it gets the issuer's name, but
  // still no address, which appears below once the number carries a full invoice code.
  ticket.fiscal_provider = FiscalProvider::Verifactu;
  issuer = load_receipt_issuer(*db.crud, ticket, "Tienda");
  ASSERT_TRUE(issuer && issuer->issuer);
  EXPECT_EQ(issuer->issuer->name, "Sol SL");
  EXPECT_FALSE(issuer->issuer->address);
  ticket.invoice_number = "A-F1-0000001";
  // An empty issuer name falls back to the shop name passed by the caller, "Tienda", not to the
  // stored shop_name setting.
  db.store_setting("Centro", "invoice_issuer_name", "");
  issuer = load_receipt_issuer(*db.crud, ticket, "Tienda");
  ASSERT_TRUE(issuer && issuer->issuer && issuer->issuer->address);
  EXPECT_EQ(issuer->issuer->name, "Tienda");
  EXPECT_EQ(issuer->issuer->address->city, "Madrid");
  // One empty part is enough to drop the whole address, while the issuer itself remains.
  db.store_setting("Centro", "invoice_issuer_city", "");
  issuer = load_receipt_issuer(*db.crud, ticket, "Tienda");
  ASSERT_TRUE(issuer && issuer->issuer);
  EXPECT_FALSE(issuer->issuer->address);
}

TEST_F(ReceiptFacts, InvoicePageOfAStoredDocument) {
  db.add({.order_id = 1, .total = "2000"});
  db.line(1, "Camisa", 2000);
  db.tax(1, 0, 0);
  db.add({.order_id = 2, .total = "2000", .type = "full", .number = "A-F3-0000001", .source = "1", .related = "1"});
  db.line(2, "Camisa", 2000);
  // Base and tax add up to the order total: 1653 + 347 = 2000.
  db.tax(2, 1653, 347);
  db.client(2);
  // The spaces around the location are trimmed before the order is looked up.
  auto page = render_order_invoice_html(*db.crud, {" Centro ", 2}, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->find("<title>FACTURA COMPLETA A-F3-0000001</title>"), std::string::npos);
  EXPECT_NE(page->find("<p>SUSTITUYE: T-F2-0000001 (01-05-2024)</p>"), std::string::npos);
  EXPECT_NE(page->find("<span>FECHA</span><strong>2024-05-01 12:00</strong>"), std::string::npos);

  struct Case {
    InvoicePageRequest request;
    std::string message;
  };
  // Order 1 exists but is a ticket, so it is refused for its kind; order 9 was never added, so it
  // is refused as unknown.
  const Case refusals[] = {{{"  ", 2}, "location_name is required"},
                           {{"Centro", 9}, "order does not exist"},
                           {{"Centro", 1}, "invoice HTML is only supported for full invoices"}};
  for (const auto& c : refusals) {
    auto refused = render_order_invoice_html(*db.crud, c.request, std::nullopt);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().code, errc::INVALID_INPUT);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST_F(ReceiptFacts, TerminalHeaderText) {
  TerminalContext terminal{"B1", "laundry", "Centro", "term-1"};
  // No setting row exists yet, which is an error. A row holding only spaces, written below, is
  // valid and reads as no header, and other text comes back trimmed.
  auto missing = read_terminal_header_text(*db.crud, terminal);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, errc::RUNTIME_STATE_INVALID);
  EXPECT_EQ(missing.error().detail, "header_text is required");
  db.exec("INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES ('B1', 'laundry', 'Centro', 'term-1', 'Caja')");
  db.exec("INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value) VALUES "
          "('B1', 'laundry', 'Centro', 'term-1', 'header_text', '  ')");
  EXPECT_EQ(*read_terminal_header_text(*db.crud, terminal), std::nullopt);
  db.exec("UPDATE terminal_settings SET value = ' Calle 3 ' WHERE key = 'header_text'");
  EXPECT_EQ(*read_terminal_header_text(*db.crud, terminal), std::optional<std::string>("Calle 3"));
}

}  // namespace
}  // namespace velmora::orders
