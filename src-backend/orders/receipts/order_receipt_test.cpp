/*
 * Checks the receipt by turning its blocks into one text each and comparing or searching those
 * texts. cash_sale gives facts that build without failure, and the receipt tests change a few
 * fields of it and look at which lines come, go or move. Failures are compared by their exact
 * text, so a reworded message or a changed order of checks shows up here. The conversion slip
 * tests use a fixture with its own database and settings instead, and the last test describes
 * single gift card blocks directly.
 */
#include "orders/receipts/order_receipt.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/cents_test_support.hpp"
#include "orders/receipts/conversion_slips.hpp"
#include "orders/receipts/receipts_test_support.hpp"

namespace velmora::orders {
namespace {

// One line per block: "T|C|b|L|text", "KV|left|right", "TITLE|a|b", "SEP",
// "BLANK", "QR|payload", "BAR|payload", "TABLE|h1,h2,h3|r1c1,r1c2,r1c3;...".
std::vector<std::string> describe(const print::ThermalDocument& doc) {
  // Key-value and title texts leave out size and boldness, so these tests don't notice a change in
  // them. A block of a type without a branch adds no text.
  std::vector<std::string> out;
  for (const auto& block : doc.blocks) {
    if (const auto* t = std::get_if<print::ThermalTextBlock>(&block)) {
      // The size is written as its enum number, with 0, 1 and 2 standing for Normal, Medium and
      // Large in the expected texts. Reordering that enum breaks them.
      out.push_back(fmt::format("T|{}|{}|{}|{}", t->align == print::ThermalTextAlign::Center ? "C" : "L",
                                t->bold ? "b" : "-", static_cast<int>(t->size), t->text));
    } else if (const auto* kv = std::get_if<print::ThermalKeyValueBlock>(&block)) {
      out.push_back(fmt::format("KV|{}|{}", kv->left, kv->right));
    } else if (const auto* title = std::get_if<print::ThermalTitleBlock>(&block)) {
      out.push_back(fmt::format("TITLE|{}|{}", title->first, title->second));
    } else if (std::holds_alternative<print::ThermalSeparatorBlock>(block)) {
      out.push_back("SEP");
    } else if (std::holds_alternative<print::ThermalBlankLineBlock>(block)) {
      out.push_back("BLANK");
    } else if (const auto* qr = std::get_if<print::ThermalQrBlock>(&block)) {
      out.push_back("QR|" + qr->payload);
    } else if (const auto* bar = std::get_if<print::ThermalBarcodeBlock>(&block)) {
      out.push_back("BAR|" + bar->payload);
    } else if (const auto* table = std::get_if<print::ThermalTableBlock>(&block)) {
      std::vector<std::string> rows;
      for (const auto& row : table->rows) rows.push_back(fmt::format("{}", fmt::join(row, ",")));
      out.push_back(fmt::format("TABLE|{}|{}", fmt::join(table->header, ","), fmt::join(rows, ";")));
    }
  }
  return out;
}

// Finds the first equal line and returns the size of the list when there is none. A missing line
// therefore counts as later than all others, which is why tests assert that the last index of an
// ordered chain is in range before they compare positions.
std::size_t index_of(const std::vector<std::string>& lines, std::string_view line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  return lines.size();
}

bool has(const std::vector<std::string>& lines, std::string_view line) { return index_of(lines, line) < lines.size(); }

// The amounts agree with each other: 2 x 10.00 is 20.00, 50.00 in cash leaves 30.00 change, and
// 16.53 plus 3.47 is 20.00. is_sale_money keeps its default, and the CAMBIO row expected below
// depends on that default being true.
OrderReceiptFacts cash_sale() {
  OrderReceiptFacts f;
  auto& d = f.document;
  d.invoice_number = "A-F2-0000001";
  d.invoice_type = InvoiceType::Simplified;
  d.tax_type = "iva";
  d.total_amount = "20.00";
  d.percent_discount_amount = "0.00";
  d.fixed_discount_amount = "0.00";
  d.line_discount_amount = "0.00";
  d.gift_card_amount_used = "0.00";
  d.client_amount_used = "0.00";
  d.paid_cash_amount = "50.00";
  d.paid_card_amount = "0.00";
  d.change_amount = "30.00";
  d.tax_breakdown = {{"21.00", "16.53", "3.47"}};
  OrderDocumentLine line;
  line.name = "Camisa";
  line.quantity = "2.00";
  line.price = "10.00";
  line.line_total_amount = "20.00";
  line.line_discount_amount = "0.00";
  line.selected_attributes = std::vector<CheckoutSelectedAttributeInput>{{"color", "azul", "0.00"}};
  d.items.push_back(line);
  f.payment_summary.cash = "50.00";
  f.payment_summary.card = "0.00";
  f.issued_at_text = "2024-05-01 12:00";
  f.shop_name = "Lavandería Sol";
  f.header_text = " Calle Mayor 2 ";
  f.paper_size_text = "80mm";
  return f;
}

std::vector<std::string> lines_of(const OrderReceiptFacts& facts) {
  auto doc = build_order_receipt_document(facts);
  // The check doesn't stop the test, so a failed build returns an empty list instead of reading a
  // document that isn't there. The lookups that follow then miss.
  EXPECT_TRUE(doc) << doc.error();
  return doc ? describe(*doc) : std::vector<std::string>{};
}

TEST(OrderReceipt, SimplifiedCashSale) {
  auto lines = lines_of(cash_sale());
  // Comparing the whole list also proves what is absent. There is a tax breakdown in the facts but
  // no table, since no issuer, full invoice code or setting asks for one, and the zero discounts
  // leave no rows above the TOTAL.
  const std::vector<std::string> expected{
      "T|C|b|2|Lavandería Sol",
      "T|C|-|0|Calle Mayor 2",
      "T|L|-|0|TIPO: FACTURA SIMPLIFICADA",
      "T|L|-|0|NUMERO: A-F2-0000001",
      "T|L|-|0|FECHA: 2024-05-01 12:00",
      "SEP",
      "KV|2 x Camisa|20.00",
      "T|L|-|0|  2 x 10.00",
      "T|L|-|0|  color: azul",
      "SEP",
      "TITLE|TOTAL|20.00 EUR",
      "SEP",
      "KV|EFECTIVO|50.00 EUR",
      "KV|CAMBIO|30.00 EUR",
  };
  EXPECT_EQ(lines, expected);
}

TEST(OrderReceipt, FiftyEightMillimetreLines) {
  auto facts = cash_sale();
  facts.paper_size_text = "58mm";
  auto lines = lines_of(facts);
  // On this paper the name stands alone, and the next block pairs quantity and unit price with the
  // amount.
  auto at = index_of(lines, "T|L|-|1|Camisa");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], "KV|2 x 10.00|20.00");
  facts.paper_size_text = "A4";
  EXPECT_EQ(build_order_receipt_document(facts).error(), "thermal paper_size is invalid");
}

