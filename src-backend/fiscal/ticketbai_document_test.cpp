/*
 * Builds one sample invoice snapshot, feeds variations of it to the TicketBAI writers and compares
 * the unsigned XML, or the exact error text, with what is expected. The two helpers that make the
 * snapshot and the writer input supply the starting point, and the tests then change single
 * fields. The checks move from choosing the invoice type to whole invoices, refused inputs, and
 * finally chaining and the correction requests. No database row or signature is made here; where a
 * signature is needed, a run of repeated letters takes its place so that its length can be
 * checked.
 */
#include "fiscal/ticketbai_document.hpp"

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/ticketbai_signature.hpp"
#include "fiscal/ticketbai_test_support.hpp"

namespace velmora::fiscal {
namespace {

using testing::ticketbai_issuer_context;

// The client fields are untidy on purpose: the tax id is lower case with spaces around it, and the
// name has outer spaces and an ampersand. The full invoice test expects "B12345674" and "Cliente
// &amp; Hijos", which covers trimming, upper-casing and escaping. The amounts agree in cents: 1000
// base plus 210 tax gives 1210.
FiscalDocumentSnapshot document(std::string kind) {
  FiscalDocumentSnapshot s;
  s.order_id = 7;
  s.invoice_number = "A-2025-17";
  s.document_kind = std::move(kind);
  s.location_name = "Centro";
  s.issued_at = "2025-03-05T09:20:30Z";
  s.tax_type = "iva";
  s.tax_lines = {FiscalTaxLine{"21.00", Cents{1000}, Cents{210}}};
  s.total_tax = Cents{210};
  s.total_amount = Cents{1210};
  s.client_tax_id = " b12345674 ";
  s.client_name = "  Cliente & Hijos ";
  return s;
}

// The same instant as the snapshot's issued_at, with a one-hour offset: 09:20:30 UTC reads
// 10:20:30 on the store's wall clock.
ZonedDateTime issue_time() {
  return ZonedDateTime{UtcDateTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 5}} + std::chrono::hours{9} +
                           std::chrono::minutes{20} + std::chrono::seconds{30},
                       std::chrono::hours{1}};
}

// The returned input keeps a reference to doc, not a copy, so doc must outlive it. It also means
// that changes made to doc after this call still reach the writer, which the refused-input cases
// depend on.
TicketbaiDocumentInput input_of(const FiscalDocumentSnapshot& doc) {
  // The fields are filled by position: no references, one line, then no recipient address,
  // previous invoice or operation date. Reordering the struct's members would change what these
  // braces mean.
  TicketbaiDocumentInput in{doc, issue_time(), {}, {{"Lavado", "1.00", "12.10", "0.00", "12.10"}}, {}, {}, {}, false};
  return in;
}

std::string text_of(const std::string& xml, std::string_view name) { return xml_element_text(xml, name).value_or("<none>"); }
// Looks for the exact start tag without attributes. The leading "<" matters: searching for
// Destinatarios must not match inside <VariosDestinatarios>.
bool has(const std::string& xml, std::string_view name) { return xml.find("<" + std::string(name) + ">") != std::string::npos; }

TEST(TicketbaiDocument, InvoiceTypes) {
  using Kind = TicketbaiInvoiceType::Kind;
  struct Case {
    std::string kind;
    bool replaces;
    bool rectifying;
    Kind expected;
    std::string code;
    bool substitution;
  };
  // A simplified invoice ignores both flags. For a full invoice, rectifying gives R4 by
  // substitution, and replacing a simplified one gives a replacement. Refunds and adjustments take
  // R1 when rectifying and R5 otherwise; they differ in the last column, where a refund goes by
  // differences and an adjustment by substitution.
  const std::vector<Case> cases = {
      {"simplified", true, true, Kind::Simplified, "", false}, {"full", false, true, Kind::Rectification, "R4", true},
      {"full", true, false, Kind::Replacement, "", false},     {"full", false, false, Kind::Full, "", false},
      {"refund", false, true, Kind::Rectification, "R1", false}, {"refund", false, false, Kind::Rectification, "R5", false},
      {"adjustment", false, true, Kind::Rectification, "R1", true},
      {"adjustment", false, false, Kind::Rectification, "R5", true},
  };
  for (const auto& c : cases) {
    auto type = resolve_ticketbai_invoice_type(c.kind, c.replaces, c.rectifying);
    ASSERT_TRUE(type) << c.kind;
    EXPECT_EQ(type->kind, c.expected) << c.kind;
    EXPECT_EQ(type->code, c.code) << c.kind;
    EXPECT_EQ(type->substitution, c.substitution) << c.kind;
  }
  // The document kind is matched with its case, so "Full" is refused although "full" is accepted.
  EXPECT_EQ(resolve_ticketbai_invoice_type("Full", false, false).error(), "unsupported ticketbai invoice type: Full");
}

