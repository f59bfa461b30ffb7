/*
 * Tests the identity check without reaching the agency: the certificate path and password it is
 * given, the XML it writes, the replies it accepts or refuses, and the refusal of a bad id ahead
 * of any file access. Replies are built by hand and passed straight to read_vnif_reply.
 */
#include "fiscal/aeat_identity.hpp"

#include <gtest/gtest.h>

#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_office_client.hpp"

namespace velmora::fiscal {
namespace {

// The identity check's certificate: the stored path and the held password.
TEST(AeatIdentity, CertificateSource) {
  // In "empty path first" both the path and the password are empty, so its expected text also
  // fixes which of the two is checked first.
  const struct {
    std::string name;
    std::optional<std::string> path;  // none: no setting row
    // No value and an empty string are different faults: the first is expected to read as a failed
    // read, the second as a missing password.
    HeldCertificatePassword password;
    std::string detail;  // empty: a source
  } cases[] = {
      {"password as held", "/data/cert.p12", std::string("  secreto\t"), ""},
      {"blanks are a password", "/data/cert.p12", std::string("   "), ""},
      {"empty password", "/data/cert.p12", std::string(""),
       "AEAT certificate password is missing; re-import the certificate in settings"},
      {"empty path first", "", std::string(""), "AEAT certificate file is missing"},
      {"unreadable password", "/data/cert.p12", std::nullopt, "failed to read AEAT certificate password"},
      {"no path row", std::nullopt, std::string("secreto"), "global_settings.fiscal_certificate_file_path is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shop for each case, because the case rewrites or deletes the setting row.
    testing::VerifactuShop t;
    if (c.path)
      t.shop.exec("UPDATE global_settings SET value='" + *c.path + "' WHERE key='fiscal_certificate_file_path'");
    else
      t.shop.exec("DELETE FROM global_settings WHERE key='fiscal_certificate_file_path'");
    auto ctx = t.shop.context();
    auto got = load_aeat_certificate_source(c.password, ctx);
    if (c.detail.empty()) {
      ASSERT_TRUE(got.ok()) << app_error_display(got.error());
      EXPECT_EQ(got->path, *c.path);
      // The password must come back untouched: the blanks and the tab of "  secreto\t" are part of
      // it.
      EXPECT_EQ(got->password, *c.password);
      continue;
    }
    ASSERT_FALSE(got.ok());
    // The code depends on the row alone: a missing row is an invalid runtime state, while a bad
    // path value or password makes the certificate unavailable.
    EXPECT_EQ(got.error().code, c.path ? errc::AEAT_CERTIFICATE_UNAVAILABLE : errc::RUNTIME_STATE_INVALID);
    EXPECT_EQ(got.error().detail, c.detail);
  }
}

TEST(AeatIdentity, Requests) {
  auto person = write_vnif_request(" 12345678z ", "  Ana & Luis ");
  ASSERT_TRUE(person) << person.error();
  EXPECT_TRUE(person->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "));
  // Matched as one unbroken string, which fixes the order of the elements as well as the values:
  // the id trimmed and in upper case, the name trimmed with its ampersand escaped.
  EXPECT_NE(person->find("<soapenv:Header/><soapenv:Body><vnif:VNifV2Ent><vnif:Contribuyente><vnif:Nif>12345678Z"
                         "</vnif:Nif><vnif:Nombre>Ana &amp; Luis</vnif:Nombre></vnif:Contribuyente></vnif:VNifV2Ent>"
                         "</soapenv:Body></soapenv:Envelope>"),
            std::string::npos);
  auto company = write_vnif_request("B12345674", "Lavandería Sol");
  ASSERT_TRUE(company) << company.error();
  EXPECT_NE(company->find("<vnif:Nif>B12345674</vnif:Nif><vnif:Nombre></vnif:Nombre>"), std::string::npos);
  // The id differs from the accepted B12345674 only in its last digit, so its shape is right and
  // the control digit must be what refuses it.
  EXPECT_EQ(write_vnif_request("B12345679", "X").error(), "client_tax_id is invalid");
  // A blank name is refused even for a company, whose name would not be sent.
  EXPECT_EQ(write_vnif_request("B12345674", "  ").error(), "client_name is required");
}

TEST(AeatIdentity, Replies) {
  struct Case {
    std::string reply;
    std::string name;  // empty: a failure
    std::string failure;
  };
  // These elements carry a prefix while the reader asks for the bare names, so the accepted cases
  // also show that the prefix is ignored.
  auto answer = [](std::string name, std::string result) {
    return "<env:Envelope><env:Body><VNifV2Sal:VNifV2Sal><VNifV2Sal:Contribuyente><VNifV2Sal:Nif>B12345674"
           "</VNifV2Sal:Nif><VNifV2Sal:Nombre>" +
           name + "</VNifV2Sal:Nombre><VNifV2Sal:Resultado>" + result +
           "</VNifV2Sal:Resultado></VNifV2Sal:Contribuyente></VNifV2Sal:VNifV2Sal></env:Body></env:Envelope>";
  };
  const std::vector<Case> cases = {
      {answer("LAVANDERIA SOL &amp; CO SL", " IDENTIFICADO "), "LAVANDERIA SOL & CO SL", ""},
      {answer("LAVANDERIA SOL", "No identificado-similar"), "LAVANDERIA SOL", ""},
      {answer("LAVANDERIA SOL", " NO IDENTIFICADO "), "", "NO IDENTIFICADO"},
      {answer(" ", "IDENTIFICADO"), "", "AEAT VNifV2 response is missing Nombre (answer from agency.test)"},
      {"<r><Nombre>X</Nombre></r>", "", "AEAT VNifV2 response is missing Resultado (answer from agency.test)"},
  };
  for (const auto& c : cases) {
    // The host shows up only in failures of replies that do not read as an answer; a refusing
    // Resultado comes back alone.
    auto got = read_vnif_reply("B12345674", CertificateHttpResponse{{}, c.reply, 200, "agency.test"});
    if (c.name.empty()) {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error(), c.failure);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->client_name, c.name);
      EXPECT_EQ(got->client_tax_id, "B12345674");
    }
  }
}

TEST(AeatIdentity, InvalidIdsAreRefusedBeforeAnythingIsSent) {
  // No certificate file at all: the id check comes first.
  EXPECT_EQ(check_tax_identity("/nonexistent.p12", "x", "123", "Ana").error(), "client_tax_id is invalid");
}

}  // namespace
}  // namespace velmora::fiscal