TEST(OrderReceipt, FullInvoiceWithClientAndTaxTable) {
  auto facts = cash_sale();
  auto& d = facts.document;
  d.invoice_number = "A-F3-0000001";
  d.invoice_type = InvoiceType::Full;
  d.client_name = "Ana";
  d.client_tax_id = "12345678Z";
  d.client_address = "Calle 1";
  // The postal code stays unset, so the place row has to print the city alone.
  d.client_city = "Madrid";
  d.tax_id = "B12345678";
  d.items[0].source_ticket_number = 12;
  auto second = d.items[0];
  second.source_ticket_number = 7;
  d.items.push_back(second);
  // The three lines now carry tickets 12, 7 and 12, which must print as "7, 12". push_back accepts
  // a reference to an element of the same vector even when it has to reallocate.
  d.items.push_back(d.items[0]);
  facts.issuer.is_full_invoice_code = true;
  facts.issuer.tax_id = "B12345678";
  facts.issuer.issuer = InvoiceIssuer{"Sol SL", InvoiceIssuerAddress{"Calle Mayor 2", "28001", "Madrid"}};
  facts.rectification_lines = {"SUSTITUYE: A-F2-0000001 (01-05-2024)"};
  facts.header_text = "Cabecera";
  auto lines = lines_of(facts);
  for (const char* line : {"T|C|-|0|Sol SL", "T|C|-|0|NIF: B12345678", "T|C|-|0|28001 Madrid",
                           "T|L|-|0|TIPO: FACTURA COMPLETA", "T|L|-|0|SUSTITUYE: A-F2-0000001 (01-05-2024)",
                           "T|L|b|2|RESGUARDOS: 7, 12", "T|L|-|1|CLIENTE: Ana", "T|L|-|1|NIF: 12345678Z",
                           "T|L|-|1|DIRECCION: Calle 1", "T|L|-|1|CP/CIUDAD: Madrid",
                           "TABLE|Tipo,Base,Cuota|IVA 21%,16.53 EUR,3.47 EUR"}) {
    EXPECT_TRUE(has(lines, line)) << line;
  }
  EXPECT_FALSE(has(lines, "T|C|-|0|Cabecera"));  // the issuer's address block replaces the header text
  // Without the address the recipient can't be built, and the build stops there instead of
  // printing an invoice with a gap.
  d.client_address.reset();
  EXPECT_EQ(build_order_receipt_document(facts).error(), "invoice client snapshot is incomplete");
}