TEST(TicketbaiDocument, SimplifiedInvoiceContent) {
  auto doc = document("simplified");
  auto in = input_of(doc);
  // 261 characters go in and 250 must come out, so the carriage return at the end is cut off with
  // the surplus.
  in.lines[0].description = std::string(260, 'x') + "\r";
  auto written = write_ticketbai_invoice(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba), in);
  ASSERT_TRUE(written) << written.error();
  const auto& c = written->content;
  EXPECT_EQ(written->root_name, "T:TicketBai");
  EXPECT_EQ(written->namespace_declaration.size(), 31u);
  EXPECT_TRUE(c.starts_with("<Cabecera><IDVersionTBAI>1.2</IDVersionTBAI></Cabecera><Sujetos><Emisor><NIF>B12345678"
                            "</NIF><ApellidosNombreRazonSocial>Lavandería Sol &amp; Co</ApellidosNombreRazonSocial>"
                            "</Emisor><VariosDestinatarios>N</VariosDestinatarios>"));
  // The snapshot does have a client tax id and name, but a simplified invoice leaves them out.
  EXPECT_FALSE(has(c, "Destinatarios"));
  // The number is split at its last hyphen: "A-2025-17" gives series "A-2025" and number "17".
  EXPECT_EQ(text_of(c, "SerieFactura"), "A-2025");
  EXPECT_EQ(text_of(c, "NumFactura"), "17");
  EXPECT_EQ(text_of(c, "FechaExpedicionFactura"), "05-03-2025");
  EXPECT_EQ(text_of(c, "HoraExpedicionFactura"), "10:20:30");
  EXPECT_EQ(text_of(c, "FacturaSimplificada"), "S");
  EXPECT_EQ(text_of(c, "DescripcionDetalle"), std::string(250, 'x'));
  EXPECT_FALSE(has(c, "EncadenamientoFacturaAnterior"));
  EXPECT_FALSE(has(c, "FechaOperacion"));
  EXPECT_TRUE(c.ends_with("<Software><LicenciaTBAI>TBAIARVELMORA0000000</LicenciaTBAI><EntidadDesarrolladora><NIF>"
                          "A12345674</NIF></EntidadDesarrolladora><Nombre>Velmora POS</Nombre><Version>1.4.2</Version>"
                          "</Software></HuellaTBAI>"));

  // Now 249 letters plus the carriage return make exactly 250, so the return survives and is
  // written as "&#xD;". The limit therefore counts characters before escaping; counting the
  // five-character escape would cut into it.
  in.lines[0].description = std::string(249, 'y') + "\r";
  auto cr = write_ticketbai_invoice(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba), in);
  EXPECT_NE(cr->content.find(std::string(249, 'y') + "&#xD;</DescripcionDetalle>"), std::string::npos);
}

