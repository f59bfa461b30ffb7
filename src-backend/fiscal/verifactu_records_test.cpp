/*
 * Pins down how invoice records are fingerprinted, chained, written as request XML and refused.
 * The tests set up a VerifactuShop, take a context and an issuer from it, and then go one of two
 * ways: the record_ functions store records that all_records reads back, while the build_
 * functions hand over a record to inspect directly. Clocks made by at are fixed, so timestamps and
 * the fingerprints that hash them come out the same on each run. Fingerprints are mostly checked
 * by rebuilding their text from the request XML, which ties what is hashed to what is sent.
 */
#include <gtest/gtest.h>

#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"

namespace velmora::fiscal {
namespace {

using testing::simplified_document;
using testing::VerifactuShop;

// Sets nothing but the snapshot. References, rectifying and operation_at keep their defaults, so a
// test that needs them assigns them on the returned input.
FiscalIssueInput of(FiscalDocumentSnapshot snapshot) {
  FiscalIssueInput in;
  in.snapshot = std::move(snapshot);
  return in;
}

// The parse result is dereferenced unchecked, so the text must be a valid timestamp. The tests
// pass UTC times ending in Z.
UtcClock at(std::string_view text) { return fixed_utc_clock(*parse_timestamp_text(text)); }

// Sorting by record id gives the order of insertion, which lets tests use records[0], records[1]
// and so on as first stored, second stored. The query sets no filter of its own, and a Centro
// context also gets the records of Norte back.
std::vector<FiscalRecord> all_records(crud::CrudContext& ctx) {
  crud::RowQuery query;
  query.sort = {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}};
  return *rows::query_fiscal_records_rows(ctx, query);
}

// A missing element becomes "?", so it shows up as a mismatch instead of a crash. The text is
// returned as it stands in the XML, with entities such as &amp; still escaped.
std::string text_of(const std::string& xml, std::string_view name) { return xml_element_text(xml, name).value_or("?"); }

// The fingerprint text rebuilt from what the stored request says.
std::string alta_text_from_request(const std::string& xml, std::string_view previous) {
  // The invoice number is unescaped because the fingerprint covers the plain text, while the XML
  // holds the escaped form. The previous fingerprint comes from the caller: a chained request has
  // two Huella elements, its predecessor's and its own, so a look-up by name could pick the wrong
  // one.
  return verifactu_alta_fingerprint_text({.tax_id = text_of(xml, "IDEmisorFactura"),
                                          .invoice_number = unescape_xml_text(text_of(xml, "NumSerieFactura")),
                                          .issue_date = text_of(xml, "FechaExpedicionFactura"),
                                          .invoice_type = text_of(xml, "TipoFactura"),
                                          .total_tax = text_of(xml, "CuotaTotal"),
                                          .total_amount = text_of(xml, "ImporteTotal"),
                                          .previous_fingerprint = previous,
                                          .generated_at = text_of(xml, "FechaHoraHusoGenRegistro")});
}

// Covers the parts a fingerprint is made of: local dates, local timestamps, the joined text and
// the hash.
TEST(VerifactuRecords, StoreLocalDatesAndFingerprintText) {
  VerifactuShop v;
  auto ctx = v.shop.context();
  // Centro is an hour ahead of UTC in January, so 23:30 on 31 January is already 00:30 on 1
  // February there. The issue date has to follow the store's day, not the UTC day.
  EXPECT_EQ(*format_fiscal_issue_date(ctx, "Centro", "2025-01-31 23:30:00"), "01-02-2025");
  EXPECT_EQ(*format_fiscal_record_timestamp(ctx, "Centro", "2025-01-31T23:30:00Z"), "2025-02-01T00:30:00+01:00");
  // Norte has an offset of one hour in July. Central European time would give 12:00+02:00 at that
  // moment, so a record stamped with that zone fails here.
  EXPECT_EQ(*format_fiscal_record_timestamp(ctx, "Norte", "2025-07-01T10:00:00Z"), "2025-07-01T11:00:00+01:00");
  auto bad = format_fiscal_issue_date(ctx, "Centro", "yesterday");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail, "invalid fiscal issue timestamp: yesterday");