TEST(OrderReceipt, RefundDeductionsAndAmountDue) {
  auto facts = cash_sale();
  auto& d = facts.document;
  d.invoice_number = "A-R5-0000001";
  d.invoice_type = InvoiceType::Refund;
  d.notes = "Mancha";
  // 1.00 and 2.00, with a line discount of 0.00, have to come out as one row of -3.00.
  d.percent_discount_amount = "1.00";
  d.fixed_discount_amount = "2.00";
  d.gift_card_amount_used = "5.00";
  facts.used_gift_cards = {"ABCDE12345"};
  facts.client_balance = Cents("7.50");
  // The document still holds 30.00 of change from cash_sale, so the missing CAMBIO row is due to
  // this flag and not to a zero amount.
  facts.payment_summary.is_sale_money = false;
  facts.payment_summary.cash = "-20.00";
  // A remainder other than zero prints its own row and suppresses PAGADO, while the group's
  // PENDIENTE still appears.
  facts.payment_summary.remainder = "-10.00";
  facts.group_amount_due = Cents("12.00");
  auto lines = lines_of(facts);
  for (const char* line : {"T|L|-|0|TIPO: DEVOLUCIÓN (FACTURA SIMPLIFICADA RECTIFICATIVA)", "T|L|-|0|MOTIVO: Mancha",
                           "KV|DESCUENTO TOTAL|-3.00 EUR", "KV|TARJETA REGALO|-5.00 EUR", "KV|  ABCDE12345|",
                           "KV|SALDO ACTUAL|7.50", "KV|EFECTIVO|-20.00 EUR", "KV|PENDIENTE DESCONTADO|-10.00 EUR",
                           "KV|PENDIENTE|12.00 EUR"}) {
    EXPECT_TRUE(has(lines, line)) << line;
  }
  EXPECT_FALSE(has(lines, "KV|CAMBIO|30.00 EUR"));
  // Searches by prefix because a PAGADO row with any amount would be wrong here.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("KV|PAGADO"); }), 0);

  // The counterpart with no remainder: 8.00 cash plus 0.00 card minus 0.00 change gives PAGADO
  // 8.00, directly above PENDIENTE.
  auto sale = cash_sale();
  sale.group_amount_due = Cents("12.00");
  sale.document.paid_cash_amount = "8.00";
  sale.document.change_amount = "0.00";
  sale.payment_summary.cash = "8.00";
  auto due = lines_of(sale);
  auto paid = index_of(due, "KV|PAGADO|8.00 EUR");
  ASSERT_LT(paid, due.size());
  EXPECT_EQ(due[paid + 1], "KV|PENDIENTE|12.00 EUR");
}

TEST(OrderReceipt, CancelledSaleShowsPayBacks) {
  auto facts = cash_sale();
  facts.issuer.is_cancelled = true;
  facts.document.client_amount_returned = "0.00";
  // Only the paid-back cash differs from zero, so the other two pay-backs leave no rows.
  facts.payment_summary.cancellation = PaymentCancellation{"-20.00", "0.00", "0.00"};
  facts.payment_summary.returned_gift_card_number = "QWERT12345";
  // This field is a plain number of cents, so 500 has to print as 5.00 EUR.
  facts.payment_summary.returned_gift_card_amount = 500;
  auto lines = lines_of(facts);
  // Index 2 is right after the shop name and the header text, as these facts have neither barcode
  // nor issuer.
  EXPECT_EQ(index_of(lines, "T|C|b|2|ANULADA"), 2u);
  // Both cash rows share a label and differ by amount, which lets the test find each one. The
  // voucher must stand between them, among the pay-backs.
  auto cash = index_of(lines, "KV|EFECTIVO|50.00 EUR");
  auto voucher = index_of(lines, "KV|DTO. VALE QWERT12345|5.00 EUR");
  auto back = index_of(lines, "KV|EFECTIVO|-20.00 EUR");
  ASSERT_LT(back, lines.size());
  EXPECT_LT(cash, voucher);
  EXPECT_LT(voucher, back);
}