TEST(TicketbaiDocument, RecipientsAndRectifications) {
  const auto araba = ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba);
  const auto gipuzkoa = ticketbai_issuer_context(FiscalProviderSetting::TicketbaiGipuzkoa);

  auto full = document("full");
  auto in = input_of(full);
  auto written = write_ticketbai_invoice(araba, in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->content.find("<Destinatarios><IDDestinatario><NIF>B12345674</NIF><ApellidosNombreRazonSocial>"
                                  "Cliente &amp; Hijos</ApellidosNombreRazonSocial></IDDestinatario></Destinatarios>"),
            std::string::npos);
  // The input that Araba has just accepted fails for Gipuzkoa, where a full invoice must carry the
  // recipient's address.
  EXPECT_EQ(write_ticketbai_invoice(gipuzkoa, in).error(), "ticketbai recipient address is required in Gipuzkoa");
  in.recipient_address = TicketbaiAddress{"Calle Mayor 1", "20001"};
  written = write_ticketbai_invoice(gipuzkoa, in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->content.find("<CodigoPostal>20001</CodigoPostal><Direccion>Calle Mayor 1</Direccion>"),
            std::string::npos);

  // A simplified refund (R5) keeps "S" and no recipients.
  auto refund = document("refund");
  auto refund_in = input_of(refund);
  // A refund needs a source document; without one the writer refuses it, as the refused-input
  // cases show.
  refund_in.references = {{"A-2025-16", "01-03-2025", Cents{500}, Cents{105}}};
  written = write_ticketbai_invoice(araba, refund_in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(text_of(written->content, "FacturaSimplificada"), "S");
  EXPECT_FALSE(has(written->content, "Destinatarios"));
  EXPECT_NE(written->content.find("<FacturaRectificativa><Codigo>R5</Codigo><Tipo>I</Tipo></FacturaRectificativa>"
                                  "<FacturasRectificadasSustituidas><IDFacturaRectificadaSustituida><SerieFactura>"
                                  "A-2025</SerieFactura><NumFactura>16</NumFactura><FechaExpedicionFactura>01-03-2025"
                                  "</FechaExpedicionFactura></IDFacturaRectificadaSustituida>"),
            std::string::npos);

  // An adjustment sums every reference into the substitution amounts.
  auto adjustment = document("adjustment");
  auto adjustment_in = input_of(adjustment);
  // References are summed with their signs: 500 - 200 = 300 cents gives a base of 3.00, and 105 -
  // 42 = 63 cents gives a tax of 0.63.
  adjustment_in.references = {{"A-2025-15", "01-03-2025", Cents{500}, Cents{105}},
                              {"A-2025-16", "02-03-2025", Cents{-200}, Cents{-42}}};
  written = write_ticketbai_invoice(araba, adjustment_in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->content.find("<Tipo>S</Tipo><ImporteRectificacionSustitutiva><BaseRectificada>3.00"
                                  "</BaseRectificada><CuotaRectificada>0.63</CuotaRectificada>"),
            std::string::npos);

  auto replacement = document("full");
  // This flag on the snapshot turns a full invoice into a replacement, which then must name its
  // source documents.
  replacement.replaces_simplified = true;
  auto replacement_in = input_of(replacement);
  replacement_in.references = adjustment_in.references;
  written = write_ticketbai_invoice(araba, replacement_in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->content.find("<FacturaEmitidaSustitucionSimplificada>S</FacturaEmitidaSustitucionSimplificada>"
                                  "<FacturasRectificadasSustituidas><IDFacturaRectificadaSustituida>"),
            std::string::npos);
  // A replacement lists its sources in the same block as a rectification does, but has no
  // rectification code or type.
  EXPECT_FALSE(has(written->content, "FacturaRectificativa"));
}

TEST(TicketbaiDocument, RefusedInputs) {
  const auto araba = ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba);
  struct Case {
    std::string name;
    std::function<void(FiscalDocumentSnapshot&, TicketbaiDocumentInput&)> change;
    std::string error;
  };
  // The cases start from a full invoice that the writer accepts, so the expected error comes from
  // the change made. "B12345679" differs from the good tax id in its last character alone, so the
  // check goes beyond the shape of the id. The refund case also drops the tax id, and still must
  // report the missing source document. In the last case the invoice's own number is fine; the
  // previous invoice's number has to pass the character check too.
  const std::vector<Case> cases = {
      {"igic", [](auto& d, auto&) { d.tax_type = "igic"; }, "ticketbai supports IVA only, got igic"},
      {"no lines", [](auto&, auto& in) { in.lines.clear(); }, "ticketbai invoice has no lines"},
      {"full with reference",
       [](auto&, auto& in) { in.references = {{"A-1", "01-03-2025", Cents{1}, Cents{0}}}; },
       "ticketbai source documents are required exactly for replacements and rectifications"},
      {"refund without reference", [](auto& d, auto&) { d.document_kind = "refund"; d.client_tax_id.reset(); },
       "ticketbai source documents are required exactly for replacements and rectifications"},
      {"no client tax id", [](auto& d, auto&) { d.client_tax_id.reset(); }, "client_tax_id is invalid"},
      {"bad client tax id", [](auto& d, auto&) { d.client_tax_id = "B12345679"; }, "client_tax_id is invalid"},
      {"blank client name", [](auto& d, auto&) { d.client_name = "  "; }, "ticketbai recipient name is required"},
      {"number without series", [](auto& d, auto&) { d.invoice_number = "A17"; },
       "ticketbai invoice number has no series: A17"},
      {"previous with bad number",
       [](auto&, auto& in) { in.previous = TicketbaiPrevious{"P%-1", "01-03-2025", "SIG"}; },
       "ticketbai invoice number contains a forbidden character: P%-1"},
  };
  for (const auto& c : cases) {
    // Snapshot and input are made anew in each round, so one case's change cannot leak into the
    // next.
    auto doc = document("full");
    auto in = input_of(doc);
    c.change(doc, in);
    auto written = write_ticketbai_invoice(araba, in);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error(), c.error) << c.name;
  }
}

