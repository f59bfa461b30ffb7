/*
 * Checks build_invoice_page on documents made in memory, so no test here needs a database. Each
 * test starts from the same valid invoice and inputs and changes just the fields it is about. Most
 * checks look for exact pieces of markup, including neighbouring tags, which also fixes the order
 * of the sections. A change of markup in the page therefore has to be matched here.
 */
#include "orders/receipts/invoice_page.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>


namespace velmora::orders {
namespace {

OrderDocument full_invoice() {
  OrderDocument d;
  d.invoice_number = "A-F1-0000001";
  d.invoice_type = InvoiceType::Full;
  d.order_group_number = "A-F1-0000001";
  d.tax_id = "B12345678";
  d.tax_type = "iva";
  d.total_amount = "12.10";
  d.client_name = "Ana";
  d.client_tax_id = "12345678Z";
  d.client_address = "Calle 1";
  d.tax_breakdown = {{"21.00", "10.00", "2.10"}, {"10.00", "0.00", "0.00"}};
  OrderDocumentLine line;
  line.name = "Camisa";
  line.quantity = "2.00";
  line.price = "6.05";
  line.line_total_amount = "12.10";
  d.items.push_back(line);
  return d;
}

// The issuer has an address, which hides any header text until a test removes it.
InvoicePageInputs inputs() {
  InvoicePageInputs in;
  in.shop_name = "Lavandería Sol";
  in.issuer = InvoiceIssuer{"Sol SL", InvoiceIssuerAddress{"Calle Mayor 2", "28001", "Madrid"}};
  in.issued_at_text = "2024-05-01 12:00";
  return in;
}

bool has(const std::string& page, std::string_view piece) { return page.find(piece) != std::string::npos; }

TEST(InvoicePage, StyleSheetIsTheFortyRules) {
  // The size counts bytes, so any edit of the style sheet, even a single space, needs a new number
  // here.
  EXPECT_EQ(invoice_page_style().size(), 3010u);
  EXPECT_TRUE(invoice_page_style().starts_with("@page{size:A4;margin:14mm}*{box-sizing:border-box}"));
  EXPECT_TRUE(invoice_page_style().ends_with("@media screen{html{width:210mm;min-height:297mm;padding:14mm}body{width:182mm}}"));
}

TEST(InvoicePage, FullInvoiceLayout) {
  auto page = build_invoice_page(full_invoice(), inputs());
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->starts_with(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>FACTURA COMPLETA A-F1-0000001</title><style>@page"));
  EXPECT_TRUE(page->ends_with("</main></body></html>"));
  EXPECT_TRUE(has(*page, "<h1>FACTURA COMPLETA</h1>"));
  // The issuer's label has an accent and the client's below has not, which tells the two address
  // cells apart.
  EXPECT_TRUE(has(*page, "<div><span>Dirección</span><strong>Calle Mayor 2</strong></div><div><span>C.P.</span>"
                         "<strong>28001</strong></div>"));
  // The fixture has neither postal code nor city, so the cell holds just the joining space. The
  // closing tags right after it show that no email cell was added.
  EXPECT_TRUE(has(*page, "<div><span>Direccion</span><strong>Calle 1</strong></div><div><span>Ciudad</span>"
                         "<strong> </strong></div></div></div></section>"));
  EXPECT_TRUE(has(*page, "<tr><td>Camisa</td><td>2.00</td><td>6.05 EUR</td><td>12.10 EUR</td></tr>"));
  // The zero row is left out.
  EXPECT_TRUE(has(*page, "<tbody><tr><td>IVA</td><td>21.00%</td><td>10.00 EUR</td><td>2.10 EUR</td></tr></tbody>"));
  EXPECT_TRUE(has(*page, "<strong class=\"total-amount\">12.10 EUR</strong>"));
  EXPECT_FALSE(has(*page, "<div class=\"shop-header\">"));
  EXPECT_FALSE(has(*page, "<section class=\"invoice-section invoice-fiscal-qr\">"));
}

TEST(InvoicePage, EscapesEveryDataValue) {
  auto doc = full_invoice();
  // Covers the apostrophe, ampersand and both angle brackets in one value; the email below adds
  // the double quote.
  doc.client_name = "O'Brien & <Sons>";
  doc.client_email = "a\"b@x.es";
  doc.items[0].name = "<b>Abrigo</b>";
  auto in = inputs();
  in.shop_name = "Sol & Luna";
  in.rectification_lines = {"SUSTITUYE: A-F2-0000001 (01-05-2024)"};
  in.gift_card_numbers = {"AB<12"};
  auto page = build_invoice_page(doc, in);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(has(*page, "<strong>O&#039;Brien &amp; &lt;Sons&gt;</strong>"));
  EXPECT_TRUE(has(*page, "<div><span>Email</span><strong>a&quot;b@x.es</strong></div>"));
  EXPECT_TRUE(has(*page, "<td>&lt;b&gt;Abrigo&lt;/b&gt;</td>"));
  EXPECT_TRUE(has(*page, "<div class=\"shop\">Sol &amp; Luna</div>"));
  // Matching the next section's opening tag as well fixes the place of these lines, directly
  // before the parties.
  EXPECT_TRUE(has(*page, "<p>SUSTITUYE: A-F2-0000001 (01-05-2024)</p><section class=\"invoice-section invoice-parties\">"));
  EXPECT_TRUE(has(*page, "<p>TARJETA REGALO: AB&lt;12</p>"));
  EXPECT_TRUE(has(*page, "font-family:Arial,'Inter'"));  // the style sheet is not escaped
}

TEST(InvoicePage, TitlesAndRefusals) {
  struct Case {
    std::string number;
    InvoiceType type;
    OrderStatus status;
    // A leading "!" marks a refusal and is cut off before the text is compared. Other values are
    // the title expected in both the title tag and the heading.
    std::string expected;  // title, or the failure text
  };
  const Case cases[] = {
      {"A-F3-0000001", InvoiceType::Full, OrderStatus::Completed, "FACTURA COMPLETA"},
      {"A-R4-0000001", InvoiceType::Full, OrderStatus::Completed, "FACTURA RECTIFICATIVA"},
      {"A-R1-0000001", InvoiceType::Refund, OrderStatus::Completed, "DEVOLUCIÓN (FACTURA RECTIFICATIVA)"},
      {"A-R3-0000001", InvoiceType::Adjustment, OrderStatus::Completed, "CORRECCIÓN (FACTURA RECTIFICATIVA)"},
      {"A-F1-0000001", InvoiceType::Full, OrderStatus::Cancelled, "FACTURA COMPLETA · ANULADA"},
      {"A-F2-0000001", InvoiceType::Simplified, OrderStatus::Completed, "!invoice HTML is only supported for full invoices"},
      {"A-R5-0000001", InvoiceType::Refund, OrderStatus::Completed, "!invoice HTML is only supported for full invoices"},
      {"A0000001", InvoiceType::Full, OrderStatus::Completed, "!invoice number A0000001 carries no AEAT type"},
  };
  for (const auto& c : cases) {
    auto doc = full_invoice();
    doc.invoice_number = c.number;
    doc.invoice_type = c.type;
    doc.order_status = c.status;
    auto page = build_invoice_page(doc, inputs());
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(page) << c.number;
      EXPECT_EQ(page.error(), c.expected.substr(1));
      // A refused case has no page, so the title checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(page) << c.number << ": " << page.error();
    EXPECT_TRUE(has(*page, fmt::format("<title>{} {}</title>", c.expected, c.number))) << c.number;
    EXPECT_TRUE(has(*page, fmt::format("<h1>{}</h1>", c.expected))) << c.number;
  }
}

TEST(InvoicePage, DocumentChecks) {
  // Each refusal starts from a fresh valid invoice with one defect, so the error text can come
  // from that defect alone.
  auto no_tax = full_invoice();
  no_tax.tax_breakdown.clear();
  EXPECT_EQ(build_invoice_page(no_tax, inputs()).error(), "order tax_breakdown is required");
  auto no_address = full_invoice();
  no_address.client_address.reset();
  EXPECT_EQ(build_invoice_page(no_address, inputs()).error(), "invoice client snapshot is incomplete");
  auto bad_tax = full_invoice();
  bad_tax.tax_type = "vat";
  EXPECT_EQ(build_invoice_page(bad_tax, inputs()).error(), "tax_type is invalid");
  auto all_zero = full_invoice();
  // A breakdown with only zero rows is not the same as an empty one: the page is built, but its
  // summary section has no table.
  all_zero.tax_breakdown = {{"21.00", "0.00", "0.00"}};
  auto page = build_invoice_page(all_zero, inputs());
  ASSERT_TRUE(page);
  EXPECT_TRUE(has(*page, "<section class=\"invoice-summary\"></section>"));
}

TEST(InvoicePage, HeaderTextOnlyWithoutIssuerAddress) {
  auto in = inputs();
  // Holds CR LF, LF and a lone CR, with spaces at both ends. The expected result has three breaks,
  // so the CR LF pair counts once, and the ampersand is escaped while the breaks are not.
  in.header_text = "  Uno\r\nDos\nTres\rCuatro & co  ";
  auto with_address = build_invoice_page(full_invoice(), in);
  ASSERT_TRUE(with_address);
  EXPECT_FALSE(has(*with_address, "<div class=\"shop-header\">"));
  // Same text, now without the address, so the header text appears and the issuer section shrinks
  // to name and tax id.
  in.issuer.address.reset();
  auto page = build_invoice_page(full_invoice(), in);
  ASSERT_TRUE(page);
  EXPECT_TRUE(has(*page, "<div class=\"shop-header\">Uno<br>Dos<br>Tres<br>Cuatro &amp; co</div><h1>"));
  EXPECT_TRUE(has(*page, "<section class=\"issuer\"><div><span>Titular</span><strong>Sol SL</strong></div><div>"
                         "<span>NIF</span><strong>B12345678</strong></div></section>"));
}

TEST(InvoicePage, FiscalQrPlacement) {
  auto verifactu = full_invoice();
  verifactu.fiscal_provider = FiscalProvider::Verifactu;
  verifactu.fiscal_qr_payload = "https://example.test/qr?nif=B1&num=A-F1-0000001";
  auto page = build_invoice_page(verifactu, inputs());
  ASSERT_TRUE(page) << page.error();
  auto qr = page->find("<section class=\"invoice-section invoice-fiscal-qr\"><div class=\"invoice-qr\"><div>QR tributario:</div><div class=\"qr-code\"><?xml");
  ASSERT_NE(qr, std::string::npos);
  // Comparing positions proves that the section lies inside the header, which a plain search for
  // the markup would not.
  EXPECT_LT(qr, page->find("</header>"));
  EXPECT_TRUE(has(*page, "</svg></div><div>VERI*FACTU</div></div></section></header>"));

  auto ticketbai = full_invoice();
  ticketbai.fiscal_provider = FiscalProvider::Ticketbai;
  ticketbai.fiscal_qr_payload = "https://tbai.test/qr/?id=TBAI-B12345678-010524-abc-123&s=A&nf=1";
  page = build_invoice_page(ticketbai, inputs());
  ASSERT_TRUE(page) << page.error();
  // Here the section follows the totals. Its caption is the value of the id parameter in the
  // payload, and the next check shows that no footer line comes after the code.
  EXPECT_TRUE(has(*page, "</section></section><section class=\"invoice-section invoice-fiscal-qr\"><div "
                         "class=\"invoice-qr\"><div>TBAI-B12345678-010524-abc-123</div><div class=\"qr-code\">"));
  EXPECT_TRUE(has(*page, "</svg></div></div></section></main>"));

  // A provider without a payload is no error: the page is built and the QR section is left out.
  auto no_payload = full_invoice();
  no_payload.fiscal_provider = FiscalProvider::Verifactu;
  EXPECT_FALSE(has(*build_invoice_page(no_payload, inputs()), "<section class=\"invoice-section invoice-fiscal-qr\">"));
}

}  // namespace
}  // namespace velmora::orders
