#pragma once

// The shared backend secret and the fiscal certificate password in the
// credential store. Neither is ever logged or shown.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kBackendSecretEntry = "backend-hmac-secret";
inline constexpr std::string_view kFiscalPasswordEntry = "laundry-fiscal-certificate-password";
inline constexpr std::string_view kOlderFiscalPasswordEntry = "verifactu-certificate-password";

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

}  // namespace velmora::desktop