TEST(TicketbaiDocument, ChainingAndCorrections) {
  const auto araba = ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba);
  auto doc = document("simplified");
  auto in = input_of(doc);
  in.operation_date = "04-03-2025";
  // The signature is 120 characters long and the file must carry the first 100, as the expected
  // text below shows.
  in.previous = TicketbaiPrevious{"A-2025-16", "04-03-2025", std::string(120, 'Q')};
  auto written = write_ticketbai_invoice(araba, in);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->content.find("<HuellaTBAI><EncadenamientoFacturaAnterior><SerieFacturaAnterior>A-2025"
                                  "</SerieFacturaAnterior><NumFacturaAnterior>16</NumFacturaAnterior>"
                                  "<FechaExpedicionFacturaAnterior>04-03-2025</FechaExpedicionFacturaAnterior>"
                                  "<SignatureValueFirmaFacturaAnterior>" +
                                  std::string(100, 'Q') + "</SignatureValueFirmaFacturaAnterior>"),
            std::string::npos);
  // The operation date is optional and, when given, comes first in DatosFactura. The simplified
  // invoice test covers its absence.
  EXPECT_NE(written->content.find("<DatosFactura><FechaOperacion>04-03-2025</FechaOperacion>"), std::string::npos);

  // The correction writers take the HuellaTBAI element out of this text, so unsigned content
  // wrapped in its root element is enough for them.
  const std::string signed_file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><T:TicketBai " +
                                  written->namespace_declaration + ">" + written->content + "</T:TicketBai>";
  // The rejected signature is cut in the same way as the previous invoice's: 150 characters in,
  // 100 out.
  auto correction = write_ticketbai_correction_issue(araba, in, signed_file, std::string(150, 'Z'));
  ASSERT_TRUE(correction) << correction.error();
  EXPECT_TRUE(correction->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><T:SubsanacionModificacionTicketBAI "
                                      "xmlns:T=\"urn:ticketbai:zuzendu-alta\"><Cabecera><IDVersion>1.0</IDVersion>"
                                      "<Accion>SUBSANAR</Accion></Cabecera><Sujetos>"));
  // The extracted HuellaTBAI follows the rebuilt invoice directly, with the chaining data of the
  // rejected file still inside.
  EXPECT_NE(correction->find("</Factura><HuellaTBAI><EncadenamientoFacturaAnterior>"), std::string::npos);
  EXPECT_TRUE(correction->ends_with("</HuellaTBAI><SignatureValueFirmaFactura>" + std::string(100, 'Z') +
                                    "</SignatureValueFirmaFactura></T:SubsanacionModificacionTicketBAI>"));

  auto cancel = write_ticketbai_correction_cancel(araba, "A-2025-17", "05-03-2025", signed_file, "SIG");
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_NE(cancel->find("<T:SubsanacionAnulacionTicketBAI xmlns:T=\"urn:ticketbai:zuzendu-baja\"><Cabecera>"
                         "<IDVersion>1.0</IDVersion></Cabecera><IDFactura><Emisor>"),
            std::string::npos);
  // A signature shorter than 100 characters is written whole, without padding.
  EXPECT_TRUE(cancel->ends_with("<SignatureValueFirmaAnulacion>SIG</SignatureValueFirmaAnulacion>"
                                "</T:SubsanacionAnulacionTicketBAI>"));

  // Exactly one element is required. Two are refused just as none is, rather than the first being
  // taken.
  EXPECT_EQ(extract_huella_tbai("<a><HuellaTBAI>1</HuellaTBAI><HuellaTBAI>2</HuellaTBAI></a>").error(),
            "TicketBAI file must contain one HuellaTBAI");
  EXPECT_EQ(extract_huella_tbai("<a></a>").error(), "TicketBAI file must contain one HuellaTBAI");
  // The extraction error passes through the correction writer unchanged.
  EXPECT_EQ(write_ticketbai_correction_cancel(araba, "A-2025-17", "05-03-2025", "<a></a>", "SIG").error(),
            "TicketBAI file must contain one HuellaTBAI");
}

}  // namespace
}  // namespace velmora::fiscal