  // The eight values are given by position, so their order here must match the fields of the
  // struct: tax id, number, date, type, tax, total, previous fingerprint, time.
  const std::string first = verifactu_alta_fingerprint_text({"B12345678", "A-F2-1", "01-02-2025", "F2", "2.10",
                                                              "12.10", "", "2025-02-01T00:30:00+01:00"});
  // Key names, their order and the separators are all part of what is hashed; a change to one
  // character gives another fingerprint. The Huella key is written even when no value follows it.
  EXPECT_EQ(first,
            "IDEmisorFactura=B12345678&NumSerieFactura=A-F2-1&FechaExpedicionFactura=01-02-2025&TipoFactura=F2"
            "&CuotaTotal=2.10&ImporteTotal=12.10&Huella=&FechaHoraHusoGenRegistro=2025-02-01T00:30:00+01:00");
  EXPECT_EQ(verifactu_alta_fingerprint({"B12345678", "A-F2-1", "01-02-2025", "F2", "2.10", "12.10", "",
                                        "2025-02-01T00:30:00+01:00"}),
            sha256_upper_hex(first));
  // This is the published SHA-256 test value for "abc". It checks the algorithm and the upper-case
  // hex on its own, where the comparison above would still pass if both sides were wrong in the
  // same way.
  EXPECT_EQ(sha256_upper_hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // A cancellation hashes five values under its own key names, with no type or amounts. The &
  // inside the number A&B stays as it is, neither XML-escaped nor percent-encoded.
  EXPECT_EQ(verifactu_anulacion_fingerprint_text({"B12345678", "A&B", "01-02-2025", "FF", "T"}),
            "IDEmisorFacturaAnulada=B12345678&NumSerieFacturaAnulada=A&B&FechaExpedicionFacturaAnulada=01-02-2025"
            "&Huella=FF&FechaHoraHusoGenRegistro=T");
}

// First the issuer that a complete setup yields, then one broken setting at a time, then a shop
// with no provider.
TEST(VerifactuRecords, IssuerFromSettingsAndCertificate) {
  VerifactuShop v;
  auto ctx = v.shop.context();
  auto issuer = v.issuer(ctx);
  EXPECT_EQ(issuer.issuer_tax_id, "B12345678");
  EXPECT_EQ(issuer.issuer_name, "Lavandería Sol & Co");
  EXPECT_EQ(issuer.environment_name(), "test");
  EXPECT_EQ(issuer.app_version, "1.4.2");
  ASSERT_TRUE(issuer.certificate);
  // A SHA-1 digest is 20 bytes, so its hex text has 40 characters.
  EXPECT_EQ(issuer.certificate->thumbprint_sha1.size(), 40u);

  struct Case {
    std::string name;
    std::function<void(VerifactuShop&)> change;
    // The detail is the expected beginning of the error text, not the whole of it: "failed to open
    // certificate: " is followed by a reason that the test leaves open.
    std::string code, detail;
  } cases[] = {
      {"empty password", [](VerifactuShop& s) { s.runtime.read_password = [] { return HeldCertificatePassword(""); }; },
       "AEAT_CERTIFICATE_UNAVAILABLE", "fiscal certificate password is missing; re-import the certificate in settings"},
      // The password is used as held: blanks are part of it.
      {"blank password", [](VerifactuShop& s) { s.runtime.read_password = [] { return HeldCertificatePassword(" "); }; },
       "AEAT_CERTIFICATE_UNAVAILABLE", "failed to open certificate: "},
      {"padded password",
       [](VerifactuShop& s) { s.runtime.read_password = [] { return HeldCertificatePassword(" secreto "); }; },
       "AEAT_CERTIFICATE_UNAVAILABLE", "failed to open certificate: "},
      {"unreadable cell", [](VerifactuShop& s) { s.runtime.read_password = [] { return HeldCertificatePassword(); }; },
       "AEAT_CERTIFICATE_UNAVAILABLE", "failed to read fiscal certificate password"},
      {"empty path",
       [](VerifactuShop& s) { s.shop.exec("UPDATE global_settings SET value='' WHERE key='fiscal_certificate_file_path'"); },
       "AEAT_CERTIFICATE_UNAVAILABLE", "fiscal certificate file is missing"},
      {"wrong password", [](VerifactuShop& s) { s.runtime.read_password = [] { return HeldCertificatePassword("x"); }; },
       "AEAT_CERTIFICATE_UNAVAILABLE", "failed to open certificate: "},
      {"other tenant",
       [](VerifactuShop& s) {
         // The second tenant gets a copy of the global settings, certificate path included. The
         // set-up is therefore complete, and what fails is the match between the certificate's tax
         // id and A11111111.
         s.shop.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('A11111111','laundry','X');"
                     "INSERT INTO global_settings (tax_id, store_type, key, value) SELECT 'A11111111', store_type, key,"
                     " value FROM global_settings WHERE tax_id='B12345678';");
       },
       "AEAT_CERTIFICATE_UNAVAILABLE", "certificate tax id does not match tenant tax id"},
      {"blank issuer name",
       [](VerifactuShop& s) { s.shop.exec("UPDATE store_settings SET value='  ' WHERE key='invoice_issuer_name'"); },
       "FISCAL_ISSUER_NAME_REQUIRED", ""},
  };
  for (auto& c : cases) {
    // A new shop for each case keeps one case's change to settings or password from reaching the
    // next.
    VerifactuShop s;
    c.change(s);
    // The copied settings belong to A11111111, so this case must be prepared in that tenant's
    // context; in the default one the certificate would match.
    auto cctx = c.name == "other tenant" ? s.shop.context("A11111111", "X") : s.shop.context();
    auto got = prepare_fiscal_issuer(s.runtime, cctx, cctx.scope);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().code.code, c.code) << c.name;
    // An error may come without a detail, in which case its message is compared.
    EXPECT_TRUE(got.error().detail.value_or(got.error().message).starts_with(c.detail)) << c.name;
  }

  // A shop whose provider is none is a valid state: the call succeeds and holds an empty optional.
  // The environment row is deleted as well, which shows that it is not required when fiscal
  // records are switched off.
  VerifactuShop none;
  none.shop.exec("UPDATE global_settings SET value='none' WHERE key='fiscal_provider';"
                 "DELETE FROM global_settings WHERE key='fiscal_environment';");
  auto nctx = none.shop.context();
  auto off = prepare_fiscal_issuer(none.runtime, nctx, nctx.scope);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->has_value());
}

