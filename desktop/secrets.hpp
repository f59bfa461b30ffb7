#pragma once

// The shared backend secret and the fiscal certificate password in the
// credential store, with the passwords of imports posted without an answer.
// None is ever logged or shown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kBackendSecretEntry = "backend-hmac-secret";
inline constexpr std::string_view kFiscalPasswordEntry = "laundry-fiscal-certificate-password";
inline constexpr std::string_view kOlderFiscalPasswordEntry = "verifactu-certificate-password";
// A JSON array of texts: the passwords of imports that may have put their
// file in force without an answer (the backend may have ended under them).
inline constexpr std::string_view kPendingFiscalPasswordsEntry = "laundry-fiscal-certificate-password-pending";

// The stored secret trimmed, or a new Base64 text of 32 random bytes. The
// first creation is serialised and the stored value read back after the
// write, so concurrent first uses agree on one secret.
TextResult<std::string> load_or_create_backend_hmac_secret(DesktopRuntimeState& state);
// The current password, migrating the older entry when the current one is absent.
TextResult<std::optional<std::string>> load_fiscal_certificate_password(platform::CredentialStore& store);
TextResult<std::string> fiscal_certificate_password_or_empty(platform::CredentialStore& store);
// A text is written; none deletes the entry (a missing entry is an error).
TextResult<void> store_fiscal_certificate_password(platform::CredentialStore& store,
                                                   const std::optional<std::string>& password);

// The pending passwords, none when the entry is absent; an entry that is
// not an array of texts is an error.
TextResult<std::vector<std::string>> load_pending_fiscal_certificate_passwords(platform::CredentialStore& store);
// Written as given; an empty list removes the entry (none missing is fine).
TextResult<void> store_pending_fiscal_certificate_passwords(platform::CredentialStore& store,
                                                            const std::vector<std::string>& passwords);

// The store around one import with `password`: before it is posted, the
// password joins the pending ones; once the backend answers, settled (the
// import taken: the password in force and none pending; refused: pending
// as before). Unanswered, it stays pending: the backend's next start takes
// whichever pending or current password opens the file its settings name.
struct PendingImport {
  std::vector<std::string> pending_before;
};
TextResult<PendingImport> begin_certificate_import(platform::CredentialStore& store, const std::string& password);
TextResult<void> settle_certificate_import(platform::CredentialStore& store, const PendingImport& import,
                                           const std::string& password, bool taken);

}  // namespace velmora::desktop
