/*
 * Judges whether a shop's fiscal configuration can be used and works out the state of its
 * certificate. Small checks on plain texts sit beneath the functions that read settings through a
 * CrudContext or a SettingMap. The check of a certificate setting and the read of the certificate
 * state both go through match_certificate_to_shop, so they apply one rule. Helpers returning
 * TextResult give only a message, and their callers here add the error code.
 */
#include "fiscal/fiscal_setting_checks.hpp"

#include "fiscal/ticketbai_constants.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "fiscal/certificate_location.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/store_locations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

// The producer's identity is a build setting (VELMORA_FISCAL_PRODUCER_NAME
// and VELMORA_FISCAL_PRODUCER_TAX_ID, src-backend/fiscal/CMakeLists.txt).

namespace velmora::fiscal {
namespace {

constexpr std::string_view kFiscalLogTarget = "velmora_pos_backend::runtime::fiscal";
constexpr std::string_view kIssuerNameRequired = "store_settings.invoice_issuer_name is required for the fiscal method";

// The member whose wire text is exactly the text.
template <class E>
std::optional<E> exact_choice(std::string_view text) {
  E out{};
  std::string ignored;
  // What the codec writes to ignored is dropped: callers answer nullopt with their own message or,
  // in ticketbai_provider_text, with false.
  if (!json::codec<E>::from_text(text, out, ignored)) return std::nullopt;
  return out;
}

}  // namespace

bool is_ticketbai_provider(FiscalProviderSetting provider) {
  // Membership comes from the territory table, the same lookup ticketbai_software_identity uses,
  // so the two agree on what a territory is.
  return ticketbai_territory(provider) != nullptr;
}

Result<std::string> require_fiscal_global_setting(crud::CrudContext& ctx, std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(auto value, read_setting(ctx, global_setting_owner(), key));
  // Only a missing row is refused. A row holding an empty text is returned as it is, and the
  // caller has to judge it.
  if (!value) return new_app_error(errc::RUNTIME_STATE_INVALID, fmt::format("global_settings.{} is required", key));
  return std::move(*value);
}

Result<std::optional<FiscalMode>> read_fiscal_mode(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto provider_text, require_fiscal_global_setting(ctx, "fiscal_provider"));
  // Nothing is trimmed or lowercased here. validate_fiscal_global_setting already yields the exact
  // wire text, so any other spelling in the row counts as invalid state.
  auto provider = exact_choice<FiscalProviderSetting>(provider_text);
  if (!provider) return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal provider is invalid");
  // Returning before the environment is read means a shop without fiscal reporting needs no
  // fiscal_environment row.
  if (*provider == FiscalProviderSetting::None) return std::optional<FiscalMode>{};
  VELMORA_ASSIGN_OR_RETURN(auto environment_text, require_fiscal_global_setting(ctx, "fiscal_environment"));
  auto environment = exact_choice<FiscalEnvironment>(environment_text);
  if (!environment) return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal environment is invalid");
  return std::optional<FiscalMode>(FiscalMode{*provider, *environment});
}

// check_fiscal_store_locations passes an empty text for a location without the row, so a missing
// name and a blank one end in the same error.
Result<std::string> require_fiscal_issuer_name(std::string_view name) {
  std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return new_app_error(errc::FISCAL_ISSUER_NAME_REQUIRED, std::string(kIssuerNameRequired));
  return trimmed;
}

Result<void> check_ticketbai_invoice_series(std::string_view series) {
  // Held as strings and not as single chars because "¿" takes two bytes in UTF-8.
  static constexpr std::array<std::string_view, 7> kRefused = {"?", "¿", "+", "#", "'", "%", "&"};
  // The length is counted in code points, so 17 accented letters pass although they take 34 bytes.
  // The prefix matters only at the start and in this case: "DFA_1" is refused, "XDFA_1" is not. An
  // empty series meets none of the conditions and passes.
  const bool refused = count_code_points(series) > 17 || series.starts_with("DFA_") ||
                       std::any_of(kRefused.begin(), kRefused.end(),
                                   [&](std::string_view c) { return series.find(c) != std::string_view::npos; });
  if (refused) {
    return new_app_error(errc::FISCAL_TICKETBAI_SERIES_INVALID,
                         fmt::format("ticketbai invoice series is invalid: {}", series));
  }
  return {};
}