// Follows one chain through two sales, then shows which changes begin a new chain.
TEST(VerifactuRecords, TwoSalesChainAndValidate) {
  VerifactuShop v;
  auto ctx = v.shop.context();
  auto issuer = v.issuer(ctx);
  v.add_order(1, "A-F2-0000001");
  v.add_order(2, "A-F2-0000002");
  ASSERT_TRUE(record_fiscal_issue(ctx, issuer, of(simplified_document(1, "A-F2-0000001")),
                                  at("2025-01-31T23:30:05Z")).ok());
  // Another terminal issues the second: the chain keeps the first one's installation number.
  auto second = record_fiscal_issue(ctx, issuer, of(simplified_document(2, "A-F2-0000002", "T2")),
                                    at("2025-01-31T23:31:00Z"));
  ASSERT_TRUE(second.ok()) << app_error_display(second.error());

  auto records = all_records(ctx);
  ASSERT_EQ(records.size(), 2u);
  // These are references into the vector, as are xa and xb below. They stop being valid once
  // records is assigned again further down, so checks on them belong before that point.
  const auto& a = records[0];
  const auto& b = records[1];
  EXPECT_EQ(a.chain_position, 1);
  EXPECT_EQ(b.chain_position, 2);
  // The first record of a chain has no predecessor, and this is stored as null. The second stores
  // the first one's fingerprint unchanged.
  EXPECT_EQ(a.previous_fingerprint, std::nullopt);
  EXPECT_EQ(b.previous_fingerprint, a.fingerprint);
  EXPECT_EQ(a.status, "pending");
  EXPECT_EQ(a.operation_type, "issue");
  EXPECT_EQ(a.provider, "verifactu");
  EXPECT_EQ(a.authority, "aeat");
  EXPECT_EQ(a.created_at, "2025-01-31T23:30:05Z");
  EXPECT_EQ(a.fiscal_identifier, "A-F2-0000001");

  const std::string& xa = *a.request_xml;
  const std::string& xb = *b.request_xml;
  EXPECT_NE(xa.find("<sf:PrimerRegistro>S</sf:PrimerRegistro>"), std::string::npos);
  EXPECT_EQ(text_of(xa, "NumeroInstalacion"), "T1");
  EXPECT_EQ(text_of(xb, "NumeroInstalacion"), "T1");
  EXPECT_EQ(text_of(xa, "FechaExpedicionFactura"), "01-02-2025");
  // The same instant as created_at above: the column keeps UTC, 23:30:05Z, and the request has
  // local time with its offset, 00:30:05+01:00.
  EXPECT_EQ(text_of(xa, "FechaHoraHusoGenRegistro"), "2025-02-01T00:30:05+01:00");
  EXPECT_EQ(text_of(xa, "NombreRazonEmisor"), "Lavandería Sol &amp; Co");
  EXPECT_EQ(xa.find("Destinatarios"), std::string::npos);
  // The link to the predecessor names its issuer, number, issue date and fingerprint. Searching
  // for the whole run of elements checks their order as well as their values.
  EXPECT_NE(xb.find("<sf:RegistroAnterior><sf:IDEmisorFactura>B12345678</sf:IDEmisorFactura><sf:NumSerieFactura>"
                    "A-F2-0000001</sf:NumSerieFactura><sf:FechaExpedicionFactura>01-02-2025"
                    "</sf:FechaExpedicionFactura><sf:Huella>" + *a.fingerprint + "</sf:Huella></sf:RegistroAnterior>"),
            std::string::npos);

  // Rebuilding the text from the request proves that the stored fingerprint covers the very values
  // being sent. For the second record the first one's fingerprint goes in as the previous value.
  EXPECT_EQ(*a.fingerprint, sha256_upper_hex(alta_text_from_request(xa, "")));
  EXPECT_EQ(*b.fingerprint, sha256_upper_hex(alta_text_from_request(xb, *a.fingerprint)));
  // A lookup by name is enough here because the first record has no RegistroAnterior, and so a
  // single Huella.
  EXPECT_EQ(text_of(xa, "Huella"), *a.fingerprint);
  EXPECT_EQ(a.qr_payload,
            "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678&numserie=A-F2-0000001&fecha=01-02-2025"
            "&importe=12.10");
  EXPECT_EQ(testing::schema_errors(xa, v.shop.dir.path), "");
  EXPECT_EQ(testing::schema_errors(xb, v.shop.dir.path), "");

  // Test and production, and each location, are chains of their own.
  v.shop.exec("UPDATE global_settings SET value='production' WHERE key='fiscal_environment'");
  // The issuer has to be taken again after the update. The earlier one was made while the setting
  // still said test.
  auto production = v.issuer(ctx);
  v.add_order(3, "A-F2-0000003");
  ASSERT_TRUE(record_fiscal_issue(ctx, production, of(simplified_document(3, "A-F2-0000003")), at("2025-02-02T10:00:00Z")).ok());
  auto north_ctx = v.shop.context("B12345678", "Norte");
  auto north_issuer = v.issuer(north_ctx);
  // Order 1 exists at Centro too. An order id alone does not name an order; the location is needed
  // with it.
  v.add_order(1, "N-F2-0000001", "Norte");
  auto north = simplified_document(1, "N-F2-0000001");
  // Set by hand so that the snapshot names the same store as the context and the order.
  north.location_name = "Norte";
  ASSERT_TRUE(record_fiscal_issue(north_ctx, north_issuer, of(north), at("2025-02-02T10:00:00Z")).ok());
  // Two test records, one production record and one from Norte make four. Both new ones start at
  // position 1, although Centro's test chain has already reached 2.
  records = all_records(ctx);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].chain_position, 1);
  EXPECT_EQ(records[2].environment, "production");
  EXPECT_EQ(records[2].previous_fingerprint, std::nullopt);
  EXPECT_TRUE(records[2].qr_payload->starts_with("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?"));
  EXPECT_EQ(records[3].chain_position, 1);
  EXPECT_EQ(records[3].location_name, "Norte");
}

