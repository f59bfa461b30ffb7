/*
 * Runs TicketBAI recording against a test shop's database: orders are added, sales and
 * cancellations are recorded under fixed clocks, and the stored rows are read back. The checks
 * follow a record from its signed XML and its schema to its place in the chain and its QR address.
 * The signature value links these together, since it is the record's fingerprint, is quoted by the
 * next invoice and supplies part of the QR identifier. Corrections are built from stored records,
 * and the last test shows that refused recordings leave the table empty.
 */
#include <gtest/gtest.h>

#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_test_support.hpp"

namespace velmora::fiscal {
namespace {

using testing::simplified_document;
using testing::VerifactuShop;

// A clock that stands still at the given time, which makes created_at and the XML signing time
// exact values to compare.
UtcClock at(std::string_view text) { return fixed_utc_clock(*parse_timestamp_text(text)); }

// The Verifactu shop moved to Araba with an RSA certificate.
struct TicketbaiShop : VerifactuShop {
  // The base shop is already built when this body runs, so the certificate path and the database
  // exist. Both steps must come before an issuer is prepared, because the issuer takes its
  // certificate and its method from them.
  TicketbaiShop() {
    testing::CertificateSubject subject;
    subject.attribute = "organizationIdentifier";
    subject.value = "VATES-B12345678";
    // Without this flag the helper writes an EC certificate, which TicketBAI refuses; the last
    // test uses that.
    subject.rsa = true;
    if (!testing::write_test_pkcs12(certificate_path, subject, "secreto"))
      throw std::runtime_error("certificate not written");
    shop.exec("UPDATE global_settings SET value='ticketbai_araba' WHERE key='fiscal_provider'");
  }
};

// Adds to the Verifactu sample what TicketBAI needs besides: the invoice lines, without which
// recording is refused.
FiscalIssueInput sale(std::int64_t order_id, std::string number, std::string issued_at) {
  FiscalIssueInput in;
  in.snapshot = simplified_document(order_id, std::move(number));
  in.snapshot.issued_at = std::move(issued_at);
  in.ticketbai_lines = {{"Lavado y planchado", "1.00", "12.10", "0.00", "12.10"}};
  return in;
}

// Sorted by record id, so that the tests can address records by position in the order they were
// written.
std::vector<FiscalRecord> all_records(crud::CrudContext& ctx) {
  crud::RowQuery query;
  query.sort = {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}};
  return *rows::query_fiscal_records_rows(ctx, query);
}

std::string text_of(const std::string& xml, std::string_view name) { return xml_element_text(xml, name).value_or("?"); }

TEST(TicketbaiRecords, TwoSalesChainSignAndValidate) {
  TicketbaiShop t;
  auto ctx = t.shop.context();
  auto issuer = t.issuer(ctx);
  ASSERT_EQ(issuer.method, FiscalMethod::TicketbaiAraba);
  t.add_order(1, "A-0000001");
  t.add_order(2, "A-0000002");
  // 23:30 UTC on 4 March is 00:30 on 5 March in the store, so a date taken from UTC would show.
  // The clock runs two seconds after the sale, which tells the two times apart: created_at must
  // end in 30:02, while the invoice hour must be 00:30:00.
  auto first = record_fiscal_issue(ctx, issuer, sale(1, "A-0000001", "2025-03-04T23:30:00Z"), at("2025-03-04T23:30:02Z"));
  ASSERT_TRUE(first.ok()) << app_error_display(first.error());
  auto second = record_fiscal_issue(ctx, issuer, sale(2, "A-0000002", "2025-03-05T09:20:30Z"), at("2025-03-05T09:20:31Z"));
  ASSERT_TRUE(second.ok()) << app_error_display(second.error());

  auto records = all_records(ctx);
  ASSERT_EQ(records.size(), 2u);
  const auto& a = records[0];
  const auto& b = records[1];
  EXPECT_EQ(a.provider, "ticketbai");
  EXPECT_EQ(a.authority, "araba");
  EXPECT_EQ(a.environment, "test");
  EXPECT_EQ(a.operation_type, "issue");
  EXPECT_EQ(a.status, "pending");
  EXPECT_EQ(a.created_at, "2025-03-04T23:30:02Z");
  EXPECT_EQ(a.chain_position, 1);
  EXPECT_EQ(b.chain_position, 2);
  EXPECT_EQ(a.previous_fingerprint, std::nullopt);
  EXPECT_EQ(b.previous_fingerprint, a.fingerprint);
  // The fingerprint is the XML signature value itself, not a separate hash, so the chain can be
  // checked from the files.
  EXPECT_EQ(a.fingerprint, xml_element_text(*a.request_xml, "ds:SignatureValue"));

  const std::string& xa = *a.request_xml;
  const std::string& xb = *b.request_xml;
  EXPECT_EQ(text_of(xa, "FechaExpedicionFactura"), "05-03-2025");  // store-local (Madrid)
  EXPECT_EQ(text_of(xa, "HoraExpedicionFactura"), "00:30:00");
  EXPECT_EQ(text_of(xa, "ApellidosNombreRazonSocial"), "Lavandería Sol &amp; Co");
  EXPECT_EQ(text_of(xa, "Version"), "1.4.2");
  EXPECT_EQ(text_of(xa, "LicenciaTBAI").size(), 20u);
  EXPECT_EQ(xa.find("EncadenamientoFacturaAnterior"), std::string::npos);
  // The file quotes the first 100 characters of the previous signature, whereas the
  // previous_fingerprint column holds it whole. The previous invoice's date is its store-local
  // one, 5 March, not the UTC date.
  EXPECT_NE(xb.find("<EncadenamientoFacturaAnterior><SerieFacturaAnterior>A</SerieFacturaAnterior>"
                    "<NumFacturaAnterior>0000001</NumFacturaAnterior><FechaExpedicionFacturaAnterior>05-03-2025"
                    "</FechaExpedicionFacturaAnterior><SignatureValueFirmaFacturaAnterior>" +
                    a.fingerprint->substr(0, 100) + "</SignatureValueFirmaFacturaAnterior>"),
            std::string::npos);
  // The signing time carries the issue's offset.
  EXPECT_EQ(text_of(xb, "xades:SigningTime"), "2025-03-05T10:20:31+01:00");

  const auto certificate = load_fiscal_certificate(t.certificate_path, "secreto");
  ASSERT_TRUE(certificate);
  // Both files are checked because they differ in structure: the first has no chaining block and
  // the second has one. The helpers return the errors as text, so an empty string means success
  // and a failure prints its cause.
  for (const auto* xml : {&xa, &xb}) {
    EXPECT_EQ(testing::ticketbai_schema_errors(*xml, "ticketBaiV1-2-2.xsd", t.shop.dir.path), "");
    EXPECT_EQ(testing::ticketbai_signature_errors(*xml, *certificate, t.shop.dir.path), "");
  }

  // The QR: 39-character identifier, CRC over everything before "&cr=".
  const std::string& qr = *b.qr_payload;
  const auto id = ticketbai_id_from_qr_url(qr);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 39u);
  EXPECT_EQ(id->substr(0, 22), "TBAI-B12345678-050325-");
  // The 22-character prefix holds the tax id and the date as day, month and two-digit year; 13
  // characters of the signature follow. These are 35 of the 39 characters.
  EXPECT_EQ(id->substr(22, 13), b.fingerprint->substr(0, 13));
  const auto cr = qr.rfind("&cr=");
  EXPECT_TRUE(qr.starts_with("https://pruebas-ticketbai.araba.eus/tbai/qrtbai/?id="));
  EXPECT_NE(qr.find("&s=A&nf=0000002&i=12.10&cr="), std::string::npos);
  // Room for three digits and the terminator. The value is padded with zeros, so 7 becomes "007".
  char crc[4];
  std::snprintf(crc, sizeof crc, "%03u", static_cast<unsigned>(ticketbai_crc8(qr.substr(0, cr))));
  EXPECT_EQ(qr.substr(cr + 4), crc);
}

