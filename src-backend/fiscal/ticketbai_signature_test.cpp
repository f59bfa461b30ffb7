/*
 * Signs TicketBAI invoices and cancellations with a certificate made for the run and checks the
 * result from outside and inside. The path is the same in each signing test: an issuer context and
 * fixed input go to a writer, the written document goes to the signer with a fixed time, and the
 * signed text is searched or handed to xmllint and xmlsec1 through a temporary folder. The last
 * test stands apart: it builds bare X509 objects and checks only how the issuer name is put into
 * text.
 */
#include "fiscal/ticketbai_signature.hpp"

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/ticketbai_test_support.hpp"

namespace velmora::fiscal {
namespace {

using namespace velmora::fiscal::testing;

// The clock values are UTC on 5 March 2025 and the offset is only carried along, not added here.
// So at(9, 20, 30, 1h) is the moment that prints as 10:20:30+01:00.
ZonedDateTime at(int hour, int minute, int second, std::chrono::seconds offset) {
  return ZonedDateTime{UtcDateTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 5}} + std::chrono::hours{hour} +
                           std::chrono::minutes{minute} + std::chrono::seconds{second},
                       offset};
}

// The amounts agree with each other: 1000 cents of base plus 210 of tax at 21.00 make 1210, the
// same 12.10 that the invoice line in the first test shows.
FiscalDocumentSnapshot sale() {
  FiscalDocumentSnapshot s;
  s.order_id = 1;
  s.invoice_number = "A-2025-1";
  s.document_kind = "simplified";
  s.location_name = "Centro";
  s.tax_type = "iva";
  s.tax_lines = {FiscalTaxLine{"21.00", Cents{1000}, Cents{210}}};
  s.total_tax = Cents{210};
  s.total_amount = Cents{1210};
  return s;
}

// Gives an empty string when the opening text is missing. When only the closing text is missing,
// the count becomes huge and substr cuts it to the rest of the text.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const auto start = text.find(open);
  if (start == std::string::npos) return {};
  const auto end = text.find(close, start + open.size());
  return text.substr(start + open.size(), end - start - open.size());
}

// Member order matters: the certificate is written into the folder and loaded from it, so dir has
// to be constructed first.
struct SignatureTest : ::testing::Test {
  db::testing::TempDir dir;
  FiscalCertificate certificate = ticketbai_certificate(dir.path);
};

// The line description holds <, > and &, and the issuer name holds &. Left unescaped they would
// make the XML malformed, so the schema check covers escaping too.
TEST_F(SignatureTest, SignedFilesVerifyAndValidate) {
  const auto snapshot = sale();
  TicketbaiDocumentInput in{snapshot, at(9, 20, 30, std::chrono::hours{1}), {},
                            {{"Lavado <delicado> & planchado", "1.00", "12.10", "0.00", "12.10"}}, {}, {}, {}, false};
  auto invoice = write_ticketbai_invoice(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba), in);
  ASSERT_TRUE(invoice) << invoice.error();
  auto cancellation =
      write_ticketbai_cancellation(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba), "A-2025-1", "05-03-2025");
  ASSERT_TRUE(cancellation) << cancellation.error();
  EXPECT_EQ(cancellation->namespace_declaration.size(), 33u);

  struct Case {
    // A reference, so the three invoice rows sign one and the same document; both documents live
    // until the test ends.
    const TicketbaiDocument& document;
    FiscalProviderSetting territory;
    std::string schema;
  };
  const std::vector<Case> cases = {
      {*invoice, FiscalProviderSetting::TicketbaiAraba, "ticketBaiV1-2-2.xsd"},
      {*invoice, FiscalProviderSetting::TicketbaiBizkaia, "ticketBaiV1-2-2.xsd"},
      {*invoice, FiscalProviderSetting::TicketbaiGipuzkoa, "ticketBaiV1-2-2.xsd"},
      {*cancellation, FiscalProviderSetting::TicketbaiAraba, "Anula_ticketBaiV1-2-2.xsd"},
  };
  for (const auto& c : cases) {
    auto signed_file = sign_ticketbai_document(c.document, c.territory, certificate, at(9, 20, 30, std::chrono::hours{1}));
    // Inside the loop an ASSERT ends the whole test, while a failed EXPECT lets the remaining rows
    // run.
    ASSERT_TRUE(signed_file) << signed_file.error();
    EXPECT_TRUE(signed_file->file.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + c.document.root_name + " "));
    // The file has to stay on one line, from the XML declaration straight into the root element.
    EXPECT_EQ(signed_file->file.find('\n'), std::string::npos);
    EXPECT_EQ(xml_element_text(signed_file->file, "ds:SignatureValue"), signed_file->signature_value);
    // Both helpers return an empty string on exit status 0 and the tool's output otherwise, so
    // comparing with "" puts that output into the failure message. Each row overwrites the files
    // of the row before.
    EXPECT_EQ(ticketbai_schema_errors(signed_file->file, c.schema, dir.path), "") << c.schema;
    EXPECT_EQ(ticketbai_signature_errors(signed_file->file, certificate, dir.path), "") << c.schema;
  }
}