TextResult<std::string> match_certificate_to_shop(std::string_view certificate_tax_id, bool rsa_key,
                                                  std::string_view tenant_tax_id, bool ticketbai) {
  // The tax id is compared before the key type, so a certificate that fails on both counts reports
  // the tax id.
  auto matched = match_certificate_tax_id(certificate_tax_id, tenant_tax_id);
  if (!matched) return matched;
  if (ticketbai && !rsa_key) return Failure{std::string(kTicketbaiRsaRequired)};
  return matched;
}

bool ticketbai_provider_text(std::optional<std::string_view> provider) {
  if (!provider) return false;
  auto setting = exact_choice<FiscalProviderSetting>(*provider);
  return setting && is_ticketbai_provider(*setting);
}

Result<void> check_fiscal_certificate_setting(const HeldCertificatePassword& password, std::string_view tenant_tax_id,
                                              std::string_view certificate_path, bool ticketbai) {
  const std::string path(trim_white_space(certificate_path));
  if (path.empty()) return invalid_input("fiscal certificate file is missing");
  if (!password) return invalid_input("failed to read fiscal certificate password");
  // The dereference relies on the check above, as reading an empty optional is undefined
  // behaviour.
  const std::string& secret = *password;
  // Only a zero-length password is refused here. Unlike the path it is not trimmed, since blanks
  // may belong to it.
  if (secret.empty()) return invalid_input("fiscal certificate password is missing; re-import the certificate in settings");
  auto loaded = open_fiscal_certificate(path, secret);
  if (!loaded) return invalid_input(std::move(loaded).error());
  // The certificate's own tax id and key decide, so a file that opens correctly is still refused
  // when it belongs to another taxpayer.
  auto matched = match_certificate_to_shop((*loaded)->tax_id, has_rsa_key(**loaded), tenant_tax_id, ticketbai);
  if (!matched) return invalid_input(std::move(matched).error());
  return {};
}

Result<void> check_fiscal_store_locations(crud::CrudContext& ctx, std::optional<FiscalProviderSetting> territory) {
  crud::RowQuery active;
  // Inactive locations are left out, so one that was never configured does not block the check.
  active.filter = crud::filter::eq(rows::store_locations_col::is_active, boost::json::value(true));
  VELMORA_ASSIGN_OR_RETURN(auto locations, rows::query_store_locations_rows(ctx, active));
  // The set drops repeated names and sorts the rest, so when several locations fail, the error is
  // that of the first in name order.
  std::set<std::string> names;
  for (auto& location : locations) names.insert(std::move(location.location_name));
  // The two settings of every location in one read.
  static constexpr std::string_view kKeys[] = {"invoice_issuer_name", "invoice_series"};
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_store_settings_of_keys(ctx, kKeys));
  // A location without the row has the empty text.
  auto value_of = [&](const std::string& location, std::string_view key) -> std::string_view {
    // The views returned point into settings, which therefore has to stay alive and unchanged
    // while the loop below uses them.
    auto store = settings.find(location);
    if (store == settings.end()) return {};
    auto found = store->second.find(key);
    return found == store->second.end() ? std::string_view() : std::string_view(found->second);
  };
  // The first failure ends the check. With no active location the loop does not run and the check
  // passes.
  for (const auto& location : names) {
    VELMORA_TRY(require_fiscal_issuer_name(value_of(location, "invoice_issuer_name")));
    // Only the presence of a territory matters here, not which one: the series rule is the same
    // for each.
    if (territory) VELMORA_TRY(check_ticketbai_invoice_series(value_of(location, "invoice_series")));
  }
  return {};
}

Result<TicketbaiSoftwareIdentity> ticketbai_software_identity(FiscalProviderSetting territory,
                                                              FiscalEnvironment environment) {
  // Tested before the territory lookup, so in production even a provider that is no territory gets
  // the licence error.
  if (environment == FiscalEnvironment::Production) {
    return new_app_error(errc::FISCAL_TICKETBAI_LICENSE_UNAVAILABLE, "TicketBAI production license is not issued yet");
  }
  const auto* row = ticketbai_territory(territory);
  if (!row) return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal provider is no TicketBAI territory");
  std::string license(row->test_license);
  // The values are matched to the struct's members by position and all are strings, so a swapped
  // pair would still compile.
  return TicketbaiSoftwareIdentity{std::move(license), std::string(fiscal_software_name_text()), "1.0",
                                   std::string(fiscal_software_developer_name_text()),
                                   std::string(fiscal_software_developer_tax_id_text())};
}

