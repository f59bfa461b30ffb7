/*
 * Builds the fixtures that tests of fiscal records start from. Constructing the shop seeds an
 * in-memory database, writes a certificate file and stores its path as a setting; after that an
 * issuer can be prepared and orders added. The sample document touches no database, but its
 * default store, terminal and amounts agree with the row that add_order inserts. The schema check
 * takes a finished request, cuts the registration out of its envelope and lets xmllint judge it.
 */
#pragma once

// Test support of the fiscal records: a shop with one store under
// Verifactu, its certificate in a temporary folder, documents to record,
// and the schema check of a request with xmllint.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_record_builders.hpp"
#include "fiscal/test_certificate.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::fiscal::testing {

// The two stores share a tax id but differ in time zone and issuer name, so a mix-up of stores
// shows in the result. Centro's name has outer spaces and an ampersand, which trimming and XML
// escaping must deal with.
inline constexpr const char* kShopSeed =
    "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro'),"
    "('B12345678','laundry','Norte');"
    "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
    "('B12345678','laundry','Centro','timezone','Europe/Madrid'),"
    "('B12345678','laundry','Centro','invoice_issuer_name',' Lavandería Sol & Co '),"
    "('B12345678','laundry','Norte','timezone','Atlantic/Canary'),"
    "('B12345678','laundry','Norte','invoice_issuer_name','Norte SL');"
    "INSERT INTO global_settings (tax_id, store_type, key, value) VALUES "
    "('B12345678','laundry','fiscal_provider','verifactu'),"
    "('B12345678','laundry','fiscal_environment','test');";

// The shop, its certificate file and the runtime that opens it.
struct VerifactuShop {
  // Must stay declared before certificate_path, which is built from this member's folder during
  // initialisation.
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, kShopSeed};
  std::string certificate_path = (shop.dir.path / "cert.p12").string();
  // The callback must return the password that the constructor gives to write_test_pkcs12, or the
  // file cannot be opened.
  FiscalRuntime runtime{"1.4.2", [] { return HeldCertificatePassword(std::string("secreto")); }};

  VerifactuShop() {
    CertificateSubject subject;
    subject.attribute = "organizationIdentifier";
    // The tax id stands here in lower case behind a prefix, not as the text the database holds.
    subject.value = "VATES-b12345678";
    if (!write_test_pkcs12(certificate_path, subject, "secreto")) throw std::runtime_error("certificate not written");
    shop.exec(fmt::format("INSERT INTO global_settings (tax_id, store_type, key, value) VALUES "
                          "('B12345678','laundry','fiscal_certificate_file_path','{}');",
                          certificate_path));
  }

  FiscalIssuer issuer(crud::CrudContext& ctx) {
    // An error and an empty result both throw, so a test never goes on without an issuer.
    auto built = prepare_fiscal_issuer(runtime, ctx, ctx.scope);
    if (!built || !*built) throw std::runtime_error("no issuer");
    return std::move(**built);
  }

  // An orders row the records can belong to.
  void add_order(std::int64_t order_id, const std::string& invoice_number, const std::string& location = "Centro") {
    // The order id doubles as order_group_id, which puts each order in a group of its own. The
    // texts go between single quotes unchanged, so they must contain none.
    shop.exec(fmt::format("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, "
                          "invoice_number, subtotal, total_amount, invoice_type, order_group_id) VALUES "
                          "('B12345678','laundry','{}','T1',{},'{}',1000,1210,'simplified',{});",
                          location, order_id, invoice_number, order_id));
  }
};

// A simplified invoice of 12.10 with one 21% line.
inline FiscalDocumentSnapshot simplified_document(std::int64_t order_id, std::string invoice_number,
                                                  std::string terminal_id = "T1") {
  FiscalDocumentSnapshot s;
  s.order_id = order_id;
  s.invoice_number = std::move(invoice_number);
  s.document_kind = "simplified";
  s.location_name = "Centro";
  s.terminal_id = std::move(terminal_id);
  // In Madrid this is already 00:30 on 1 February, so the local date falls in another month than
  // the UTC date.
  s.issued_at = "2025-01-31T23:30:00+00:00";
  s.tax_type = "iva";
  // In cents: 21% of 1000 is 210, and together they make the total of 1210, so these amounts
  // change together.
  s.tax_lines = {FiscalTaxLine{"21.00", Cents{1000}, Cents{210}}};
  s.total_tax = Cents{210};
  s.total_amount = Cents{1210};
  return s;
}

// The registration body of a stored request as its own document, with
// the namespaces the envelope declares.
inline std::string registration_body(const std::string& request) {
  const std::string open = "<sfLR:RegFactuSistemaFacturacion>";
  const std::string close = "</sfLR:RegFactuSistemaFacturacion>";
  const auto start = request.find(open);
  const auto end = request.find(close);
  // An empty text is no XML document, so schema_errors reports such a request instead of passing
  // it.
  if (start == std::string::npos || end == std::string::npos) return {};
  // The cut-out element uses prefixes declared on the envelope. This copies from the soapenv
  // declaration to the end of that tag, so declarations placed before it would be lost.
  const auto ns_start = request.find("xmlns:soapenv=");
  const auto ns_end = request.find('>', ns_start);
  std::string ns = request.substr(ns_start, ns_end - ns_start);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sfLR:RegFactuSistemaFacturacion " + ns + ">" +
         request.substr(start + open.size(), end + close.size() - start - open.size());
}

// xmllint's verdict of the request's body against SuministroLR.xsd: empty
// when it validates, else its output.
inline std::string schema_errors(const std::string& request, const std::filesystem::path& dir) {
  const std::filesystem::path xsd = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/data/fiscal/xsd/verifactu-1.0";
  const auto file = dir / "request.xml";
  {
    // The enclosing block destroys the stream, which flushes and closes the file before xmllint
    // opens it.
    std::ofstream out(file, std::ios::binary);
    out << registration_body(request);
  }
  // Running inside the schema folder lets the catalogue and the schema be found by relative name.
  // The redirection brings standard error, where xmllint writes its messages, into the pipe.
  const std::string command = fmt::format(
      "cd '{}' && XML_CATALOG_FILES=catalog.xml xmllint --nonet --noout --schema SuministroLR.xsd '{}' 2>&1",
      xsd.string(), file.string());
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "xmllint did not start";
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  // The exit status decides, because xmllint prints a line for a valid document too.
  const int status = pclose(pipe);
  return status == 0 ? std::string() : output;
}

}  // namespace velmora::fiscal::testing
