/*
 * Builds a signed file by joining strings, with no XML parser or canonicalizer involved.
 * sign_ticketbai_document hashes the document, then the signed properties, then signs a SignedInfo
 * that holds both digests, so the steps must run in that order. Each hashed text has to match byte
 * for byte what a verifier derives from the finished file, which is why the same pieces are reused
 * for hashing and for output. The small helpers keep those pieces in canonical form, and
 * format_x509_issuer_name supplies the issuer text for the properties.
 */
#include "fiscal/ticketbai_signature.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "base/base64.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/ticketbai_constants.hpp"

namespace velmora::fiscal {
namespace {

// These declarations are pasted into start tags as they stand. Canonical XML sorts namespace
// declarations by prefix and puts them before attributes, so their place in each tag matters to
// the digests.
constexpr std::string_view kDsNamespace = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
constexpr std::string_view kXadesNamespace = "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\"";
constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr std::string_view kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

// Reports the earliest queued OpenSSL error and then empties the queue, so that leftovers are not
// blamed for a later failure. The fallback is used when the queue is empty.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string base64(const unsigned char* data, std::size_t size) {
  return encode_base64(std::string_view(reinterpret_cast<const char*>(data), size));
}

struct Sha256 {
  unsigned char bytes[SHA256_DIGEST_LENGTH];
};
Sha256 sha256(std::string_view text) {
  Sha256 out;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.bytes);
  return out;
}
std::string sha256_base64(std::string_view text) {
  const Sha256 digest = sha256(text);
  return base64(digest.bytes, sizeof digest.bytes);
}

// `raw` is inserted without escaping because it is often markup; callers must escape plain text
// first.
std::string el(std::string_view name, std::string_view raw) {
  return "<" + std::string(name) + ">" + std::string(raw) + "</" + std::string(name) + ">";
}
// Written as a start and end tag pair because canonical XML has no self-closing form; "<x/>" here
// would change the digest.
std::string empty_with_algorithm(std::string_view name, std::string_view algorithm) {
  return "<" + std::string(name) + " Algorithm=\"" + std::string(algorithm) + "\"></" + std::string(name) + ">";
}
std::string digest_method() { return empty_with_algorithm("ds:DigestMethod", kSha256); }

// RFC 4514: "\" before a leading space or "#", a trailing space, and each of
// " + , ; < = > \.
std::string escape_rdn_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool special = c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '=' || c == '>' || c == '\\';
    const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
    if (special || edge) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Walks the entries backwards, so a certificate storing C, O, CN yields "CN=...,O=...,C=...". The
// caller keeps ownership of the certificate, and the returned text is not yet escaped for XML.
TextResult<std::string> format_x509_issuer_name(X509* certificate) {
  const X509_NAME* name = X509_get_issuer_name(certificate);
  if (!name) return Failure{openssl_error("certificate has no issuer name")};
  std::string out;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = entry ? X509_NAME_ENTRY_get_object(entry) : nullptr;
    const ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!object || !data) return Failure{openssl_error("failed to read certificate issuer entry")};
    std::string key;
    const int nid = OBJ_obj2nid(object);
    // Attributes known to OpenSSL use their short name, such as "CN"; others fall back to the text
    // from OBJ_obj2txt, normally the dotted identifier.
    if (const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr) {
      key = sn;
    } else {
      char buf[128];
      const int n = OBJ_obj2txt(buf, sizeof buf, object, 0);
      // OBJ_obj2txt returns the length the full text needs, so a value of the buffer size or more
      // means it was cut off.
      if (n <= 0 || n >= static_cast<int>(sizeof buf)) return Failure{openssl_error("failed to name issuer attribute")};
      key.assign(buf, static_cast<std::size_t>(n));
    }
    // OpenSSL allocates this buffer, so it is copied and then freed here. The length is taken from
    // the return value, and zero is a valid empty value.
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return Failure{openssl_error("failed to convert certificate issuer entry")};
    std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    if (!out.empty()) out.push_back(',');
    out += key + "=" + escape_rdn_value(value);
  }
  return out;
}