Result<BizkaiaIndividual> check_bizkaia_individual(std::string_view first_name, std::string_view surname1,
                                                   std::string_view surname2, std::string_view epigrafe) {
  BizkaiaIndividual out{std::string(trim_white_space(first_name)), std::string(trim_white_space(surname1)),
                        std::string(trim_white_space(surname2)), std::string(trim_white_space(epigrafe))};
  // surname2 is not tested because a taxpayer may have only one surname; it comes back as an empty
  // text.
  if (out.first_name.empty() || out.surname1.empty() || out.epigrafe.empty()) {
    return new_app_error(errc::FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED,
                         "Bizkaia individual taxpayer needs first name, first surname and IAE epigrafe");
  }
  return out;
}

TextResult<FiscalCertificateStatus> compute_fiscal_certificate_status(std::string_view not_after, UtcDateTime now) {
  auto normalized = normalize_fiscal_timestamp(not_after);
  if (!normalized) return std::move(normalized).error();
  // A blank end date is no parse error: it counts as a certificate that has already ended.
  if (normalized->empty()) return FiscalCertificateStatus::Expired;
  auto end = parse_timestamp_text(*normalized);
  if (!end) return std::string("fiscal certificate timestamp is invalid");
  // An end equal to now is already expired. This test has to come first, because a past end also
  // lies before the limit of the next one.
  if (*end <= now) return FiscalCertificateStatus::Expired;
  // With now at 2025-03-15 10:00:00.5 the limit is 2025-06-13 10:00:00.5, so an end on 13 June at
  // 10:00:00 is expiring and one on 14 June is valid.
  if (*end <= now + kCertificateExpiringWindow) return FiscalCertificateStatus::Expiring;
  return FiscalCertificateStatus::Valid;
}

std::optional<CertificateInForce> describe_certificate_in_force(std::string_view stored_path,
                                                                const std::filesystem::path& user_data_path,
                                                                const HeldCertificatePassword& password) {
  // Without a password the file gives nothing, as a sale finds it.
  if (trim_white_space(stored_path).empty() || !password || password->empty()) return std::nullopt;
  auto in_force = certificate_file_in_force(stored_path, user_data_path);
  if (!in_force) return std::nullopt;
  return describe_certificate_file(*in_force, *password);
}

Result<FiscalCertificateState> read_fiscal_certificate_state(const SettingMap& global, const UtcClock& clock,
                                                             const std::filesystem::path& user_data_path,
                                                             const HeldCertificatePassword& password,
                                                             std::string_view tenant_tax_id) {
  FiscalCertificateState out;
  std::string not_after;
  if (auto path = global.find("fiscal_certificate_file_path");
      path != global.end() && !trim_white_space(path->second).empty()) {
    out.described = describe_certificate_in_force(path->second, user_data_path, password);
    // A file that cannot be described is a status and not an error, so the settings read still
    // succeeds and can show it.
    if (!out.described) {
      out.status = FiscalCertificateStatus::Unreadable;
      return out;
    }
    auto provider = global.find("fiscal_provider");
    const bool ticketbai = provider != global.end() && ticketbai_provider_text(provider->second);
    auto fits = match_certificate_to_shop(out.described->tax_id, out.described->rsa_key, tenant_tax_id, ticketbai);
    if (!fits) {
      // The status returned does not say why the certificate was refused, so the reason goes to
      // the log. described stays filled, and the caller can still show whose certificate it is.
      logging::emit_limited("fiscal_certificate_cannot_sign", logging::Level::Warn, kFiscalLogTarget,
                            "fiscal certificate in force cannot sign this shop's records",
                            {{"error", fits.error()}, {"holder", out.described->holder}},
                            logging::RateShare::Credentialed);
      out.status = FiscalCertificateStatus::Unreadable;
      return out;
    }
    // The end date comes from the opened file, so a stored fiscal_certificate_not_after is not
    // consulted while a path is set.
    not_after = out.described->not_after;
  } else {
    // Without a path the stored date is all there is. A missing row is an error, while a row with
    // a blank text goes on and yields Expired.
    auto stored = require_map_value(global, "fiscal_certificate_not_after");
    if (!stored) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(stored).error());
    not_after = std::move(*stored);
  }
  auto status = compute_fiscal_certificate_status(not_after, clock());
  if (!status) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(status).error());
  out.status = *status;
  return out;
}

std::string_view fiscal_software_name_text() { return "Velmora POS"; }
std::string_view fiscal_software_developer_name_text() { return VELMORA_FISCAL_PRODUCER_NAME; }
std::string_view fiscal_software_developer_tax_id_text() { return VELMORA_FISCAL_PRODUCER_TAX_ID; }

}  // namespace velmora::fiscal
