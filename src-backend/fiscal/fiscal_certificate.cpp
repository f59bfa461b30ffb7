/*
 * Reads a PKCS#12 file, opens it with its password and gathers the key, the certificate, its chain
 * and the facts read from them into a FiscalCertificate. read_certificate_file limits what is read
 * and parse_fiscal_certificate decodes it; load_fiscal_certificate simply joins the two.
 * open_fiscal_certificate goes through a single slot, guarded by a mutex, that keeps the last
 * parsed certificate under a digest of the password and the bytes, and its callers share one
 * read-only object. Each step that fails ends the work with its own text.
 */
#include "fiscal/fiscal_certificate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/openssl_errors.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"

namespace velmora::fiscal {
namespace {

// Plain ASCII ranges, so the answer does not change with the locale as that of the C library's
// functions can.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

std::string openssl_errors() { return drain_openssl_errors("unknown error"); }

struct ProviderRelease {
  void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderRelease>;

struct Pkcs12Release {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// Frees the stack together with the certificates still in it; those shifted out before belong to
// someone else by then.
struct ChainRelease {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

// Subject entries come in several ASN.1 string types, and OpenSSL converts them to UTF-8 in a
// buffer of its own, which is copied and freed here. A negative length means that the entry cannot
// be converted.
std::optional<std::string> entry_text(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (len < 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

// Gives the tax id of the first attribute of this type that contains one. An attribute that cannot
// be read or has no id in it does not end the search.
std::optional<std::string> find_subject_tax_id(X509* cert, std::string_view short_name) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int count = X509_NAME_entry_count(subject);
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    // A type that OpenSSL does not know has no short name to compare, so it is passed over.
    const char* sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (!sn || trim_uppercase(sn) != trim_uppercase(short_name)) continue;
    auto text = entry_text(entry);
    if (!text) continue;
    std::string found = tax_id_in_attribute(*text);
    if (!found.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace

// Checks the shape only and does not compute the control character, so B12345679 passes here
// although its last digit is wrong.
bool looks_like_spanish_tax_id(std::string_view t) {
  if (t.size() != 9) return false;
  for (std::size_t i = 1; i < 8; ++i) {
    if (!is_digit(t[i])) return false;
  }
  // The first character decides what the last may be. After a digit or one of KLMXYZ it must be a
  // letter; after the other accepted letters it is a digit or A to J, so B1234567J passes and
  // B1234567K does not.
  const char first = t[0], last = t[8];
  if (is_digit(first)) return is_letter(last);
  if (std::string_view("ABCDEFGHJNPQRSUVW").find(first) != std::string_view::npos)
    return is_digit(last) || (last >= 'A' && last <= 'J');
  if (std::string_view("KLMXYZ").find(first) != std::string_view::npos) return is_letter(last);
  return false;
}

// Moves a window of nine characters from the end to the front, so the last id in the text wins.
// "VATES-B12345678" is reduced to the 14 characters "VATESB12345678"; the first window starts at 5
// and is already the id.
std::string tax_id_in_attribute(std::string_view value) {
  const std::string kept = keep_alnum_uppercase(trim_white_space(value));
  // Needed before the subtraction below: the size is unsigned, and anything under nine would wrap
  // round to a huge start.
  if (kept.size() < 9) return {};
  for (std::size_t start = kept.size() - 9;; --start) {
    std::string_view window(kept.data() + start, 9);
    if (looks_like_spanish_tax_id(window)) return std::string(window);
    // An unsigned start can never go below zero, so the loop has to stop here, before the
    // decrement wraps.
    if (start == 0) break;
  }
  return {};
}

namespace {

TextResult<std::string> asn1_time_text(const ASN1_TIME* time) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return Failure{"failed to parse certificate timestamp: " + openssl_errors()};
  // tm counts years from 1900 and months from 0: 130, 0 and 1 stand for 1 January 2030. The fields
  // are in UTC and are put together without the local time zone.
  const auto days = std::chrono::sys_days{std::chrono::year{tm.tm_year + 1900} /
                                          std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  const auto at = days + std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} +
                  std::chrono::seconds{tm.tm_sec};
  return timestamp_to_sql_seconds(UtcDateTime{at});
}

// Takes the first common name when it is not blank, otherwise all the subject's entries joined
// with commas, so a certificate without a usable name still shows something.
std::string holder_of(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  // The search begins after the given index, so -1 includes the first entry; a negative result
  // means there is none.
  const int cn = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (cn >= 0) {
    auto text = entry_text(X509_NAME_get_entry(subject, cn));
    if (text && !trim_white_space(*text).empty()) return std::string(trim_white_space(*text));
  }
  std::string out;
  const int count = X509_NAME_entry_count(subject);
  for (int i = 0; i < count; ++i) {
    std::string text = entry_text(X509_NAME_get_entry(subject, i)).value_or("");
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

TextResult<std::string> thumbprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &length) != 1)
    return Failure{"failed to compute certificate thumbprint: " + openssl_errors()};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0x3F gives "3F", and the 20 bytes of a SHA-1 digest
    // give 40 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

TextResult<std::string> read_certificate_file(const std::string& path) {
  // Without blocking: a FIFO opens at once and is refused by its type.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failure{fmt::format("failed to read certificate file: cannot open {}", path)};
  // Closes the descriptor on each of the returns below.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  // Asks the open descriptor and not the path, so the type and size belong to the file being read
  // even if another one is put at the path meanwhile.
  if (::fstat(fd, &st) != 0) return Failure{fmt::format("failed to read certificate file: read error on {}", path)};
  // A folder can be opened for reading as well, so it is here that it gets refused.
  if (!S_ISREG(st.st_mode)) return Failure{std::string("certificate file is not a regular file")};
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kCertificateFileLimit)
    return Failure{std::string("certificate file is too large")};
  std::string bytes;
  // One byte more than the reported size leaves room for the read that finds the end: a file of
  // 3000 bytes gets a buffer of 3001 and is done without growing it.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  // A file that grows past the limit while it is read is refused as well.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    // A signal interrupted the read before it got any data; this is no fault of the file, so it is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure{fmt::format("failed to read certificate file: read error on {}", path)};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > kCertificateFileLimit) return Failure{std::string("certificate file is too large")};
    // The buffer stops at one byte over the limit, which is enough to notice a file that is too
    // long. Having passed the check above, it is still smaller than that, so it does grow here.
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2, kCertificateFileLimit + 1));
  }
  bytes.resize(filled);
  return bytes;
}

// Parses afresh each time and gives the caller an object of its own; the shared slot is neither
// searched nor filled.
TextResult<FiscalCertificate> load_fiscal_certificate(const std::string& path, const std::string& password) {
  auto bytes = read_certificate_file(path);
  if (!bytes) return Failure{std::move(bytes).error()};
  return parse_fiscal_certificate(*bytes, password);
}

TextResult<FiscalCertificate> parse_fiscal_certificate(std::string_view bytes, const std::string& password) {
  // Errors left on this thread by earlier OpenSSL calls would otherwise turn up in the texts
  // below.
  ERR_clear_error();
  // The handles of both providers last until the function returns, so their algorithms are there
  // for the whole parse.
  ProviderHandle default_provider(OSSL_PROVIDER_try_load(nullptr, "default", 1));
  if (!default_provider) return Failure{"failed to load openssl default provider: " + openssl_errors()};
  // Older PKCS#12 files are often encrypted with ciphers such as RC2-40, which OpenSSL 3 keeps in
  // its legacy provider; without it they would not open.
  ProviderHandle legacy_provider(OSSL_PROVIDER_try_load(nullptr, "legacy", 1));
  if (!legacy_provider) return Failure{"failed to load openssl legacy provider: " + openssl_errors()};

  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, Pkcs12Release> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!p12) return Failure{"invalid certificate file: " + openssl_errors()};
  // A NUL inside the password cannot reach the decoder: it opens nothing.
  if (password.find('\0') != std::string::npos)
    return Failure{std::string("failed to open certificate: the password holds a NUL character")};

