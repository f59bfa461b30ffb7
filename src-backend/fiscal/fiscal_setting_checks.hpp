#pragma once

// Checks of the fiscal configuration that the store and global settings
// updates run, the fiscal certificate state shown by the global settings read
// and the fixed identity of the fiscal software.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/settings_kv.hpp"
#include "base/store_time.hpp"
#include "fiscal/certificate_location.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "fiscal/tax_id.hpp"

namespace velmora::fiscal {

// Unreadable: a certificate is set but the file in force does not give a
// certificate and its key with the held password, or gives one that cannot
// sign this shop's records.
enum class FiscalCertificateStatus { Expired, Expiring, Valid, Unreadable };
VELMORA_JSON_ENUM(FiscalCertificateStatus, (Expired, "expired"), (Expiring, "expiring"), (Valid, "valid"),
                  (Unreadable, "unreadable"))

// Validity left below which a certificate is "expiring": 90 days.
inline constexpr std::chrono::seconds kCertificateExpiringWindow{7776000};

// Reporting in force: a provider other than "none" and its environment.
struct FiscalMode {
  FiscalProviderSetting provider = FiscalProviderSetting::Verifactu;
  FiscalEnvironment environment = FiscalEnvironment::Test;
};

bool is_ticketbai_provider(FiscalProviderSetting provider);

// The tenant's global setting; RUNTIME_STATE_INVALID "global_settings.<key>
// is required" without its row.
Result<std::string> require_fiscal_global_setting(crud::CrudContext& ctx, std::string_view key);

// None when fiscal_provider is "none"; RUNTIME_STATE_INVALID "fiscal provider
// is invalid" / "fiscal environment is invalid" for texts outside their sets.
Result<std::optional<FiscalMode>> read_fiscal_mode(crud::CrudContext& ctx);

// The trimmed name; FISCAL_ISSUER_NAME_REQUIRED when blank.
Result<std::string> require_fiscal_issuer_name(std::string_view name);

// FISCAL_TICKETBAI_SERIES_INVALID "ticketbai invoice series is invalid: {series}"
// for more than 17 characters, one of ? ¿ + # ' % &, or a "DFA_" start.
Result<void> check_ticketbai_invoice_series(std::string_view series);

// The held certificate password: none when its lock could not be taken.
using HeldCertificatePassword = std::optional<std::string>;

inline constexpr std::string_view kTicketbaiRsaRequired = "ticketbai requires an RSA certificate";

// Whether a certificate can sign this shop's records: its tax id is the
// tenant's (match_certificate_tax_id, with its messages) and, under a
// TicketBAI method, its key is RSA (kTicketbaiRsaRequired: the signature of
// a TicketBAI file takes RSA only). Its normalised tax id, or why not.
TextResult<std::string> match_certificate_to_shop(std::string_view certificate_tax_id, bool rsa_key,
                                                  std::string_view tenant_tax_id, bool ticketbai);
// Whether the stored fiscal_provider is a TicketBAI territory; false for any
// other text or none.
bool ticketbai_provider_text(std::optional<std::string_view> provider);

// INVALID_INPUT with the check's message: blank path, unreadable or blank
// password, a file that does not load, or one that cannot sign this shop's
// records (match_certificate_to_shop).
Result<void> check_fiscal_certificate_setting(const HeldCertificatePassword& password, std::string_view tenant_tax_id,
                                              std::string_view certificate_path, bool ticketbai = false);

// Every active location needs an issuer name; under a TicketBAI territory its
// invoice series must also pass check_ticketbai_invoice_series.
Result<void> check_fiscal_store_locations(crud::CrudContext& ctx, std::optional<FiscalProviderSetting> territory);

// The identity registered for a TicketBAI territory.
struct TicketbaiSoftwareIdentity {
  std::string license;
  std::string software_name;
  std::string software_version;
  std::string developer_name;
  std::string developer_tax_id;
};
// Test environment only; production is FISCAL_TICKETBAI_LICENSE_UNAVAILABLE.
Result<TicketbaiSoftwareIdentity> ticketbai_software_identity(FiscalProviderSetting territory,
                                                              FiscalEnvironment environment);


struct BizkaiaIndividual {
  std::string first_name;
  std::string surname1;
  std::string surname2;
  std::string epigrafe;
};
// The four texts trimmed; FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED when the first
// name, the first surname or the epigraph is blank.
Result<BizkaiaIndividual> check_bizkaia_individual(std::string_view first_name, std::string_view surname1,
                                                   std::string_view surname2, std::string_view epigrafe);

// Status of a certificate ending at `not_after` (empty: expired), or
// "fiscal certificate timestamp is invalid".
TextResult<FiscalCertificateStatus> compute_fiscal_certificate_status(std::string_view not_after, UtcDateTime now);
// The file a stored fiscal_certificate_file_path puts in force, opened with
// the held password (describe_certificate_file); none for a blank path, no
// or an empty password, or a file that gives no certificate and key.
std::optional<CertificateInForce> describe_certificate_in_force(std::string_view stored_path,
                                                                const std::filesystem::path& user_data_path,
                                                                const HeldCertificatePassword& password);
struct FiscalCertificateState {
  FiscalCertificateStatus status = FiscalCertificateStatus::Expired;
  std::optional<CertificateInForce> described;
};
// The certificate as the settings read tells it. With
// fiscal_certificate_file_path set, the file it puts in force in the data
// folder (certificate_file_in_force) opened with the held password:
// Unreadable when it does not give a certificate and its key, or gives one
// that cannot sign this shop's records (match_certificate_to_shop under the
// stored fiscal_provider; the reason logged), else the status of its own
// end; what it says of itself (`described`) whenever it opens. Without a
// path, from the global fiscal_certificate_not_after, RUNTIME_STATE_INVALID
// when missing or unparsable.
Result<FiscalCertificateState> read_fiscal_certificate_state(const SettingMap& global, const UtcClock& clock,
                                                             const std::filesystem::path& user_data_path,
                                                             const HeldCertificatePassword& password,
                                                             std::string_view tenant_tax_id);

std::string_view fiscal_software_name_text();
std::string_view fiscal_software_developer_name_text();
std::string_view fiscal_software_developer_tax_id_text();

}  // namespace velmora::fiscal