TEST(TicketbaiRecords, CancellationsAndCorrections) {
  TicketbaiShop t;
  auto ctx = t.shop.context();
  auto issuer = t.issuer(ctx);
  t.add_order(1, "A-0000001");
  t.add_order(2, "A-0000002");
  ASSERT_TRUE(record_fiscal_issue(ctx, issuer, sale(1, "A-0000001", "2025-03-05T09:00:00Z"), at("2025-03-05T09:00:01Z")).ok());
  // The cancellation is placed between two sales so that the checks below can show whether it
  // disturbs the chain.
  auto cancelled = record_fiscal_cancellation(ctx, issuer, "Centro", 1, at("2025-03-06T08:00:00Z"));
  ASSERT_TRUE(cancelled.ok()) << app_error_display(cancelled.error());
  ASSERT_TRUE(record_fiscal_issue(ctx, issuer, sale(2, "A-0000002", "2025-03-06T09:00:00Z"), at("2025-03-06T09:00:01Z")).ok());

  auto records = all_records(ctx);
  ASSERT_EQ(records.size(), 3u);
  const auto& issue = records[0];
  const auto& cancel = records[1];
  EXPECT_EQ(cancel.operation_type, "cancel");
  EXPECT_EQ(cancel.fiscal_identifier, "A-0000001");
  // A cancellation takes no chain position and has no previous link or QR, but it is signed and
  // has a fingerprint of its own.
  EXPECT_EQ(cancel.chain_position, std::nullopt);
  EXPECT_EQ(cancel.previous_fingerprint, std::nullopt);
  EXPECT_EQ(cancel.qr_payload, std::nullopt);
  EXPECT_EQ(cancel.fingerprint, xml_element_text(*cancel.request_xml, "ds:SignatureValue"));
  EXPECT_NE(cancel.request_xml->find("<T:AnulaTicketBai xmlns:T=\"urn:ticketbai:anulacion\"><Cabecera>"),
            std::string::npos);
  // This is the issue date of the cancelled invoice, not 6 March, the day of the cancellation.
  EXPECT_EQ(text_of(*cancel.request_xml, "FechaExpedicionFactura"), "05-03-2025");
  EXPECT_EQ(testing::ticketbai_schema_errors(*cancel.request_xml, "Anula_ticketBaiV1-2-2.xsd", t.shop.dir.path), "");
  // The next invoice chains to the last issue record, not to the cancellation.
  EXPECT_EQ(records[2].chain_position, 2);
  EXPECT_EQ(records[2].previous_fingerprint, issue.fingerprint);

  auto correction = build_ticketbai_issue_correction(ctx, issuer, sale(1, "A-0000001", "2025-03-05T09:00:00Z"), issue,
                                                     at("2025-03-07T10:00:00Z"));
  ASSERT_TRUE(correction.ok()) << app_error_display(correction.error());
  EXPECT_EQ(correction->operation_type, "issue_correction");
  EXPECT_EQ(correction->environment, "test");
  // The field is an optional inside an optional: the outer one tells whether it was set, the inner
  // one whether it is null. value_or folds both cases into nullopt. The QR must stay that of the
  // rejected issue.
  EXPECT_EQ(correction->qr_payload.value_or(std::nullopt), issue.qr_payload);
  const std::string correction_xml = correction->request_xml.value_or(std::nullopt).value_or("");
  EXPECT_NE(correction_xml.find("<SignatureValueFirmaFactura>" + issue.fingerprint->substr(0, 100) +
                                "</SignatureValueFirmaFactura>"),
            std::string::npos);
  // The HuellaTBAI is copied word for word from the stored file, so the correction keeps the
  // chaining data of the original issue.
  EXPECT_NE(correction_xml.find(*extract_huella_tbai(*issue.request_xml)), std::string::npos);

  // The first argument is the issue record, the second the rejected cancellation whose signature
  // is quoted.
  auto cancel_correction = build_ticketbai_cancel_correction(issue, cancel, issuer, at("2025-03-07T10:00:00Z"));
  ASSERT_TRUE(cancel_correction.ok()) << app_error_display(cancel_correction.error());
  EXPECT_EQ(cancel_correction->operation_type, "cancel_correction");
  const std::string cancel_xml = cancel_correction->request_xml.value_or(std::nullopt).value_or("");
  EXPECT_NE(cancel_xml.find("<T:SubsanacionAnulacionTicketBAI xmlns:T=\"urn:ticketbai:zuzendu-baja\">"),
            std::string::npos);

  // Works on a copy with the signature removed, which leaves the record read from the table as it
  // was.
  FiscalRecord unsigned_record = issue;
  unsigned_record.fingerprint.reset();
  auto refused = build_ticketbai_cancel_correction(issue, unsigned_record, issuer, at("2025-03-07T10:00:00Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "TicketBAI signature of the rejected record is missing");
  FiscalRecord no_number = issue;
  no_number.fiscal_identifier.reset();
  // The number to cancel is read from the issue record, so a record without one is refused.
  refused = build_ticketbai_cancel_record(ctx, no_number, issuer, at("2025-03-07T10:00:00Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "TicketBAI invoice number of the issue record is missing");
}

TEST(TicketbaiRecords, RefusalsWriteNothing) {
  TicketbaiShop t;
  auto ctx = t.shop.context();
  auto issuer = t.issuer(ctx);
  t.add_order(1, "A-0000001");

  // Changes a copy, because the cases below still need the issuer in its test environment.
  auto production = issuer;
  production.environment = FiscalEnvironment::Production;
  auto refused = record_fiscal_issue(ctx, production, sale(1, "A-0000001", "2025-03-05T09:00:00Z"), at("2025-03-05T09:00:01Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::RUNTIME_STATE_INVALID);
  EXPECT_EQ(refused.error().detail, "TicketBAI production license is not issued yet");

  auto no_lines = sale(1, "A-0000001", "2025-03-05T09:00:00Z");
  no_lines.ticketbai_lines.clear();
  refused = record_fiscal_issue(ctx, issuer, no_lines, at("2025-03-05T09:00:01Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::RUNTIME_STATE_INVALID);
  EXPECT_EQ(refused.error().detail, "ticketbai invoice has no lines");

  // An EC certificate cannot sign: no issuer is made with it, and one made
  // by hand is refused by the signature.
  testing::CertificateSubject subject;
  // The rsa flag stays unset, so an EC certificate replaces the RSA one at the same path. The
  // issuer prepared earlier is not prepared again and serves as the base for the copy below.
  subject.attribute = "organizationIdentifier";
  subject.value = "VATES-B12345678";
  ASSERT_TRUE(testing::write_test_pkcs12(t.certificate_path, subject, "secreto"));
  auto no_issuer = prepare_fiscal_issuer(t.runtime, ctx, ctx.scope);
  ASSERT_FALSE(no_issuer.ok());
  EXPECT_EQ(no_issuer.error().code, errc::AEAT_CERTIFICATE_UNAVAILABLE);
  EXPECT_EQ(no_issuer.error().detail, "ticketbai requires an RSA certificate");
  auto ec_issuer = issuer;
  // Placing the certificate by hand skips the check made when an issuer is prepared, so the
  // refusal has to come from the signing step.
  ec_issuer.certificate = std::make_shared<const FiscalCertificate>(testing::ticketbai_certificate(t.shop.dir.path, false));
  refused = record_fiscal_issue(ctx, ec_issuer, sale(1, "A-0000001", "2025-03-05T09:00:00Z"), at("2025-03-05T09:00:01Z"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "ticketbai signature needs an RSA certificate");
  // Covers the three refused recordings above together: a failure late in the process, at signing,
  // must leave no row either.
  EXPECT_TRUE(all_records(ctx).empty());
}

}  // namespace
}  // namespace velmora::fiscal