TEST(OrderReceipt, SlipsGiftCardsFooterAndFiscalQr) {
  auto facts = cash_sale();
  CardSlip plain;
  plain.amount = "20.00";
  CardSlip pin = plain;
  pin.pin_verified = true;
  pin.amount = "5.00";
  // Both slips get a customer copy but only one a merchant copy, which the counts of 2 and 1 below
  // check.
  facts.card_slips = {pin, plain};
  facts.issued_gift_cards = {{"AAAAA11111", "10.00", printing::GiftCardReceiptTitle::Vale, true},
                             {"BBBBB22222", "5.00", printing::GiftCardReceiptTitle::ChequeRegalo, true}};
  facts.footer_text = "Gracias";
  facts.document.fiscal_provider = FiscalProvider::Verifactu;
  facts.document.fiscal_qr_payload = "https://qr.test/?a=1";
  // An issuer without an address does two things here: its presence turns the tax table on, and
  // the missing address keeps the header text in print.
  facts.issuer.issuer = InvoiceIssuer{"Sol SL", std::nullopt};
  auto lines = lines_of(facts);
  auto customer = index_of(lines, "T|C|b|0|EJEMPLAR PARA EL CLIENTE");
  auto vale = index_of(lines, "T|C|b|2|VALE");
  auto second_card = index_of(lines, "T|C|b|2|CHEQUE REGALO");
  auto footer = index_of(lines, "T|C|-|0|Gracias");
  auto qr = index_of(lines, "QR|https://qr.test/?a=1");
  auto table = index_of(lines, "TABLE|Tipo,Base,Cuota|IVA 21%,16.53 EUR,3.47 EUR");
  auto merchant = index_of(lines, "T|C|b|0|EJEMPLAR PARA EL COMERCIO");
  // The merchant copy closes the chain of comparisons, so it is the index that has to be known to
  // exist.
  ASSERT_LT(merchant, lines.size());
  EXPECT_LT(customer, vale);
  // Each card starts after a blank line, and between the two the barcode of the first is followed
  // by a separator and then that blank line.
  EXPECT_EQ(lines[vale - 1], "BLANK");
  EXPECT_EQ(lines[second_card - 1], "BLANK");
  EXPECT_EQ(lines[second_card - 2], "SEP");
  EXPECT_EQ(lines[second_card - 3], "BAR|AAAAA11111");
  EXPECT_LT(second_card, footer);
  EXPECT_EQ(lines[qr - 1], "T|C|b|0|QR tributario:");
  EXPECT_EQ(lines[qr + 1], "T|C|b|0|VERI*FACTU");
  EXPECT_LT(footer, qr);
  EXPECT_LT(qr, table);
  EXPECT_LT(table, merchant);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "T|C|b|0|EJEMPLAR PARA EL CLIENTE"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "T|C|b|0|EJEMPLAR PARA EL COMERCIO"), 1);
  EXPECT_TRUE(has(lines, "T|C|-|0|Calle Mayor 2"));  // the issuer has no address block

  // The same receipt with the other provider moves the QR section below the tax table, after a
  // blank line. The caption is the id value taken from the payload.
  facts.document.fiscal_provider = FiscalProvider::Ticketbai;
  facts.document.fiscal_qr_payload = "https://tbai.test/qr/?id=TBAI-B1-010524-X-1&s=A";
  lines = lines_of(facts);
  auto code = index_of(lines, "T|C|b|0|TBAI-B1-010524-X-1");
  table = index_of(lines, "TABLE|Tipo,Base,Cuota|IVA 21%,16.53 EUR,3.47 EUR");
  ASSERT_LT(code, lines.size());
  EXPECT_LT(table, code);
  EXPECT_EQ(lines[code - 1], "BLANK");
  EXPECT_EQ(lines[code + 1], "QR|https://tbai.test/qr/?id=TBAI-B1-010524-X-1&s=A");
}

TEST(OrderReceipt, DiscountOverflowAndTaxFailures) {
  auto facts = cash_sale();
  // This amount is 9223372036854775807 cents, the largest signed 64-bit value, so adding 1.00 no
  // longer fits.
  facts.document.percent_discount_amount = "92233720368547758.07";
  facts.document.fixed_discount_amount = "1.00";
  EXPECT_EQ(build_order_receipt_document(facts).error(), "integer overflow");
  // A line's amount before its discount, and the paid amount beside an amount due.
  auto line = cash_sale();
  line.document.items[0].line_total_amount = "92233720368547758.07";
  // One cent on top of the largest amount is enough to fail the sum of line total and line
  // discount.
  line.document.items[0].line_discount_amount = "0.01";
  EXPECT_EQ(build_order_receipt_document(line).error(), "integer overflow");
  auto paid = cash_sale();
  // The paid amount is summed only when the group owes something, so without this line the
  // overflow would never be reached.
  paid.group_amount_due = Cents("1.00");
  paid.document.paid_cash_amount = "92233720368547758.07";
  paid.document.paid_card_amount = "0.01";
  // The change has to be zero too. Taking off the 30.00 of cash_sale would bring the wide sum back
  // into range, and no failure would follow.
  paid.document.change_amount = "0.00";
  EXPECT_EQ(build_order_receipt_document(paid).error(), "integer overflow");
  auto taxed = cash_sale();
  taxed.receipt_tax_breakdown_print_enabled = true;
  taxed.document.tax_breakdown.clear();
  EXPECT_EQ(build_order_receipt_document(taxed).error(), "order tax_breakdown is required");
  // The tax breakdown is still empty at this point, so this also shows that the invoice number is
  // checked first.
  taxed.document.invoice_number = "A0000001";
  EXPECT_EQ(build_order_receipt_document(taxed).error(), "invoice number A0000001 carries no AEAT type");
}

