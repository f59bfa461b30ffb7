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

// The start-up line's secret: the stored one, else a new one held in
// `started_secret` alone until keep_started_secret stores it. Nothing is
// written, so a folder the start refuses gets no store.
TextResult<std::string> backend_secret_for_start(DesktopRuntimeState& state);
// The started backend's secret stored when the store holds none (once the
// folder is in service).
TextResult<void> keep_started_secret(DesktopRuntimeState& state);
// The secret of the backend this shell started, else the stored one; empty
// when there is none. Never creates one.
std::string known_backend_secret(DesktopRuntimeState& state);
// The current password for the start-up line, from the older entry when the
// current one is absent, without moving it (nothing is written).
TextResult<std::string> fiscal_password_for_start(platform::CredentialStore& store);

// The pending passwords, none when the entry is absent or does not read as
// a list of texts (a failed read is never an error: `unreadable` tells it).
TextResult<std::vector<std::string>> load_pending_fiscal_certificate_passwords(platform::CredentialStore& store,
                                                                               bool* unreadable = nullptr);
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

// What the shop's start chose among the start-up line's passwords (its own
// is 0, the pending ones follow in their order), as the backend tells it.
struct StartPasswordChoice {
  bool settled = false;
  bool certificate_named = false;
  std::optional<std::size_t> candidate;
};
// After that choice: the pending password that opens the file in force
// becomes the one in force, then the line's pending passwords leave the
// entry, but those of `unsettled` (imports since, left without an answer)
// stay. Nothing changes when the start has not chosen, or the settings name
// a file none opens.
TextResult<void> settle_pending_after_start(platform::CredentialStore& store, const std::vector<std::string>& line_pending,
                                            const std::vector<std::string>& unsettled,
                                            const StartPasswordChoice& choice);

}  // namespace velmora::desktop
