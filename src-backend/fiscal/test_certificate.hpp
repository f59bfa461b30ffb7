/*
 * Builds a key pair and a certificate signed with that same key, then packs them into a PKCS#12
 * file under the given password. The flag ok carries the outcome from stage to stage, and the
 * OpenSSL objects are released at one common exit.
 */
#pragma once

// Test support: a self-signed PKCS#12 file whose subject carries a tax id.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace velmora::fiscal::testing {

struct CertificateSubject {
  std::string common_name = "EMPRESA DE PRUEBAS";
  std::string attribute = "serialNumber";  // or "organizationIdentifier"
  std::string value = "IDCES-12345678Z";
  bool rsa = false;  // RSA 2048, else EC P-256
  // Both may be negative: -10 and -1 give a certificate that has already expired.
  long valid_from_days = 0;  // validity from and to, in days from now
  long valid_to_days = 365;
};

// Writes the file; false on any failure.
inline bool write_test_pkcs12(const std::string& path, const CertificateSubject& subject, const std::string& password,
                              bool with_key = true) {
  EVP_PKEY* key = subject.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 60L * 60 * 24 * subject.valid_from_days);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * subject.valid_to_days);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    auto add = [&](const std::string& field, const std::string& value) {
      return X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
    };
    // Signing comes last because the signature covers the fields set above. The issuer is the
    // subject itself, and X509_sign returns the signature's length, hence > 0.
    ok = add("CN", subject.common_name) && add(subject.attribute, subject.value) &&
         X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  // Without with_key the file holds the certificate alone.
  PKCS12* p12 = ok ? PKCS12_create(password.c_str(), "test", with_key ? key : nullptr, cert, nullptr, 0, 0, 0, 0, 0)
                   : nullptr;
  ok = ok && p12;
  if (ok) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ok = f && i2d_PKCS12_fp(f, p12) == 1;
    if (f) std::fclose(f);
  }
  // These accept null, so a failure at any stage can end here.
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace velmora::fiscal::testing
