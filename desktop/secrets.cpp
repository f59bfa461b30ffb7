/*
 * Manages two kinds of credential store entries: one shared backend secret, and a certificate
 * password with a list of candidates not yet decided on. The secret's functions share
 * `started_secret` and `started_secret_stored`, both used under `secret_mutex`; a start calls
 * backend_secret_for_start first and keep_started_secret later. The password functions take just
 * the store and lock nothing here. An import runs begin_certificate_import, then
 * settle_certificate_import with the record the first returned, while settle_pending_after_start
 * prunes the list after a start.
 */
#include "desktop/secrets.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <boost/json/array.hpp>

#include "base/json_codec.hpp"
#include "base/json_writer.hpp"
#include "base/secure_random.hpp"
#include "desktop/origin.hpp"

namespace velmora::desktop {

namespace {

// Four characters for each started group of three bytes: 32 bytes give 4 * (34 / 3) = 44.
// EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator, so the
// buffer needs no extra room.
std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Blank text counts as no secret, so " \t\n" leads to a new one. The trimming applies to the
// returned copy: "  abc=\n" yields "abc=" and the entry keeps its spaces.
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
    // The started backend holds it, stored or not.
    std::lock_guard lock(state.secret_mutex);
    if (!state.started_secret.empty()) return state.started_secret;
  }
  {
    // Read without the mutex, so callers that find a stored secret don't queue behind one that is
    // creating it.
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
  // The result is what the store hands back, not the local text, so a write that left nothing
  // usable ends as a failure.
  auto written = store.read(kBackendSecretEntry);
  if (!written.ok()) return Failure{std::move(written).error()};
  if (auto t = usable(written.value())) return *t;
  return Failure{std::string("backend secret could not be read back from the credential store")};
}

TextResult<std::optional<std::string>> load_fiscal_certificate_password(platform::CredentialStore& store) {
  auto current = store.read(kFiscalPasswordEntry);
  // Presence decides, not content: a stored empty password is returned as it is and stops the
  // migration.
  if (!current.ok() || current.value()) return current;
  auto older = store.read(kOlderFiscalPasswordEntry);
  if (!older.ok() || !older.value()) return older;
  // Copied, not moved: the older entry stays, and later calls stop at the current one.
  VELMORA_TRY(store.write(kFiscalPasswordEntry, *older.value()));
  return older;
}

// An absent password and a stored empty one both come out as "". This can write to the store,
// since the load it uses migrates.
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

TextResult<std::string> backend_secret_for_start(DesktopRuntimeState& state) {
  auto stored = state.credentials->read(kBackendSecretEntry);
  if (!stored.ok()) return Failure{std::move(stored).error()};
  std::lock_guard lock(state.secret_mutex);
  // A usable stored secret replaces one held from an earlier start, and the flag leaves
  // keep_started_secret nothing to do.
  if (auto t = usable(stored.value())) {
    state.started_secret = *t;
    state.started_secret_stored = true;
    return *t;
  }
  // A repeated start with nothing stored reuses the held secret instead of making a second one.
  if (state.started_secret.empty()) {
    // The keyring that will keep it answers now, at the start, not after it.
    VELMORA_TRY(state.credentials->ready_for_writes());
    auto bytes = secure_random_bytes(32);
    if (!bytes.ok()) return Failure{std::move(bytes).error()};
    state.started_secret = base64(bytes.value());
    state.started_secret_stored = false;
  }
  return state.started_secret;
}

TextResult<void> keep_started_secret(DesktopRuntimeState& state) {
  std::lock_guard lock(state.secret_mutex);
  if (state.started_secret.empty() || state.started_secret_stored) return {};
  auto stored = state.credentials->read(kBackendSecretEntry);
  if (!stored.ok()) return Failure{std::move(stored).error()};
  if (!usable(stored.value())) VELMORA_TRY(state.credentials->write(kBackendSecretEntry, state.started_secret));
  // A failed read returns before this, so the flag stays false and a later call tries again.
  state.started_secret_stored = true;
  return {};
}

std::string known_backend_secret(DesktopRuntimeState& state) {
  {
    std::lock_guard lock(state.secret_mutex);
    if (!state.started_secret.empty()) return state.started_secret;
  }
  auto stored = state.credentials->read(kBackendSecretEntry);
  // A failed read looks the same to the caller as having no secret.
  if (!stored.ok()) return {};
  return usable(stored.value()).value_or(std::string());
}

TextResult<std::string> fiscal_password_for_start(platform::CredentialStore& store) {
  auto current = store.read(kFiscalPasswordEntry);
  if (!current.ok()) return Failure{std::move(current).error()};
  if (current.value()) return *current.value();
  auto older = store.read(kOlderFiscalPasswordEntry);
  if (!older.ok()) return Failure{std::move(older).error()};
  return older.value().value_or(std::string());
}

TextResult<std::vector<std::string>> load_pending_fiscal_certificate_passwords(platform::CredentialStore& store,
                                                                               bool* unreadable) {
  // Set before the read, so the caller's flag has a definite value even when the read fails.
  if (unreadable) *unreadable = false;
  auto stored = store.read(kPendingFiscalPasswordsEntry);
  if (!stored.ok()) return Failure{std::move(stored).error()};
  if (!stored.value()) return std::vector<std::string>{};
  auto decoded = json::decode_text<std::vector<std::string>>(*stored.value());
  // One wrong element spoils the whole list: ["otra",1] gives no passwords, not "otra" alone.
  if (!decoded.ok()) {
    if (unreadable) *unreadable = true;
    return std::vector<std::string>{};
  }
  return std::move(decoded).value();
}

TextResult<void> store_pending_fiscal_certificate_passwords(platform::CredentialStore& store,
                                                            const std::vector<std::string>& passwords) {
  if (passwords.empty()) {
    // Removing a missing entry is an error in the store, so its presence is checked first.
    auto stored = store.read(kPendingFiscalPasswordsEntry);
    if (!stored.ok()) return Failure{std::move(stored).error()};
    if (!stored.value()) return {};
    return store.remove(kPendingFiscalPasswordsEntry);
  }
  boost::json::array list;
  for (const auto& password : passwords) list.emplace_back(password);
  return store.write(kPendingFiscalPasswordsEntry, json::write_ordered(list));
}

TextResult<PendingImport> begin_certificate_import(platform::CredentialStore& store, const std::string& password) {
  PendingImport out;
  // The older entry moves to the current one first, as every read of it does.
  auto current = load_fiscal_certificate_password(store);
  if (!current.ok()) return Failure{std::move(current).error()};
  // An entry that does not read holds none; the write below replaces it.
  auto pending = load_pending_fiscal_certificate_passwords(store);
  if (!pending.ok()) return Failure{std::move(pending).error()};
  // Taken before the new password joins, so a refusal can put back exactly this list.
  out.pending_before = std::move(pending).value();
  std::vector<std::string> with_new = out.pending_before;
  // A password already pending is not added twice. It is then also in `pending_before`, so a
  // refusal leaves it pending for the earlier unanswered import.
  if (std::find(with_new.begin(), with_new.end(), password) == with_new.end()) with_new.push_back(password);
  VELMORA_TRY(store_pending_fiscal_certificate_passwords(store, with_new));
  return out;
}

TextResult<void> settle_certificate_import(platform::CredentialStore& store, const PendingImport& import,
                                           const std::string& password, bool taken) {
  // An empty earlier list removes the entry.
  if (!taken) return store_pending_fiscal_certificate_passwords(store, import.pending_before);
  // In force before the pending ones go: a stop between the two leaves both.
  VELMORA_TRY(store_fiscal_certificate_password(store, password));
  return store_pending_fiscal_certificate_passwords(store, {});
}

// `candidate` counts from 1 within `line_pending`: for {"uno", "dos"}, 2 puts "dos" in force,
// while 0 leaves the current password as it is.
TextResult<void> settle_pending_after_start(platform::CredentialStore& store, const std::vector<std::string>& line_pending,
                                            const std::vector<std::string>& unsettled,
                                            const StartPasswordChoice& choice) {
  if (!choice.settled) return {};
  // With no certificate named there is nothing to open, so the work goes on and drops the line's
  // passwords.
  if (!choice.candidate && choice.certificate_named) return {};
  auto has = [](const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  // In force before the pending ones go: a stop between the two leaves both.
  if (choice.candidate && *choice.candidate >= 1 && *choice.candidate <= line_pending.size())
    VELMORA_TRY(store_fiscal_certificate_password(store, line_pending[*choice.candidate - 1]));
  bool unreadable = false;
  // Read afresh because imports may have added to the entry since the line was built: with "uno"
  // and "dos" on the line, a later "tres" is kept.
  auto current = load_pending_fiscal_certificate_passwords(store, &unreadable);
  if (!current.ok()) return Failure{std::move(current).error()};
  std::vector<std::string> kept;
  for (auto& password : current.value())
    if (!has(line_pending, password) || has(unsettled, password)) kept.push_back(std::move(password));
  // Moving texts out leaves the source list's length unchanged, so equal sizes mean nothing was
  // dropped. An unreadable entry also has equal sizes, both zero, hence the flag: the empty list
  // then removes it.
  if (!unreadable && kept.size() == current.value().size()) return {};
  return store_pending_fiscal_certificate_passwords(store, kept);
}

}  // namespace velmora::desktop