  EVP_PKEY* key_raw = nullptr;
  X509* cert_raw = nullptr;
  STACK_OF(X509)* chain_raw = nullptr;
  const int opened = PKCS12_parse(p12.get(), password.c_str(), &key_raw, &cert_raw, &chain_raw);
  FiscalCertificate out;
  // The parse hands over ownership of all three results. They go to their owners before its
  // outcome is looked at, so each return below frees them.
  out.private_key.reset(key_raw);
  out.certificate.reset(cert_raw);
  std::unique_ptr<STACK_OF(X509), ChainRelease> chain(chain_raw);
  if (opened != 1) return Failure{"failed to open certificate: " + openssl_errors()};
  // A PKCS#12 file can open correctly and still lack the certificate or the key. Both are required
  // here, so a result of this function has the two of them.
  if (!out.certificate) return Failure{std::string("certificate payload is missing x509 data")};
  if (!out.private_key) return Failure{std::string("certificate payload is missing the private key")};
  // The stack may be null when the file brings no further certificates. Each shift passes one
  // certificate to out.chain, which leaves an empty stack to release.
  if (chain) {
    while (sk_X509_num(chain.get()) > 0) out.chain.emplace_back(sk_X509_shift(chain.get()));
  }
  X509* cert = out.certificate.get();
  out.holder = holder_of(cert);
  auto not_before = asn1_time_text(X509_get0_notBefore(cert));
  if (!not_before) return Failure{std::move(not_before).error()};
  auto not_after = asn1_time_text(X509_get0_notAfter(cert));
  if (!not_after) return Failure{std::move(not_after).error()};
  out.not_before = std::move(*not_before);
  out.not_after = std::move(*not_after);
  // The serial number is consulted only when no organizationIdentifier yields an id. With neither,
  // tax_id stays empty and the parse still succeeds; match_certificate_tax_id is what refuses it.
  if (auto found = find_subject_tax_id(cert, "organizationIdentifier")) {
    out.tax_id = std::move(*found);
  } else if (auto serial = find_subject_tax_id(cert, "serialNumber")) {
    out.tax_id = std::move(*serial);
  }
  auto thumbprint = thumbprint_of(cert);
  if (!thumbprint) return Failure{std::move(thumbprint).error()};
  out.thumbprint_sha1 = std::move(*thumbprint);
  return out;
}

namespace {

// The last certificate parsed, under a digest of its password and bytes.
struct ParsedCertificateSlot {
  // Guards the key and the certificate together, so a reader never sees one without the other.
  std::mutex lock;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> key{};
  // Shared, so a certificate replaced in the slot lives on for the callers that still hold it.
  std::shared_ptr<const FiscalCertificate> certificate;
};

ParsedCertificateSlot& parsed_certificate_slot() {
  static ParsedCertificateSlot slot;
  return slot;
}

// Empty when the digest cannot be taken: nothing is then kept or found.
std::array<unsigned char, SHA256_DIGEST_LENGTH> certificate_key(std::string_view bytes, const std::string& password) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  // The password's length goes into the digest first to mark where the password ends. Without it,
  // "ab" with the bytes "c" and "a" with the bytes "bc" would give the same digest.
  const std::uint64_t length = password.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), &length, sizeof length) == 1 &&
                  EVP_DigestUpdate(ctx.get(), password.data(), password.size()) == 1 &&
                  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr) == 1;
  if (!ok) out.fill(0);
  return out;
}