TextResult<SignedTicketbai> sign_ticketbai_document(const TicketbaiDocument& document,
                                                    FiscalProviderSetting territory,
                                                    const FiscalCertificate& certificate,
                                                    const ZonedDateTime& signing_time) {
  EVP_PKEY* key = certificate.private_key.get();
  // The signature method written into SignedInfo is RSA with SHA-256, so a key of another type
  // could not produce a matching signature.
  if (!key || EVP_PKEY_base_id(key) != EVP_PKEY_RSA)
    return Failure{std::string("ticketbai signature needs an RSA certificate")};
  const auto* policy = ticketbai_territory(territory);
  if (!policy) return Failure{std::string("TicketBAI signature needs a TicketBAI territory")};
  const std::string& ns = document.namespace_declaration;
  const std::string root_open = "<" + document.root_name + " " + ns + ">";
  const std::string root_close = "</" + document.root_name + ">";
  // This is the file as the enveloped-signature transform leaves it, with the ds:Signature element
  // removed. The XML declaration is absent because canonical XML drops it.
  const std::string canonical_document = root_open + document.content + root_close;

  const Sha256 document_digest = sha256(canonical_document);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "Signature-";
  // Takes the first 8 digest bytes as 16 hex digits, high half first, so a byte 0xa3 adds "a3".
  // The id therefore depends on the document alone, and signing the same document again repeats
  // it.
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[document_digest.bytes[i] >> 4]);
    id.push_back(kHex[document_digest.bytes[i] & 0xF]);
  }
  const std::string signed_properties_id = id + "-SignedProperties";

  // With a null pointer passed in, i2d_X509 allocates the buffer itself. The copy serves twice,
  // for the certificate digest and for the embedded X509Certificate, so both describe the same
  // bytes.
  unsigned char* der = nullptr;
  const int der_length = i2d_X509(certificate.certificate.get(), &der);
  if (der_length <= 0) return Failure{openssl_error("failed to encode certificate")};
  const std::string certificate_der(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_length));
  OPENSSL_free(der);

  auto issuer = format_x509_issuer_name(certificate.certificate.get());
  if (!issuer) return Failure{std::move(issuer).error()};
  // The serial number goes through a BIGNUM because it can be longer than any built-in integer,
  // and the XML needs it in decimal. BN_bn2dec returns a separate allocation that is freed after
  // copying.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.certificate.get()), nullptr), BN_free);
  char* serial_decimal = serial ? BN_bn2dec(serial.get()) : nullptr;
  if (!serial_decimal) return Failure{openssl_error("failed to convert certificate serial number")};
  const std::string serial_text(serial_decimal);
  OPENSSL_free(serial_decimal);

  // Holds just the children of SignedProperties, since the element's start tag differs between the
  // hashed text and the file. Any edit here reaches both through this one string.
  const std::string properties =
      el("xades:SignedSignatureProperties",
         el("xades:SigningTime", format_zoned(signing_time, "%Y-%m-%dT%H:%M:%S%Z")) +
             el("xades:SigningCertificate",
                el("xades:Cert",
                   el("xades:CertDigest", digest_method() + el("ds:DigestValue", sha256_base64(certificate_der))) +
                       el("xades:IssuerSerial", el("ds:X509IssuerName", escape_c14n_text(*issuer)) +
                                                    el("ds:X509SerialNumber", serial_text)))) +
             el("xades:SignaturePolicyIdentifier",
                el("xades:SignaturePolicyId",
                   el("xades:SigPolicyId", el("xades:Identifier", escape_c14n_text(policy->policy_identifier))) +
                       el("xades:SigPolicyHash", digest_method() + el("ds:DigestValue", policy->policy_digest)))));
  // Canonical form of an element taken out of its document repeats the namespaces in scope from
  // its ancestors. The hashed start tag thus carries the root, ds and xades declarations, while
  // the tag in the file has the Id alone.
  const std::string canonical_properties = "<xades:SignedProperties " + ns + " " + std::string(kDsNamespace) + " " +
                                           std::string(kXadesNamespace) + " Id=\"" + signed_properties_id + "\">" +
                                           properties + "</xades:SignedProperties>";

  // The first reference, with an empty URI, covers the whole document minus the signature; the
  // second covers the signed properties through their Id. Both digests must be final before this
  // text is built.
  const std::string signed_info =
      empty_with_algorithm("ds:CanonicalizationMethod", kC14n) + empty_with_algorithm("ds:SignatureMethod", kRsaSha256) +
      "<ds:Reference URI=\"\">" + el("ds:Transforms", empty_with_algorithm("ds:Transform", kEnveloped)) +
      digest_method() + el("ds:DigestValue", base64(document_digest.bytes, sizeof document_digest.bytes)) +
      "</ds:Reference>" + "<ds:Reference Type=\"" + std::string(kSignedPropertiesType) + "\" URI=\"#" +
      signed_properties_id + "\">" + digest_method() + el("ds:DigestValue", sha256_base64(canonical_properties)) +
      "</ds:Reference>";
  // As with the properties, the signed version of the start tag repeats inherited namespaces that
  // the file's ds:SignedInfo leaves out. There is no xades declaration because that prefix is
  // declared further down, inside ds:Object.
  const std::string canonical_signed_info =
      "<ds:SignedInfo " + ns + " " + std::string(kDsNamespace) + ">" + signed_info + "</ds:SignedInfo>";

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return Failure{openssl_error("failed to create the signing context")};
  std::size_t signature_length = 0;
  const auto* signed_bytes = reinterpret_cast<const unsigned char*>(canonical_signed_info.data());
  // Called with no output buffer, this only reports the largest size the signature may take. The
  // second call signs and stores the actual length, to which the string is then trimmed.
  if (EVP_DigestSign(md.get(), nullptr, &signature_length, signed_bytes, canonical_signed_info.size()) != 1)
    return Failure{"failed to sign ticketbai file: " + openssl_error("unknown error")};
  std::string signature(signature_length, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &signature_length, signed_bytes,
                     canonical_signed_info.size()) != 1)
    return Failure{"failed to sign ticketbai file: " + openssl_error("unknown error")};
  signature.resize(signature_length);
  std::string signature_value = base64(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());

  // The tags of SignedInfo and SignedProperties are plain here, as their namespaces come from the
  // enclosing elements. The Target and the Ids must keep matching the references built above.
  const std::string signature_element =
      "<ds:Signature " + std::string(kDsNamespace) + " Id=\"" + id + "\">" + el("ds:SignedInfo", signed_info) +
      el("ds:SignatureValue", signature_value) +
      el("ds:KeyInfo", el("ds:X509Data", el("ds:X509Certificate",
                                             base64(reinterpret_cast<const unsigned char*>(certificate_der.data()),
                                                    certificate_der.size())))) +
      el("ds:Object", "<xades:QualifyingProperties " + std::string(kXadesNamespace) + " Target=\"#" + id + "\">" +
                          "<xades:SignedProperties Id=\"" + signed_properties_id + "\">" + properties +
                          "</xades:SignedProperties></xades:QualifyingProperties>") +
      "</ds:Signature>";

  SignedTicketbai out;
  // The signature goes in as the last child of the root with no whitespace around it. A verifier
  // removes the element but not its surroundings, so even an added newline would change the
  // document digest.
  out.file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + root_open + document.content + signature_element + root_close;
  // Moved out last, because signature_element has already copied the value into the file.
  out.signature_value = std::move(signature_value);
  return out;
}

}  // namespace velmora::fiscal
