/*
 * Exercises the order print and preview actions over the in-process router, and the PDF route over
 * a full HTTP request. The fixture writes one sale and its full invoice straight into the tables,
 * so the amounts and instants are fixed. Tests then set T1's paper size, print mode or printer and
 * read the result as HTML, printer bytes or PDF. Settings must be in place before the action runs,
 * because they decide which of these forms comes back.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/testing/action_test_support.hpp"
#include "app/routes/orders_routes.hpp"
#include "app/http/route_test_support.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// A cash sale of 20.00 paid with 50.00 (order 1) and a full invoice F3 that
// replaces it (order 2) in Centro; T1 prints.
class OrderPrintActions : public testing::ActionFixture {
 protected:
  // Amounts are stored in cents: 1653 + 347 = 2000, where 347 is 21% of 16.53 rounded. Both orders
  // are in group 1, but the payment row belongs to order 1. The invoice's client name holds
  // characters that HTML must escape.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    exec(R"sql(
INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, tax_amount,
  total_amount, invoice_type, order_status, order_group_id, source_order_id, invoice_related_order_id, created_at,
  client_name, client_tax_id, client_address) VALUES
  ('B12345678', 'laundry', 'Centro', 'T1', 1, 'A-F2-0000001', 1653, 347, 2000, 'simplified', 'completed', 1, NULL, NULL,
   '2024-05-01 10:00:00', NULL, NULL, NULL),
  ('B12345678', 'laundry', 'Centro', 'T1', 2, 'A-F3-0000001', 1653, 347, 2000, 'full', 'completed', 1, 1, 1,
   '2024-05-02 10:00:00', 'Ana <&>', '12345678Z', 'Calle 1');
INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate, line_subtotal,
  line_total_amount) VALUES
  ('B12345678', 'laundry', 'Centro', 1, 'Camisa', 2000, 1, 21, 1653, 2000),
  ('B12345678', 'laundry', 'Centro', 2, 'Camisa', 2000, 1, 21, 1653, 2000);
INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, taxable_base, tax_amount) VALUES
  ('B12345678', 'laundry', 'Centro', 1, 21, 1653, 347), ('B12345678', 'laundry', 'Centro', 2, 21, 1653, 347);
INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, amount,
  paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES
  ('B12345678', 'laundry', 'Centro', 1, 1, 'cash', 5000, '2024-05-01 10:00:00', 'T1', 1, 0);
)sql");
  }
  // A printer of T1 chosen under `key`.
  void choose_printer(const std::string& key, const std::string& connection) {
    // The connection is JSON text and is spliced in unquoted; it decides whether the command is
    // made for a network printer or another kind.
    auto saved = act("printers/save", kAdmin,
                     R"({"name":"P","execution_terminal_id":"T1","connection":)" + connection +
                         R"(,"settings":{"paper_size":"80mm","is_cut_enabled":true}})");
    ASSERT_EQ(saved.status, 200u) << saved.text;
    // The id goes straight into T1's settings, under the receipt or the invoice key. A printer
    // that is saved but not chosen would not be used.
    exec(printing::testing::set_terminal_setting("T1", key, std::string(saved.json.at("data").at("printer_id").as_string())));
  }
  // Shared by the tests that want a thermal command in the reply.
  static constexpr const char* kTcp =
      R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100})";
  // Turns the command's base64 back into raw bytes, so a test can search them for words. That
  // works when the receipt is printed in text mode, which the callers set first.
  static std::string printed(const boost::json::value& command) {
    auto bytes = printing::testing::decode_base64(std::string(command.at("bytes_base64").as_string()));
    return std::string(bytes.begin(), bytes.end());
  }
  // The defaults name the place and terminal that the fixture's orders belong to, so a refusal row
  // changes just the member it is about.
  static std::string body(int order_id, const std::string& location = "Centro", const std::string& target = "T1") {
    return R"({"order_id":)" + std::to_string(order_id) + R"(,"location_name":")" + location +
           R"(","target_terminal_id":")" + target + R"("})";
  }
};

TEST_F(OrderPrintActions, Refusals) {
  // With A4 set, the invoice actions take the HTML path, which refuses the simplified order 1.
  exec(printing::testing::set_terminal_setting("T1", "invoice_paper_size", "A4"));
  // Several rows pin the order of the checks. Order 9 is reported missing although no printer is
  // chosen either, so the order is looked up first. The negative change is refused although
  // sequence 2 matches no payment, so the change is checked before the payments. The location is
  // matched by case: "centro" does not find Centro. A missing order is 400 for receipts and
  // invoices but 404 for a payment receipt.
  const ActionCase cases[] = {
      {"other location", "orders/receipt_preview", kWorker, body(1, "centro"), 400, "INVALID_INPUT", "order does not exist"},
      {"blank location", "orders/receipt_preview", kWorker, body(1, "  "), 400, "INVALID_INPUT", "location_name is required"},
      {"unknown target", "orders/receipt_preview", kWorker, body(1, "Centro", "T9"), 404, "NOT_FOUND",
       "target terminal does not exist"},
      {"missing order before printer", "orders/receipt_print", kWorker, body(9), 400, "INVALID_INPUT", "order does not exist"},
      {"no receipt printer", "orders/receipt_print", kWorker, body(1), 409, "PRINTER_NOT_SELECTED", "printer is not selected"},
      {"A4 of a ticket", "orders/invoice_preview", kWorker, body(1), 400, "INVALID_INPUT",
       "invoice HTML is only supported for full invoices"},
      {"A4 of another location", "orders/invoice_print", kWorker, body(2, "Norte"), 400, "INVALID_INPUT",
       "order does not exist"},
      {"no session", "orders/receipt_preview", kTerminalOnly, body(1), 401, "UNAUTHORIZED", "未登录"},
      {"negative change", "orders/payment_receipt_print", kWorker,
       R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,"change_amount":"-1"})",
       400, "INVALID_INPUT", "change_amount must be nonnegative"},
      {"past the last payment", "orders/payment_receipt_print", kWorker,
       R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,"change_amount":"0"})",
       400, "INVALID_INPUT", "the document holds no payment from first_payment_sequence on"},
      {"payment receipt of no order", "orders/payment_receipt_print", kWorker,
       R"({"order_id":9,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":1,"change_amount":"0"})",
       404, "NOT_FOUND", "order does not exist"},
  };
  expect_action_cases(cases);
}

TEST_F(OrderPrintActions, ReceiptPreviewOfACashSale) {
  // The blanks around the location are trimmed before the order is looked up.
  auto preview = act("orders/receipt_preview", kWorker, body(1, " Centro "));
  ASSERT_EQ(preview.status, 200u) << preview.text;
  EXPECT_EQ(preview.json.at("data").at("paper_size").as_string(), "80mm");
  const std::string html(preview.json.at("data").at("preview_html").as_string());
  EXPECT_TRUE(html.starts_with(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>Receipt</title><style>"))
      << html.substr(0, 120);
  // 50.00 handed over for 20.00 gives 30.00 change, and both the cash row and the change row must
  // show.
  for (const char* word : {"TIPO: FACTURA SIMPLIFICADA", "EFECTIVO", "CAMBIO", "50.00 EUR", "30.00 EUR"}) {
    EXPECT_NE(html.find(word), std::string::npos) << word;
  }
}

TEST_F(OrderPrintActions, ReceiptPrintOnOwnTcpPrinter) {
  // The printer is run by T1, which also asks, so the reply carries the command itself instead of
  // a queued status.
  choose_printer("receipt_printer_id", kTcp);
  // Text mode writes the words as characters, which is what lets the search at the end find them.
  exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
  auto done = act("orders/receipt_print", kWorker, body(1));
  ASSERT_EQ(done.status, 200u) << done.text;
  EXPECT_EQ(done.json.at("data").at("status").as_string(), "execute");
  const auto& command = done.json.at("data").at("command");
  EXPECT_EQ(command.at("command_type").as_string(), "thermal");
  auto bytes = printed(command);
  // Guards the indexing below, which reads the sixth byte.
  ASSERT_GE(bytes.size(), 6u);
  // The length of 5 is given explicitly for the prefix. The sixth byte is copied from the output
  // itself, so the comparison fixes the first five and leaves that one open.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x1B\x40\x1B\x74\x10", 5) + bytes[5]);
  EXPECT_NE(bytes.find("FACTURA SIMPLIFICADA"), std::string::npos);
}

TEST_F(OrderPrintActions, InvoiceA4PreviewAndPrint) {
  // The paper size decides the layout: A4 gives a full page, while the roll sizes give a
  // receipt-like one.
  exec(printing::testing::set_terminal_setting("T1", "invoice_paper_size", "A4"));
  auto preview = act("orders/invoice_preview", kWorker, body(2));
  ASSERT_EQ(preview.status, 200u) << preview.text;
  EXPECT_EQ(preview.json.at("data").at("paper_size").as_string(), "A4");
  const std::string page(preview.json.at("data").at("preview_html").as_string());
  EXPECT_NE(page.find("<title>FACTURA COMPLETA A-F3-0000001</title>"), std::string::npos);
  // The invoice names the ticket it replaces, with that ticket's own date, stored as 2024-05-01
  // and written day first.
  EXPECT_NE(page.find("SUSTITUYE: A-F2-0000001 (01-05-2024)"), std::string::npos);
  // The stored name is "Ana <&>"; unescaped, it would break the page's markup.
  EXPECT_NE(page.find("Ana &lt;&amp;&gt;"), std::string::npos);

  // With the browser method the reply carries the page as HTML for the caller to print, so no
  // printer has to be chosen and its name stays empty.
  exec(printing::testing::set_terminal_setting("T1", "invoice_print_method", "browser"));
  // The same invoice with one card slip sent in the body; the slip is not read from the database.
  const std::string with_slip =
      R"({"order_id":2,"location_name":"Centro","target_terminal_id":"T1","card_slips":[{"operation":"sale",)"
      R"("amount":"20.00","merchant_code":"M1","terminal_number":"1","order_number":"A1","literals":[],"pin_verified":false,"customer_copy_only":false,"receipt_optional":false,"contactless":false}]})";
  auto browser = act("orders/invoice_print", kWorker, with_slip);
  ASSERT_EQ(browser.status, 200u) << browser.text;
  const auto& command = browser.json.at("data").at("command");
  EXPECT_EQ(command.at("command_type").as_string(), "html");
  EXPECT_EQ(command.at("paper_size").as_string(), "A4");
  EXPECT_EQ(command.at("printer_name").as_string(), "");
  const std::string html(command.at("html").as_string());
  auto slips = html.find("<section class=\"invoice-section card-slips\">");
  // Checked before the comparison, since a position that was not found is the largest possible
  // value and would give a misleading failure.
  ASSERT_NE(slips, std::string::npos);
  // The slips must stand inside the page's main part, not after it.
  EXPECT_LT(slips, html.find("</main>"));

  // Back to a chosen printer: an A4 page cannot go to a thermal printer over TCP, so the action
  // refuses it although a printer is selected.
  exec(printing::testing::set_terminal_setting("T1", "invoice_print_method", "system"));
  choose_printer("invoice_printer_id", kTcp);
  auto tcp = act("orders/invoice_print", kWorker, body(2));
  EXPECT_EQ(tcp.status, 400u);
  EXPECT_EQ(tcp.message(), "A4 invoices require system printing");
}

// On a roll the preview still shows the invoice, but card slips sent with the request are left out
// of it.
TEST_F(OrderPrintActions, InvoiceOnAThermalRollDropsSlipsFromThePreview) {
  // The same full invoice as in the A4 test; the setting alone moves it to the roll layout.
  exec(printing::testing::set_terminal_setting("T1", "invoice_paper_size", "58mm"));
  auto preview = act("orders/invoice_preview", kWorker,
                     R"({"order_id":2,"location_name":"Centro","target_terminal_id":"T1","card_slips":[{"operation":"sale",)"
                     R"("amount":"20.00","merchant_code":"M1","terminal_number":"1","order_number":"A1","literals":[],"pin_verified":false,"customer_copy_only":false,"receipt_optional":false,"contactless":false}]})");
  ASSERT_EQ(preview.status, 200u) << preview.text;
  EXPECT_EQ(preview.json.at("data").at("paper_size").as_string(), "58mm");
  const std::string html(preview.json.at("data").at("preview_html").as_string());
  EXPECT_NE(html.find("FACTURA COMPLETA"), std::string::npos);
  // This word belongs to the slip, so its absence shows that the slip was dropped even though the
  // body held one.
  EXPECT_EQ(html.find("EJEMPLAR"), std::string::npos);
}

// Covers a later collection on an order that was already sold, where the receipt must show the new
// payments and not the first one.
TEST_F(OrderPrintActions, PaymentReceiptOfACollection) {
  // Adds 10.00 by card and 20.00 in cash as payments 2 and 3, after the sale's own payment 1.
  exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
       "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES "
       "('B12345678', 'laundry', 'Centro', 1, 2, 'card', 1000, '2024-05-03 09:00:00', 'T1', 1, 0), "
       "('B12345678', 'laundry', 'Centro', 1, 3, 'cash', 2000, '2024-05-03 09:00:00', 'T1', 1, 0);");
  choose_printer("receipt_printer_id", kTcp);
  exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
  // The receipt starts at payment 2, so payment 1 stays out. The change is sent by the caller, as
  // the stored cash amount does not include it.
  auto done = act("orders/payment_receipt_print", kWorker,
                  R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,)"
                  R"("change_amount":"5.00"})");
  ASSERT_EQ(done.status, 200u) << done.text;
  auto text = printed(done.json.at("data").at("command"));
  // Cash shows 20.00 + 5.00 = 25.00 as handed over, with 5.00 change, and the amount collected is
  // 10.00 + 20.00 = 30.00. The request names order 1, yet the document printed is its full
  // invoice, A-F3-0000001.
  for (const char* row : {"RECIBO DE PAGO", "DOCUMENTO: A-F3-0000001", "TARJETA", "10.00 EUR", "EFECTIVO", "25.00 EUR",
                          "CAMBIO", "5.00 EUR", "COBRADO", "30.00 EUR", "PAGADO", "PENDIENTE"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
  // The sale's first payment of 50.00 lies before the starting sequence and must not appear.
  EXPECT_EQ(text.find("50.00 EUR"), std::string::npos);
}

// A pay-back later than the collection must neither be listed nor move the receipt's date, and
// rows for cash and change must stay away when there was none.
TEST_F(OrderPrintActions, PaymentReceiptLeavesOutPayBacksAndUnhandedCash) {
  choose_printer("receipt_printer_id", kTcp);
  exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
  // A line that came from ticket 7 makes the receipt name that ticket, in the singular form since
  // there is just one.
  exec("UPDATE order_items SET source_ticket_number = 7 WHERE order_id = 1");
  // Payment 3 is a pay-back of 5.00, stored as a negative amount and dated one day after the card
  // payment.
  exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
       "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES "
       "('B12345678', 'laundry', 'Centro', 1, 2, 'card', 1000, '2024-05-03 09:00:00', 'T1', 1, 0), "
       "('B12345678', 'laundry', 'Centro', 1, 3, 'cash', -500, '2024-05-04 09:00:00', 'T1', 1, 1);");
  // The change is " 0 ": blanks are trimmed, and zero gives no change row.
  auto done = act("orders/payment_receipt_print", kWorker,
                  R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,)"
                  R"("change_amount":" 0 "})");
  ASSERT_EQ(done.status, 200u) << done.text;
  auto text = printed(done.json.at("data").at("command"));
  // 09:00 UTC on 3 May is 11:00 in Madrid's summer time. A date of 4 May would mean that the
  // pay-back had been counted.
  for (const char* row : {"RESGUARDO: 7", "FECHA: 2024-05-03 11:00", "TARJETA", "COBRADO"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
  // The plural heading must be missing as well, because a single ticket is named.
  for (const char* row : {"EFECTIVO", "CAMBIO", "RESGUARDOS", "-5.00"}) EXPECT_EQ(text.find(row), std::string::npos) << row;
  // A blank change is reported as missing, while a text that is no number gets a message of its
  // own.
  for (const auto& [change, message] : std::vector<std::pair<std::string, std::string>>{
           {"  ", "change_amount is required"}, {"abc", "change_amount must be a finite number"}}) {
    auto refused = act("orders/payment_receipt_print", kWorker,
                       R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,)"
                       R"("change_amount":")" + change + R"("})");
    EXPECT_EQ(refused.status, 400u) << change;
    EXPECT_EQ(refused.message(), message) << change;
  }
}

TEST_F(OrderPrintActions, PaymentReceiptIsDatedByTheLatestPaymentInstant) {
  choose_printer("receipt_printer_id", kTcp);
  exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
  // Stored forms whose texts sort apart from their instants: the latest is
  // 09:05 UTC (11:05 in Madrid).
  exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
       "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES "
       "('B12345678', 'laundry', 'Centro', 1, 2, 'card', 1000, '2024-05-03 09:05:00', 'T1', 1, 0), "
       "('B12345678', 'laundry', 'Centro', 1, 3, 'card', 1000, '2024-05-03T09:00:00Z', 'T1', 1, 0), "
       "('B12345678', 'laundry', 'Centro', 1, 4, 'card', 1000, '2024-05-03T10:30:00+02:00', 'T1', 1, 0);");
  auto done = act("orders/payment_receipt_print", kWorker,
                  R"({"order_id":1,"location_name":"Centro","target_terminal_id":"T1","first_payment_sequence":2,)"
                  R"("change_amount":"0"})");
  ASSERT_EQ(done.status, 200u) << done.text;
  auto text = printed(done.json.at("data").at("command"));
  // A receipt dated 11:00 or 10:30 would mean that texts or sequences had been compared instead.
  EXPECT_NE(text.find("FECHA: 2024-05-03 11:05"), std::string::npos) << text;
}

// The name keeps the last five digits of the id, padded with zeros: 1234567 gives 34567 and 2
// gives 00002. Ids that agree in those digits share a name, as 123 and 100123 do. A negative id
// wraps round, so -3 gives 100000 - 3 = 99997.
TEST(InvoicePdfRoute, FileNames) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {123, "invoice-00123.pdf"}, {100123, "invoice-00123.pdf"}, {1234567, "invoice-34567.pdf"},
      {-3, "invoice-99997.pdf"},  {0, "invoice-00000.pdf"},      {2, "invoice-00002.pdf"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(invoice_pdf_file_name(id), name) << id;
}

// Reuses the orders of the print tests but talks to the route itself, because a PDF reply is a
// file with headers and not an action answer.
class InvoicePdf : public OrderPrintActions {
 protected:
  // The environment belongs to the whole process, so a renderer set by one test would otherwise be
  // used by the next.
  void TearDown() override {
    unsetenv("VELMORA_HTML_PDF_RENDERER");
    OrderPrintActions::TearDown();
  }
  // The whole reply, headers included.
  Reply pdf(const std::string& body) {
    HttpRequest request{http::verb::post, "/api/orders/invoice-pdf", 11};
    // The route needs a signed-in session, which travels in the request's headers.
    for (const auto& [name, value] : signed_in()) request.set(name, value);
    request.body() = body;
    // Sets the content length from the body, so it has to come after the body is filled in.
    request.prepare_payload();
    return testing::run_route(router, request, state);
  }
  // Folds status, code and message into one text, so a refusal is checked in a single comparison.
  // A reply that is not JSON comes back as it is and shows up in the failure message.
  static std::string error_of(const Reply& reply) {
    boost::system::error_code ec;
    auto json = boost::json::parse(reply.message.body(), ec);
    if (ec || !json.at("error").is_object()) return reply.message.body();
    return std::to_string(reply.message.result_int()) + " " + std::string(json.at("error").at("code").as_string()) +
           " " + std::string(json.at("error").at("message").as_string());
  }
};

TEST_F(InvoicePdf, RendersTheA4Invoice) {
  // The rendering needs a real browser binary; without it the test is skipped, not failed.
  if (!std::filesystem::exists("/usr/bin/chromium-headless-shell")) GTEST_SKIP() << "no HTML to PDF renderer";
  exec(printing::testing::set_terminal_setting("T1", "header_text", "Calle 3"));
  // No target terminal is sent, and no paper size is set: this route makes the A4 page by itself.
  auto reply = pdf(R"({"order_id":2,"location_name":"Centro"})");
  ASSERT_EQ(reply.message.result_int(), 200) << reply.message.body();
  EXPECT_EQ(reply.message[http::field::content_type], "application/pdf");
  // Order 2 gives 00002 in the file name, by the five-digit rule tested above.
  EXPECT_NE(std::string(reply.message[http::field::content_disposition]).find("invoice-00002.pdf"), std::string::npos);
  const std::string& bytes = reply.message.body();
  ASSERT_TRUE(bytes.starts_with("%PDF-"));
  const auto file = user_data() / "invoice.pdf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // pdfinfo opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  // The page size is checked where pdfinfo is installed; elsewhere the test ends with the checks
  // above.
  if (std::system("command -v pdfinfo >/dev/null 2>&1") == 0) {
    const std::string info = (user_data() / "info.txt").string();
    ASSERT_EQ(std::system(("pdfinfo " + file.string() + " > " + info).c_str()), 0);
    std::ifstream in(info);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pdfinfo puts the name of a known paper format beside the page size.
    EXPECT_NE(text.find("(A4)"), std::string::npos) << text;
  }
}

TEST_F(InvoicePdf, Refusals) {
  // Order 1 is the simplified ticket, which has no A4 form.
  EXPECT_EQ(error_of(pdf(R"({"order_id":1,"location_name":"Centro"})")),
            "400 INVALID_INPUT invoice HTML is only supported for full invoices");
  EXPECT_EQ(error_of(pdf(R"({"order_id":2,"location_name":" "})")), "400 INVALID_INPUT location_name is required");
  // An id sent as text is not converted to a number, and a body without a location is refused in
  // the same way.
  EXPECT_EQ(error_of(pdf(R"({"order_id":"2","location_name":"Centro"})")), "400 INVALID_INPUT 请求内容无效");
  EXPECT_EQ(error_of(pdf(R"({"order_id":2})")), "400 INVALID_INPUT 请求内容无效");
  // The seeded terminal settings hold header_text; without the row the entry fails.
  exec("DELETE FROM terminal_settings WHERE terminal_id = 'T1' AND key = 'header_text'");
  // The body is the one that renders above, so the missing setting is what turns it into a server
  // error.
  EXPECT_EQ(error_of(pdf(R"({"order_id":2,"location_name":"Centro"})")),
            "500 RUNTIME_STATE_INVALID 应用状态不可用，请重试");
}

// A renderer that reports success but writes no PDF must still end in an error, not in an empty
// file for the user.
TEST_F(InvoicePdf, RendererWithoutResult) {
  const auto script = user_data() / "renderer.sh";
  // The script exits with 0 and does nothing else. The temporary stream closes here, before the
  // route runs the script.
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  // The script is run as a program, so it needs the execute right, which a newly written file
  // lacks.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Puts the script in the place of the real renderer, so this test runs without a browser;
  // TearDown removes the setting again.
  setenv("VELMORA_HTML_PDF_RENDERER", script.c_str(), 1);
  EXPECT_EQ(error_of(pdf(R"({"order_id":2,"location_name":"Centro"})")), "500 PDF_RENDER_FAILED PDF 生成失败，请重试");
}

}  // namespace
}  // namespace velmora::app