// The client data is untidy on purpose: blanks around both values, a lower-case letter in the tax
// id and an & in the name. The request must show 12345678Z and Ana &amp; Hijos, so trimming,
// upper-casing and escaping are checked together.
FiscalIssueInput full_invoice(std::int64_t order_id, std::string number) {
  auto in = of(simplified_document(order_id, std::move(number)));
  in.snapshot.document_kind = "full";
  in.snapshot.client_tax_id = " 12345678z ";
  in.snapshot.client_name = " Ana & Hijos ";
  return in;
}

// Shows how the document kind, the rectifying flag and the references lead to the invoice type,
// and which XML blocks go with it.
TEST(VerifactuRecords, InvoiceKindsValidate) {
  struct Case {
    std::string name;
    std::function<FiscalIssueInput()> input;
    std::string type;
    // Pieces of XML that must occur in the request, and names that must not occur in it anywhere.
    std::vector<std::string> present, absent;
  } cases[] = {
      {"F1 full invoice", [] { return full_invoice(2, "A-F1-1"); }, "F1",
       {"<sf:Destinatarios><sf:IDDestinatario><sf:NombreRazon>Ana &amp; Hijos</sf:NombreRazon><sf:NIF>12345678Z"
        "</sf:NIF></sf:IDDestinatario></sf:Destinatarios>"},
       {"TipoRectificativa", "FacturasSustituidas"}},
      {"F2 ignores the client",
       [] {
         // Client data alone does not make a full invoice: the kind stays simplified, so the type
         // is F2 and no recipient is written.
         auto in = of(simplified_document(2, "A-F2-1"));
         in.snapshot.client_name = "Ana";
         in.snapshot.client_tax_id = "12345678Z";
         return in;
       },
       "F2", {}, {"Destinatarios"}},
      {"F3 conversion",
       [] {
         // A full invoice that replaces simplified ones becomes F3. Its references go under
         // FacturasSustituidas, not under the rectified invoices, with the issuer's own tax id on
         // them.
         auto in = full_invoice(2, "A-F3-1");
         in.snapshot.replaces_simplified = true;
         in.references = {{"A-F2-0000001", "2025-01-31 10:00:00", Cents{1000}, Cents{210}}};
         return in;
       },
       "F3",
       {"<sf:FacturasSustituidas><sf:IDFacturaSustituida><sf:IDEmisorFactura>B12345678</sf:IDEmisorFactura>"
        "<sf:NumSerieFactura>A-F2-0000001</sf:NumSerieFactura><sf:FechaExpedicionFactura>31-01-2025"
        "</sf:FechaExpedicionFactura></sf:IDFacturaSustituida></sf:FacturasSustituidas>"},
       {"TipoRectificativa"}},
      {"R1 refund of a full invoice",
       [] {
         auto in = full_invoice(2, "A-R1-1");
         in.snapshot.document_kind = "refund";
         in.rectifying = true;
         in.references = {{"A-F1-0000001", "2025-01-30 10:00:00", Cents{1000}, Cents{210}}};
         in.operation_at = "2025-01-30 10:00:00";
         return in;
       },
       "R1",
       {"<sf:TipoRectificativa>I</sf:TipoRectificativa><sf:FacturasRectificadas>",
        "<sf:FechaOperacion>30-01-2025</sf:FechaOperacion>"},
       {"ImporteRectificacion"}},
      {"R4 correction sums what it rectifies",
       [] {
         // Rectifying while the kind stays full gives R4 with TipoRectificativa S, which states
         // the rectified totals. They are signed sums over the references: 1000 - 250 = 750 cents
         // gives 7.50, and 210 - 52 = 158 cents gives 1.58.
         auto in = full_invoice(2, "A-R4-1");
         in.rectifying = true;
         in.references = {{"A-F1-1", "2025-01-30 10:00:00", Cents{1000}, Cents{210}},
                          {"A-F1-2", "2025-01-30 11:00:00", Cents{-250}, Cents{-52}}};
         return in;
       },
       "R4",
       {"<sf:TipoRectificativa>S</sf:TipoRectificativa>",
        "<sf:ImporteRectificacion><sf:BaseRectificada>7.50</sf:BaseRectificada><sf:CuotaRectificada>1.58"
        "</sf:CuotaRectificada></sf:ImporteRectificacion>"},
       {}},
      {"R5 refund of a simplified invoice without references",
       [] {
         // The kind refund on a document without a recipient is enough for R5; neither the
         // rectifying flag nor a reference is set. The amounts stay negative in the XML, -1000 -
         // 210 = -1210 cents being written as -12.10, and the list of rectified invoices is left
         // out.
         auto in = of(simplified_document(2, "A-R5-1"));
         in.snapshot.document_kind = "refund";
         in.snapshot.total_amount = Cents{-1210};
         in.snapshot.total_tax = Cents{-210};
         in.snapshot.tax_lines = {FiscalTaxLine{"21.00", Cents{-1000}, Cents{-210}}};
         return in;
       },
       "R5", {"<sf:TipoRectificativa>I</sf:TipoRectificativa>", "<sf:ImporteTotal>-12.10</sf:ImporteTotal>"},
       {"FacturasRectificadas", "Destinatarios"}},
      {"igic writes ClaveRegimen",
       [] {
         auto in = of(simplified_document(2, "A-F2-1"));
         in.snapshot.tax_type = "igic";
         return in;
       },
       "F2", {"<sf:Impuesto>03</sf:Impuesto><sf:ClaveRegimen>01</sf:ClaveRegimen>"}, {}},
      {"ipsi writes none",
       [] {
         // The expected piece has CalificacionOperacion straight after Impuesto, the place where
         // igic writes ClaveRegimen.
         auto in = of(simplified_document(2, "A-F2-1"));
         in.snapshot.tax_type = "ipsi";
         return in;
       },
       "F2", {"<sf:Impuesto>02</sf:Impuesto><sf:CalificacionOperacion>"}, {"ClaveRegimen"}},
  };
  for (const auto& c : cases) {
    VerifactuShop v;
    auto ctx = v.shop.context();
    auto issuer = v.issuer(ctx);
    auto input = c.input();
    // The order is stored under the case's own invoice number, so order and snapshot agree.
    v.add_order(2, input.snapshot.invoice_number);
    auto built = build_verifactu_issue_record(ctx, issuer, input, false, at("2025-02-01T09:00:00Z"));
    ASSERT_TRUE(built.ok()) << c.name << ": " << app_error_display(built.error());
    // In a built record this field is wrapped twice, hence two dereferences; a record read back
    // from the table needs one.
    const std::string& xml = **built->request_xml;
    EXPECT_EQ(text_of(xml, "TipoFactura"), c.type) << c.name;
    for (const auto& p : c.present) EXPECT_NE(xml.find(p), std::string::npos) << c.name << ": " << p;
    for (const auto& p : c.absent) EXPECT_EQ(xml.find(p), std::string::npos) << c.name << ": " << p;
    // The shop is new and holds no earlier record, so the fingerprint is rebuilt without a
    // predecessor.
    EXPECT_EQ(**built->fingerprint, sha256_upper_hex(alta_text_from_request(xml, ""))) << c.name;
    EXPECT_EQ(testing::schema_errors(xml, v.shop.dir.path), "") << c.name;
  }
}