// Holds a database with order 1 and a full invoice, order 2, that relates to it. The converted
// document points at order 1 as well, and card() stores gift cards under that same order and
// location. googletest builds a new fixture for each test.
struct ConversionSlips : ::testing::Test {
  testing::ReceiptsDb db;
  printing::TerminalPrintSettings settings;
  TerminalContext terminal{"B1", "laundry", "Centro", "term-1"};
  OrderDocument converted;
  void SetUp() override {
    db.add({.order_id = 1});
    db.add({.order_id = 2, .type = "full", .number = "A-F3-0000001", .related = "1"});
    converted.location_name = "Centro";
    converted.invoice_related_order_id = 1;
    settings.paper_size = "80mm";
  }
  // The last character of the number becomes the last digit of the creation second, so AAAAA11111
  // is stored at 10:00:01. The number must not be empty and has to end in a digit.
  void card(const std::string& number, int amount) {
    db.exec(fmt::format("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, source_order_location_name, "
                        "source_order_id, created_at) VALUES ('B1', 'laundry', '{}', {}, 'Centro', 1, '2024-05-01 "
                        "10:00:0{}')",
                        number, amount, number.back()));
  }
};

// Goes through the conditions one at a time on the same fixture, so each step relies on the
// settings and cards left by those before it. A result that holds no job is a success and differs
// from a failure.
TEST_F(ConversionSlips, NoJobWithoutTicketPrinterOrCards) {
  auto none = build_conversion_gift_card_slips_job(*db.crud, terminal, converted, settings);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);  // no receipt printer
  settings.receipt_printer_id = "p1";
  none = build_conversion_gift_card_slips_job(*db.crud, terminal, converted, settings);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);  // no cards
  card("AAAAA11111", 1000);
  settings.paper_size = "A4";
  auto bad = build_conversion_gift_card_slips_job(*db.crud, terminal, converted, settings);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "thermal paper_size is invalid");
  // With the paper size valid again, the build gets as far as the printer and fails, because
  // nothing in this test stores a printer p1.
  settings.paper_size = "80mm";
  auto missing = build_conversion_gift_card_slips_job(*db.crud, terminal, converted, settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code.code, "PRINTER_NOT_FOUND");
  // Settings and card are those of the failing call above. Without a related order the outcome is
  // no job, and the unknown printer is no longer reported.
  converted.invoice_related_order_id.reset();
  auto unrelated = build_conversion_gift_card_slips_job(*db.crud, terminal, converted, settings);
  ASSERT_TRUE(unrelated);
  EXPECT_FALSE(*unrelated);
}

// Compares single blocks in full, which shows that push_gift_card_block adds no separator or blank
// line itself. The second card has its amount hidden, so that line is missing and the rest stays
// in the same order.
TEST(ConversionSlipsDocument, BlocksSeparatedBySeparatorAndBlankLine) {
  print::ThermalDocument doc;
  push_gift_card_block(doc, {"AAAAA11111", "10.00", printing::GiftCardReceiptTitle::ChequeRegalo, true});
  EXPECT_EQ(describe(doc), (std::vector<std::string>{"T|C|b|2|CHEQUE REGALO", "T|C|b|2|10.00 EUR",
                                                     "T|C|b|2|AAAAA11111", "BAR|AAAAA11111"}));
  print::ThermalDocument vale;
  push_gift_card_block(vale, {"BBBBB22222", "5.00", printing::GiftCardReceiptTitle::Vale, false});
  EXPECT_EQ(describe(vale), (std::vector<std::string>{"T|C|b|2|VALE", "T|C|b|2|BBBBB22222", "BAR|BBBBB22222"}));
}

}  // namespace
}  // namespace velmora::orders