TEST_F(SignatureTest, SignedPropertiesAndPolicy) {
  auto cancellation =
      write_ticketbai_cancellation(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiGipuzkoa), "A-1", "05-03-2025");
  ASSERT_TRUE(cancellation);
  // The two signings differ by one second and in nothing else, so any difference between the files
  // comes from the signing time.
  auto first = sign_ticketbai_document(*cancellation, FiscalProviderSetting::TicketbaiGipuzkoa, certificate,
                                       at(9, 20, 30, std::chrono::hours{1}));
  auto second = sign_ticketbai_document(*cancellation, FiscalProviderSetting::TicketbaiGipuzkoa, certificate,
                                        at(9, 20, 31, std::chrono::hours{1}));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(xml_element_text(first->file, "xades:SigningTime"), "2025-03-05T10:20:30+01:00");
  EXPECT_EQ(xml_element_text(first->file, "xades:Identifier"), "https://www.gipuzkoa.eus/ticketbai/sinadura");
  EXPECT_NE(first->file.find("<xades:SigPolicyHash><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\">"
                             "</ds:DigestMethod><ds:DigestValue>vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="
                             "</ds:DigestValue></xades:SigPolicyHash>"),
            std::string::npos);
  // The id hangs on the document alone; the time changes the signature.
  const std::string id = between(first->file, "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"", "\"");
  // Also catches a missing Signature tag: between would then return an empty id of size 0.
  EXPECT_EQ(id.size(), 26u);
  EXPECT_NE(second->file.find("Id=\"" + id + "\""), std::string::npos);
  EXPECT_NE(first->signature_value, second->signature_value);
  EXPECT_EQ(xml_element_text(first->file, "ds:X509SerialNumber"), "1");
  EXPECT_EQ(xml_element_text(first->file, "ds:X509IssuerName"), "organizationIdentifier=VATES-B12345678,CN=EMPRESA DE PRUEBAS");
}

TEST_F(SignatureTest, EcKeysAreRefused) {
  // The false argument asks for an EC key, stored as ec.p12 next to the fixture's rsa.p12. The
  // certificate itself loads, so the refusal has to come from the signer.
  const FiscalCertificate ec = ticketbai_certificate(dir.path, false);
  auto cancellation =
      write_ticketbai_cancellation(ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba), "A-1", "05-03-2025");
  ASSERT_TRUE(cancellation);
  auto signed_file = sign_ticketbai_document(*cancellation, FiscalProviderSetting::TicketbaiAraba, ec,
                                             at(9, 0, 0, std::chrono::seconds{0}));
  ASSERT_FALSE(signed_file);
  EXPECT_EQ(signed_file.error(), "ticketbai signature needs an RSA certificate");
}

TEST(TicketbaiIssuerName, EntriesReversedAndEscaped) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;  // certificate order
    std::string name;
  };
  // In the second row the leading space is escaped but the # after it is not, as it is no longer
  // the first character; in the third row # comes first and is escaped. The last row shows that an
  // OID without a known name stays in dotted form.
  const std::vector<Case> cases = {
      {{{"C", "ES"}, {"O", "Example Org"}, {"CN", "Example CA"}}, "CN=Example CA,O=Example Org,C=ES"},
      {{{"O", "Org, S.L."}, {"CN", " #lead+trail "}}, "CN=\\ #lead\\+trail\\ ,O=Org\\, S.L."},
      {{{"CN", "#x;y<z>\\\""}}, "CN=\\#x\\;y\\<z\\>\\\\\\\""},
      {{{"1.2.3.4", "x=y"}, {"serialNumber", "IDCES-1"}}, "serialNumber=IDCES-1,1.2.3.4=x\\=y"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    // The name belongs to the certificate, so entries added through this pointer change the
    // certificate itself and must not be freed apart from it.
    X509_NAME* name = X509_get_issuer_name(cert.get());
    // Length -1 takes the value up to its terminating zero, and location -1 with set 0 appends
    // each entry as a new one, which keeps the order of the table.
    for (const auto& [key, value] : c.entries)
      ASSERT_EQ(X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
                1);
    auto text = format_x509_issuer_name(cert.get());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.name);
  }
}

}  // namespace
}  // namespace velmora::fiscal
