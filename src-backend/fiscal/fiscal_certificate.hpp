#pragma once

// The PKCS#12 fiscal certificate: loading (holder, tax id, validity,
// SHA-1 thumbprint, key and chain), the tax id of its subject, and the
// errors the import reports. Blocking: reads the file and decrypts it; the
// parsed form is kept for the same bytes and password.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/error.hpp"

namespace velmora::fiscal {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct FiscalCertificate {
  std::vector<std::unique_ptr<X509, X509Free>> chain;  // the file's CA certificates, in order
  std::string holder;
  std::string tax_id;      // empty when the subject has none
  std::string not_before;  // RFC 3339, UTC, whole seconds, "+00:00"
  std::string not_after;
  std::string thumbprint_sha1;  // 40 upper-case hex digits of the DER
  std::unique_ptr<X509, X509Free> certificate;
  std::unique_ptr<EVP_PKEY, KeyFree> private_key;
};

// Nine ASCII letters and digits shaped as a Spanish NIF, NIE or CIF (no
// check digit verified).
bool looks_like_spanish_tax_id(std::string_view text);

// The tax id in a subject attribute text ("VATES-B12345678" -> "B12345678"):
// the rightmost nine-character window of its letters and digits that looks
// like a tax id; empty when none does.
std::string tax_id_in_attribute(std::string_view value);

// Largest certificate file read: 1 MiB.
inline constexpr std::size_t kCertificateFileLimit = std::size_t{1} << 20;

// The file's bytes: only a regular file (checked on the descriptor, opened
// without blocking) of at most kCertificateFileLimit bytes; otherwise
// "certificate file is not a regular file", "certificate file is too large"
// or "failed to read certificate file: ...".
TextResult<std::string> read_certificate_file(const std::string& path);

// The bytes opened with the password, parsed anew, or the failing step's
// text ("failed to open certificate: ...", "invalid certificate file: ...", ...).
TextResult<FiscalCertificate> parse_fiscal_certificate(std::string_view bytes, const std::string& password);

// read_certificate_file, then parse_fiscal_certificate.
TextResult<FiscalCertificate> load_fiscal_certificate(const std::string& path, const std::string& password);

// The same outcome, the parse kept in memory for these bytes and this
// password: parsed again only when either changes (a failure is never kept).
TextResult<std::shared_ptr<const FiscalCertificate>> open_fiscal_certificate_bytes(std::string_view bytes,
                                                                                   const std::string& password);
// The file read on every call, then open_fiscal_certificate_bytes.
TextResult<std::shared_ptr<const FiscalCertificate>> open_fiscal_certificate(const std::string& path,
                                                                             const std::string& password);

// True for an RSA private key (the only kind a TicketBAI signature takes).
bool has_rsa_key(const FiscalCertificate& certificate);

// The subject's tax id (organizationIdentifier, then serialNumber; empty when
// neither has one), or the loader's failure text.
TextResult<std::string> load_certificate_tax_id(const std::string& path, const std::string& password);

// Both trimmed and upper-cased (ASCII); the certificate's tax id, or
// "missing certificate tax id" / "certificate tax id does not match tenant tax id".
TextResult<std::string> match_certificate_tax_id(std::string_view certificate_tax_id, std::string_view tenant_tax_id);

}  // namespace velmora::fiscal
