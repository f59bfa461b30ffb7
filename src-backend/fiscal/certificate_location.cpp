/*
 * Works out which certificate file a stored path stands for, and describes what that file holds. A
 * path ending in the import's folder and file name is moved to the data folder given; other paths
 * pass through unchanged. describe_certificate_file keeps its last outcome in one slot shared by
 * the process, and takes the file's identity before and after reading so that a description is not
 * stored under the wrong one.
 */
#include "fiscal/certificate_location.hpp"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "base/text.hpp"
#include "fiscal/fiscal_certificate.hpp"

namespace velmora::fiscal {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCertificateFolder = "verifactu";
constexpr std::string_view kCertificateFile = "verifactu-certificate.p12";

// A file changed in place or another file put at the path changes one of these.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  // The modification time can be set back by a program; the change time moves on with each write,
  // so new content of the same size is still noticed.
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

using PasswordDigest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// None when the digest cannot be taken: nothing is then kept or found.
std::optional<PasswordDigest> digest_of(const std::string& password) {
  PasswordDigest out{};
  unsigned int length = 0;
  if (EVP_Digest(password.data(), password.size(), out.data(), &length, EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  return out;
}

// The last file described, under its path, identity and password digest.
struct DescribedFileSlot {
  std::mutex lock;
  bool filled = false;
  std::string path;
  FileIdentity identity;
  PasswordDigest password{};
  // Empty while `filled` is set means that the file was tried and gave no certificate, which is
  // why `filled` is a separate field.
  std::optional<CertificateInForce> described;
};

DescribedFileSlot& described_file_slot() {
  static DescribedFileSlot slot;
  return slot;
}

std::optional<CertificateInForce> describe_anew(const std::string& path, const std::string& password) {
  auto opened = open_fiscal_certificate(path, password);
  if (!opened) return std::nullopt;
  // The fields are copied out, so the description that is kept holds neither the certificate nor
  // its key.
  const FiscalCertificate& certificate = **opened;
  return CertificateInForce{certificate.holder,          certificate.not_before, certificate.not_after,
                            certificate.thumbprint_sha1, certificate.tax_id,     has_rsa_key(certificate)};
}

}  // namespace

fs::path installed_certificate_path(const fs::path& user_data_path) {
  return user_data_path / kCertificateFolder / kCertificateFile;
}

bool names_installed_certificate(std::string_view stored) {
  // Normalising works on the text alone, so "/old/shop/verifactu/./verifactu-certificate.p12" is
  // recognised even when that folder no longer exists.
  const fs::path path = fs::path(std::string(trim_white_space(stored))).lexically_normal();
  return path.filename() == kCertificateFile && path.parent_path().filename() == kCertificateFolder;
}

TextResult<std::string> certificate_file_in_force(std::string_view stored, const fs::path& user_data_path) {
  if (!names_installed_certificate(stored)) return std::string(stored);
  // Checked only for an installed path. Joining onto an empty folder would give a relative path,
  // read from wherever the process happens to run.
  if (user_data_path.empty())
    return Failure{std::string("the data folder of the installed fiscal certificate is unknown")};
  return installed_certificate_path(user_data_path).string();
}

std::optional<CertificateInForce> describe_certificate_file(const std::string& path, const std::string& password) {
  const auto before = identity_of(path);
  if (!before) return std::nullopt;
  const auto digest = digest_of(password);
  auto& slot = described_file_slot();
  if (digest) {
    // The lock is released before the file is opened, so a slow read holds up no other caller. Two
    // callers may then describe the same file at once, and the last to finish is the one kept.
    std::lock_guard guard(slot.lock);
    if (slot.filled && slot.path == path && slot.identity == *before &&
        CRYPTO_memcmp(slot.password.data(), digest->data(), digest->size()) == 0)
      return slot.described;
  }
  auto described = describe_anew(path, password);
  // Kept only when the file stayed the same while it was read.
  if (digest && identity_of(path) == before) {
    std::lock_guard guard(slot.lock);
    slot.filled = true;
    slot.path = path;
    slot.identity = *before;
    slot.password = *digest;
    // A failed outcome is kept too: a wrong password is not tried again until the file or the
    // password changes.
    slot.described = described;
  }
  return described;
}

}  // namespace velmora::fiscal
