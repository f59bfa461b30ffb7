/*
 * Reads and updates the tenant's global settings. An update turns the body into a validated patch,
 * removes the certificate members that repeat what the read shows, checks the fiscal rules against
 * the values that would be in force, and then writes the rest. Those values are looked up in the
 * patch first and the stored rows second, so a partial body is judged together with what it leaves
 * unchanged. The read starts from the stored rows and replaces certificate and software members
 * with the live ones. Both directions must agree on which certificate values are shown, or a page
 * could not send back what it read.
 */
#include "settings/global_settings.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "fiscal/certificate_location.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "settings/setting_record_mapping.hpp"
#include "settings/setting_routing.hpp"

namespace velmora::settings {
namespace {

// Written only by the desktop certificate import.
constexpr std::string_view kCertificateKeyPrefix = "fiscal_certificate_";

// The member the read shows from the certificate file in force instead of
// the stored one; none for the other members.
std::optional<std::string> described_member(const fiscal::CertificateInForce& described, std::string_view key) {
  // These four keys match the members the response builder overwrites from the certificate; a
  // member overwritten there but absent here would be refused when a page sends it back.
  if (key == "fiscal_certificate_holder") return described.holder;
  if (key == "fiscal_certificate_not_before") return described.not_before;
  if (key == "fiscal_certificate_not_after") return described.not_after;
  if (key == "fiscal_certificate_thumbprint_sha1") return described.thumbprint_sha1;
  return std::nullopt;
}

// The certificate members of a patch, in body order: each must repeat the
// value the read shows, the stored one or the certificate file's own (a page
// sends back what it read), and is then left out of the patch; another value
// is refused.
Result<void> keep_certificate_members_as_stored(crud::CrudContext& ctx, const GlobalSettingsBody& body,
                                                SettingMap& patch,
                                                const fiscal::HeldCertificatePassword& certificate_password,
                                                const std::filesystem::path& user_data_path) {
  // The keys are copied out first, so entries can be erased from the patch in the later loop and
  // refusals still follow body order.
  std::vector<std::string> keys;
  for_each_described_member(body, [&](std::string_view key, const auto&) {
    // The prefix also covers fiscal_certificate_file_path, so a path in the patch must repeat the
    // stored one and is dropped with the others.
    if (key.starts_with(kCertificateKeyPrefix) && patch.contains(key)) keys.emplace_back(key);
  });
  std::optional<fiscal::CertificateInForce> described;
  // The certificate is looked at just when the patch carries such a member; other updates skip
  // this work.
  if (!keys.empty()) {
    VELMORA_ASSIGN_OR_RETURN(auto path, read_setting(ctx, global_setting_owner(), "fiscal_certificate_file_path"));
    if (path) described = fiscal::describe_certificate_in_force(*path, user_data_path, certificate_password);
  }
  // The import stores the text as the certificate gives it: compared in its normal form too.
  auto repeats = [&](const std::string& key, const std::string& shown, const std::string& given) {
    if (shown == given) return true;
    // The given text has already been through the validator, while the shown text may not have
    // been. Running the shown text through the same validator lets an unchanged value match when
    // validation alters its form.
    auto normal = validate_global_setting_by_owner(key, shown);
    return normal && *normal == given;
  };
  for (const auto& key : keys) {
    auto it = patch.find(key);
    VELMORA_ASSIGN_OR_RETURN(auto stored, read_setting(ctx, global_setting_owner(), key));
    // A member without a stored row is refused, even if the certificate file itself would supply
    // the same value.
    bool same = stored && repeats(key, *stored, it->second);
    // The stored value is tried first, then the file's own. If the row holds an older holder name
    // and the read shows the file's, sending back either one is accepted.
    if (!same && stored && described) {
      auto own = described_member(*described, key);
      same = own && repeats(key, *own, it->second);
    }
    if (!same) return invalid_input(fmt::format("{} is written only by the fiscal certificate import", key));
    // Erasing keeps the update from writing certificate data, which belongs to the import.
    patch.erase(it);
  }
  return {};
}

// The text may come from the patch or from the stored row, so a stored value outside E's set stops
// the update too.
template <class E>
Result<E> effective_choice(const SettingMap& patch, crud::CrudContext& ctx, std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(auto text, effective_global_setting(patch, ctx, key));
  auto choice = parse_setting_choice<E>(text);
  if (!choice) return invalid_input(fmt::format("global_settings.{} is invalid", key));
  return *choice;
}

// Steps of the fiscal configuration for a provider other than "none".
Result<void> check_fiscal_configuration(crud::CrudContext& ctx, const SettingMap& patch,
                                        fiscal::FiscalProviderSetting provider,
                                        const fiscal::HeldCertificatePassword& certificate_password,
                                        const std::filesystem::path& user_data_path) {
  using fiscal::FiscalProviderSetting;
  // Read for each provider that reaches this function, so a missing or unknown environment refuses
  // the update even where the value is not used further down.
  VELMORA_ASSIGN_OR_RETURN(auto environment, effective_choice<fiscal::FiscalEnvironment>(patch, ctx, "fiscal_environment"));
  VELMORA_ASSIGN_OR_RETURN(auto stored, effective_global_setting(patch, ctx, "fiscal_certificate_file_path"));
  auto path = fiscal::certificate_file_in_force(stored, user_data_path);
  if (!path) return invalid_input(std::move(path).error());
  const bool ticketbai = fiscal::is_ticketbai_provider(provider);
  VELMORA_TRY(fiscal::check_fiscal_certificate_setting(certificate_password, ctx.scope.tax_id, *path, ticketbai));
  // The provider is passed on for TicketBAI alone; the other providers have their locations
  // checked without one.
  VELMORA_TRY(fiscal::check_fiscal_store_locations(
      ctx, ticketbai ? std::optional<FiscalProviderSetting>(provider) : std::nullopt));
  if (!ticketbai) return {};
  // Called for its error alone: the identity must be available for this provider and environment,
  // and the value is not kept.
  VELMORA_TRY(fiscal::ticketbai_software_identity(provider, environment));
  // The name and epigrafe rules concern individuals in Bizkaia, so other TicketBAI providers and
  // legal entities are done here.
  if (provider != FiscalProviderSetting::TicketbaiBizkaia || fiscal::is_legal_entity_tax_id(ctx.scope.tax_id)) return {};
  // Each of the four must have a value in the patch or a stored row; a missing row fails before
  // the combined check.
  VELMORA_ASSIGN_OR_RETURN(auto first_name, effective_global_setting(patch, ctx, "ticketbai_bizkaia_first_name"));
  VELMORA_ASSIGN_OR_RETURN(auto surname1, effective_global_setting(patch, ctx, "ticketbai_bizkaia_surname1"));
  VELMORA_ASSIGN_OR_RETURN(auto surname2, effective_global_setting(patch, ctx, "ticketbai_bizkaia_surname2"));
  VELMORA_ASSIGN_OR_RETURN(auto epigrafe, effective_global_setting(patch, ctx, "ticketbai_bizkaia_epigrafe"));
  VELMORA_TRY(fiscal::check_bizkaia_individual(first_name, surname1, surname2, epigrafe));
  return {};
}

}  // namespace

Result<GlobalSettingsResponse> read_global_settings(crud::CrudContext& ctx, const std::filesystem::path& user_data_path,
                                                    const fiscal::HeldCertificatePassword& certificate_password,
                                                    const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, load_global_settings(ctx));
  return build_global_settings_response(stored, clock, user_data_path, certificate_password, ctx.scope.tax_id);
}