// Starts from a full invoice that would be accepted and spoils it, so the refusal comes from the
// change alone. The error text is compared in full.
TEST(VerifactuRecords, RefusedDocuments) {
  struct Case {
    std::string name;
    std::function<void(FiscalIssueInput&)> change;
    std::string code, text;
  } cases[] = {
      {"full invoice without client name", [](FiscalIssueInput& in) { in.snapshot.client_name = " "; },
       "INVALID_INPUT", "verifactu recipient snapshot is incomplete"},
      {"full invoice with a bad tax id", [](FiscalIssueInput& in) { in.snapshot.client_tax_id = "12345678A"; },
       "INVALID_INPUT", "client_tax_id is invalid"},
      {"a bad tax id is told before a blank name",
       [](FiscalIssueInput& in) {
         // The last character of this tax id is a check letter: 12345678 leaves 14 when divided by
         // 23, which calls for Z, so A is wrong. With the name blank as well, the case fixes which
         // of the two errors is reported.
         in.snapshot.client_tax_id = "12345678A";
         in.snapshot.client_name = " ";
       },
       "INVALID_INPUT", "client_tax_id is invalid"},
      {"full invoice without client tax id", [](FiscalIssueInput& in) { in.snapshot.client_tax_id = std::nullopt; },
       "INVALID_INPUT", "verifactu recipient snapshot is incomplete"},
      {"unknown tax type", [](FiscalIssueInput& in) { in.snapshot.tax_type = "vat"; }, "DB_RUNTIME_UNAVAILABLE",
       "tax_type is invalid"},
      {"blank invoice number", [](FiscalIssueInput& in) { in.snapshot.invoice_number = " "; }, "RUNTIME_STATE_INVALID",
       "failed to build verifactu QR payload"},
  };
  for (const auto& c : cases) {
    VerifactuShop v;
    auto ctx = v.shop.context();
    auto issuer = v.issuer(ctx);
    auto input = full_invoice(2, "A-F1-1");
    c.change(input);
    auto built = build_verifactu_issue_record(ctx, issuer, input, false, at("2025-02-01T09:00:00Z"));
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().code.code, c.code) << c.name;
    EXPECT_EQ(app_error_display(built.error()), c.text) << c.name;
  }
}