bool is_empty_key(const std::array<unsigned char, SHA256_DIGEST_LENGTH>& key) {
  return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c == 0; });
}

}  // namespace

TextResult<std::shared_ptr<const FiscalCertificate>> open_fiscal_certificate_bytes(std::string_view bytes,
                                                                                   const std::string& password) {
  const auto key = certificate_key(bytes, password);
  auto& slot = parsed_certificate_slot();
  {
    // Held only for the lookup, since parsing is slow. Two threads that miss together both parse,
    // each gets a valid certificate, and the slot keeps the one stored last.
    std::lock_guard guard(slot.lock);
    if (slot.certificate && !is_empty_key(key) && CRYPTO_memcmp(slot.key.data(), key.data(), key.size()) == 0)
      return slot.certificate;
  }
  auto parsed = parse_fiscal_certificate(bytes, password);
  // A failure leaves the slot as it was: the certificate kept before is still found, and the same
  // wrong password is tried in full next time.
  if (!parsed) return Failure{std::move(parsed).error()};
  auto shared = std::make_shared<const FiscalCertificate>(std::move(*parsed));
  if (is_empty_key(key)) return shared;
  std::lock_guard guard(slot.lock);
  slot.key = key;
  slot.certificate = shared;
  return shared;
}

// The file is read on each call and only the parsing is saved, so a changed or deleted file is
// noticed at once.
TextResult<std::shared_ptr<const FiscalCertificate>> open_fiscal_certificate(const std::string& path,
                                                                             const std::string& password) {
  auto bytes = read_certificate_file(path);
  if (!bytes) return Failure{std::move(bytes).error()};
  return open_fiscal_certificate_bytes(*bytes, password);
}

// An empty text is a success here: the certificate opened but its subject gave no tax id.
TextResult<std::string> load_certificate_tax_id(const std::string& path, const std::string& password) {
  auto loaded = open_fiscal_certificate(path, password);
  if (!loaded) return Failure{std::move(loaded).error()};
  return (*loaded)->tax_id;
}

TextResult<std::string> match_certificate_tax_id(std::string_view certificate_tax_id, std::string_view tenant_tax_id) {
  std::string cert = trim_uppercase(certificate_tax_id);
  // Refused ahead of the comparison, because two empty ids would otherwise count as a match.
  if (cert.empty()) return Failure{std::string("missing certificate tax id")};
  // Both sides are trimmed and put in upper case, so " b12345674 " matches "B12345674"; the
  // certificate's id is returned in that form.
  if (cert != trim_uppercase(tenant_tax_id)) return Failure{std::string("certificate tax id does not match tenant tax id")};
  return cert;
}

bool has_rsa_key(const FiscalCertificate& certificate) {
  // The null check comes first so that OpenSSL is not handed a missing key. An RSA-PSS key has a
  // type id of its own and gives false.
  return certificate.private_key && EVP_PKEY_base_id(certificate.private_key.get()) == EVP_PKEY_RSA;
}

}  // namespace velmora::fiscal
