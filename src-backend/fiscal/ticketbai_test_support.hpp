#pragma once

// Test support of the TicketBAI files: an RSA (or EC) fiscal certificate in
// a temporary folder, an issuer context, and the checks of a file by xmllint
// against the published schemas and by xmlsec1.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <openssl/pem.h>

#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/test_certificate.hpp"
#include "fiscal/ticketbai_document.hpp"

namespace velmora::fiscal::testing {

// The command's exit status and its output (stdout and stderr).
inline std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  return {pclose(pipe), output};
}

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A loaded certificate of B12345678 (RSA 2048 unless told otherwise).
inline FiscalCertificate ticketbai_certificate(const std::filesystem::path& dir, bool rsa = true) {
  CertificateSubject subject;
  subject.attribute = "organizationIdentifier";
  subject.value = "VATES-B12345678";
  subject.rsa = rsa;
  const std::string path = (dir / (rsa ? "rsa.p12" : "ec.p12")).string();
  if (!write_test_pkcs12(path, subject, "secreto")) throw std::runtime_error("certificate not written");
  auto loaded = load_fiscal_certificate(path, "secreto");
  if (!loaded) throw std::runtime_error(loaded.error());
  return std::move(*loaded);
}

inline std::string certificate_pem(const FiscalCertificate& certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate.certificate.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

inline TicketbaiIssuerContext ticketbai_issuer_context(FiscalProviderSetting territory) {
  return {"B12345678", "Lavandería Sol & Co", {"TBAIARVELMORA0000000", "A12345674", "Velmora POS", "1.4.2"}, territory};
}

// Empty when the file validates against the schema (ticketBaiV1-2-2.xsd or
// Anula_ticketBaiV1-2-2.xsd), else xmllint's output.
inline std::string ticketbai_schema_errors(const std::string& file, const std::string& schema,
                                           const std::filesystem::path& dir) {
  const std::filesystem::path xsd = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/data/fiscal/xsd/ticketbai-1.2";
  const auto path = dir / "ticketbai.xml";
  write_text_file(path, file);
  auto [status, output] = run_command(fmt::format(
      "cd '{}' && XML_CATALOG_FILES=catalog.xml xmllint --nonet --noout --schema '{}' '{}'", xsd.string(), schema,
      path.string()));
  return status == 0 ? std::string() : output;
}

// Empty when xmlsec1 verifies the enveloped signature with the certificate.
inline std::string ticketbai_signature_errors(const std::string& file, const FiscalCertificate& certificate,
                                              const std::filesystem::path& dir) {
  const auto path = dir / "signed.xml";
  const auto pem = dir / "cert.pem";
  write_text_file(path, file);
  write_text_file(pem, certificate_pem(certificate));
  auto [status, output] = run_command(fmt::format(
      "xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
      "--enabled-reference-uris empty,same-doc --pubkey-cert-pem '{}' '{}'",
      pem.string(), path.string()));
  return status == 0 ? std::string() : output;
}

}  // namespace velmora::fiscal::testing