// One invoice is issued, marked as failed, cancelled and then corrected, with a later sale chained
// behind the cancellation.
TEST(VerifactuRecords, CorrectionAndCancellation) {
  VerifactuShop v;
  auto ctx = v.shop.context();
  auto issuer = v.issuer(ctx);
  v.add_order(1, "A-F2-0000001");
  ASSERT_TRUE(record_fiscal_issue(ctx, issuer, of(simplified_document(1, "A-F2-0000001")), at("2025-02-01T09:00:00Z")).ok());
  // The agency rejected the issue: the cancellation says it holds no registration.
  v.shop.exec("UPDATE fiscal_records SET status='error', authority_status='AceptadoConErrores'");
  auto cancel = record_fiscal_cancellation(ctx, issuer, "Centro", 1, at("2025-02-01T10:00:00Z"));
  ASSERT_TRUE(cancel.ok()) << app_error_display(cancel.error());
  auto records = all_records(ctx);
  ASSERT_EQ(records.size(), 2u);
  // A copy, not a reference: records is read again below, and c and the xml taken from it are
  // still used after that.
  const FiscalRecord c = records[1];
  EXPECT_EQ(c.operation_type, "cancel");
  EXPECT_EQ(c.chain_position, 2);
  EXPECT_EQ(c.previous_fingerprint, records[0].fingerprint);
  EXPECT_EQ(c.qr_payload, std::nullopt);
  const std::string& xml = *c.request_xml;
  EXPECT_NE(xml.find("<sf:SinRegistroPrevio>S</sf:SinRegistroPrevio>"), std::string::npos);
  // Searching without the opening bracket matches both the start and the end tag. A first
  // cancellation must not have this marker; the corrected one further down must.
  EXPECT_EQ(xml.find("RechazoPrevio>"), std::string::npos);
  // A cancellation is a link in the same chain: it hashes the issue record's fingerprint as its
  // predecessor, and its own time, 10:00Z, as 11:00+01:00.
  EXPECT_EQ(*c.fingerprint,
            verifactu_anulacion_fingerprint({"B12345678", "A-F2-0000001", "01-02-2025", *records[0].fingerprint,
                                             "2025-02-01T11:00:00+01:00"}));
  EXPECT_EQ(testing::schema_errors(xml, v.shop.dir.path), "");

  // The record after a cancellation chains to the cancelled invoice's date.
  v.add_order(2, "A-F2-0000002");
  auto later = simplified_document(2, "A-F2-0000002");
  // The later sale has another date, 3 February, so a link that wrongly used the new invoice's own
  // date would not match below.
  later.issued_at = "2025-02-03 09:00:00";
  ASSERT_TRUE(record_fiscal_issue(ctx, issuer, of(later), at("2025-02-03T09:00:00Z")).ok());
  records = all_records(ctx);
  // The link mixes two sources: number and date are those of the cancelled invoice, but the
  // fingerprint is the cancellation's, since that is the last record in the chain.
  EXPECT_NE(records[2].request_xml->find("<sf:NumSerieFactura>A-F2-0000001</sf:NumSerieFactura>"
                                         "<sf:FechaExpedicionFactura>01-02-2025</sf:FechaExpedicionFactura><sf:Huella>" +
                                         *c.fingerprint),
            std::string::npos);

  // A re-issued rejected record carries the markers; a corrected cancellation too.
  auto corrected = build_verifactu_issue_record(ctx, issuer, of(simplified_document(1, "A-F2-0000001")), true,
                                                at("2025-02-04T09:00:00Z"));
  ASSERT_TRUE(corrected.ok());
  EXPECT_EQ(corrected->operation_type, "issue_correction");
  const std::string& cx = **corrected->request_xml;
  // The markers have a fixed place between the issuer's name and the invoice type. RechazoPrevio
  // is X on a corrected issue and S on a corrected cancellation.
  EXPECT_NE(cx.find("</sf:NombreRazonEmisor><sf:Subsanacion>S</sf:Subsanacion><sf:RechazoPrevio>X</sf:RechazoPrevio>"
                    "<sf:TipoFactura>"),
            std::string::npos);
  EXPECT_EQ(testing::schema_errors(cx, v.shop.dir.path), "");
  auto cancel_again = build_verifactu_cancel_record(ctx, ctx.scope, records[0], issuer, true, at("2025-02-04T09:00:00Z"));
  ASSERT_TRUE(cancel_again.ok());
  EXPECT_EQ(cancel_again->operation_type, "cancel_correction");
  EXPECT_NE((*cancel_again->request_xml)->find("<sf:RechazoPrevio>S</sf:RechazoPrevio>"), std::string::npos);
  EXPECT_EQ(testing::schema_errors(**cancel_again->request_xml, v.shop.dir.path), "");
}

TEST(VerifactuRecords, CancellationNeedsAnIssueRecord) {
  VerifactuShop v;
  auto ctx = v.shop.context();
  auto issuer = v.issuer(ctx);
  v.add_order(1, "A-F2-0000001");
  // An order without an issue record has nothing to cancel. This counts as success and stores no
  // record, so a caller cannot take ok as proof that a cancellation was written.
  ASSERT_TRUE(record_fiscal_cancellation(ctx, issuer, "Centro", 1, at("2025-02-01T10:00:00Z")).ok());
  EXPECT_TRUE(all_records(ctx).empty());

  FiscalRecord broken{};
  broken.order_id = 1;
  broken.location_name = "Centro";
  broken.status = "pending";
  broken.fiscal_identifier = "A-F2-0000001";
  // The cancellation takes the issue date from the stored request. This one lacks
  // FechaExpedicionFactura, and the builder must refuse it rather than send a cancellation without
  // a date.
  broken.request_xml = "<sf:IDFactura></sf:IDFactura>";
  auto refused = build_verifactu_cancel_record(ctx, ctx.scope, broken, issuer, false, at("2025-02-01T10:00:00Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "issue date of the issue record is missing");
}

}  // namespace
}  // namespace velmora::fiscal