Result<GlobalSettingsResponse> build_global_settings_response(const SettingMap& stored, const UtcClock& clock,
                                                              const std::filesystem::path& user_data_path,
                                                              const fiscal::HeldCertificatePassword& certificate_password,
                                                              std::string_view tenant_tax_id) {
  GlobalSettingsResponse out;
  VELMORA_TRY(fill_from_settings(stored, out,
                                 {"fiscal_certificate_status", "fiscal_software_name", "fiscal_software_developer_name",
                                  "fiscal_software_developer_tax_id"}));
  VELMORA_ASSIGN_OR_RETURN(auto certificate, fiscal::read_fiscal_certificate_state(stored, clock, user_data_path,
                                                                                   certificate_password, tenant_tax_id));
  out.fiscal_certificate_status = certificate.status;
  // When the certificate is not described, these members keep what was filled in from the stored
  // rows, while the status is replaced in either case.
  if (certificate.described) {
    out.fiscal_certificate_holder = std::move(certificate.described->holder);
    out.fiscal_certificate_not_before = std::move(certificate.described->not_before);
    out.fiscal_certificate_not_after = std::move(certificate.described->not_after);
    out.fiscal_certificate_thumbprint_sha1 = std::move(certificate.described->thumbprint_sha1);
  }
  // The software identity comes from the program, not from the tenant's rows.
  out.fiscal_software_name = fiscal::fiscal_software_name_text();
  out.fiscal_software_developer_name = fiscal::fiscal_software_developer_name_text();
  out.fiscal_software_developer_tax_id = fiscal::fiscal_software_developer_tax_id_text();
  return out;
}

TextResult<SettingMap> validate_global_settings_body(const GlobalSettingsBody& body) {
  return settings_body_patch(body, &validate_global_setting_by_owner);
}

Result<std::string> effective_global_setting(const SettingMap& patch, crud::CrudContext& ctx, std::string_view key) {
  // A patch entry wins even when its text is empty, and the stored row is then not read. An empty
  // stored text is a valid result too; just a missing row is an error.
  if (auto it = patch.find(key); it != patch.end()) return it->second;
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_setting(ctx, global_setting_owner(), key));
  if (!stored) return stored_setting_error(fmt::format("global_settings.{} is required", key));
  return std::move(*stored);
}

Result<void> update_global_settings(crud::CrudContext& ctx, const fiscal::HeldCertificatePassword& certificate_password,
                                    const std::filesystem::path& user_data_path, const GlobalSettingsBody& body) {
  auto patch = validate_global_settings_body(body);
  if (!patch) return invalid_input(std::move(patch).error());
  // Must run before the fiscal checks and the write, since both use the patch it has thinned out.
  VELMORA_TRY(keep_certificate_members_as_stored(ctx, body, *patch, certificate_password, user_data_path));
  // The provider may come from the stored row, so with a provider active even an update of an
  // unrelated setting passes through the full fiscal check.
  VELMORA_ASSIGN_OR_RETURN(auto provider,
                           effective_choice<fiscal::FiscalProviderSetting>(*patch, ctx, "fiscal_provider"));
  if (provider != fiscal::FiscalProviderSetting::None) {
    VELMORA_TRY(check_fiscal_configuration(ctx, *patch, provider, certificate_password, user_data_path));
  }
  // Unlike the effective lookup, this has no fallback to the stored row: null means the body did
  // not ask for a change.
  auto given = [&](std::string_view key) -> std::optional<std::string> {
    auto it = patch->find(key);
    return it == patch->end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Stands outside the provider condition, so switching the provider to none is checked as well.
  VELMORA_TRY(fiscal::check_fiscal_method_change(ctx, given("fiscal_provider"), given("fiscal_environment")));
  // The write comes last, so a refusal in any step above returns before this function has stored
  // anything.
  return write_global_settings_patch(ctx, *patch);
}

}  // namespace velmora::settings
