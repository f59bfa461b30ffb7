#include "desktop/secrets.hpp"

#include <openssl/evp.h>

#include "base/secure_random.hpp"
#include "desktop/origin.hpp"

namespace velmora::desktop {

namespace {

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> usable(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string t = trim_text(*stored);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

TextResult<std::string> load_or_create_backend_hmac_secret(DesktopRuntimeState& state) {
  auto& store = *state.credentials;
  {
    auto stored = store.read(kBackendSecretEntry);
    if (!stored.ok()) return Failure{std::move(stored).error()};
    if (auto t = usable(stored.value())) return *t;
  }
  std::lock_guard lock(state.secret_mutex);
  // Another caller may have created it while this one waited.
  auto again = store.read(kBackendSecretEntry);
  if (!again.ok()) return Failure{std::move(again).error()};
  if (auto t = usable(again.value())) return *t;
  auto bytes = secure_random_bytes(32);
  if (!bytes.ok()) return Failure{std::move(bytes).error()};
  std::string secret = base64(bytes.value());
  VELMORA_TRY(store.write(kBackendSecretEntry, secret));
  auto written = store.read(kBackendSecretEntry);
  if (!written.ok()) return Failure{std::move(written).error()};
  if (auto t = usable(written.value())) return *t;
  return Failure{std::string("backend secret could not be read back from the credential store")};
}

TextResult<std::optional<std::string>> load_fiscal_certificate_password(platform::CredentialStore& store) {
  auto current = store.read(kFiscalPasswordEntry);
  if (!current.ok() || current.value()) return current;
  auto older = store.read(kOlderFiscalPasswordEntry);
  if (!older.ok() || !older.value()) return older;
  VELMORA_TRY(store.write(kFiscalPasswordEntry, *older.value()));
  return older;
}

TextResult<std::string> fiscal_certificate_password_or_empty(platform::CredentialStore& store) {
  auto p = load_fiscal_certificate_password(store);
  if (!p.ok()) return Failure{std::move(p).error()};
  return p.value().value_or(std::string());
}

TextResult<void> store_fiscal_certificate_password(platform::CredentialStore& store,
                                                   const std::optional<std::string>& password) {
  if (password) return store.write(kFiscalPasswordEntry, *password);
  return store.remove(kFiscalPasswordEntry);
}

}  // namespace velmora::desktop
