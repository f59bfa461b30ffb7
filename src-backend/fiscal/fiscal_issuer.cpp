/*
 * Builds the issuer data of fiscal records from the stored settings, the held certificate password
 * and the certificate file. The installed runtime sits in one mutex-guarded slot and lends the
 * version, the password reader and the data folder; the overloads without a runtime or folder
 * argument take it from there. The configuration is loaded first and may be none, and only then is
 * the certificate opened and matched to the shop's tax id. Problems with the path, the password,
 * the file or the match come back as AEAT_CERTIFICATE_UNAVAILABLE with a detail text.
 */
#include "fiscal/fiscal_issuer.hpp"

#include <mutex>

#include "base/error_catalogue.hpp"
#include "base/text.hpp"
#include "fiscal/certificate_location.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::fiscal {
namespace {

// Held just long enough to swap or copy the pointer. A caller that copied it keeps the old runtime
// alive by its own share after another is installed.
std::mutex runtime_lock;
std::shared_ptr<const FiscalRuntime> runtime_slot;

AppError certificate_unavailable(std::string detail) {
  return new_app_error(errc::AEAT_CERTIFICATE_UNAVAILABLE, std::move(detail));
}

}  // namespace

void install_fiscal_runtime(std::shared_ptr<const FiscalRuntime> runtime) {
  std::lock_guard lock(runtime_lock);
  runtime_slot = std::move(runtime);
}

// Null until install_fiscal_runtime has run, so callers test the pointer before using it.
std::shared_ptr<const FiscalRuntime> installed_fiscal_runtime() {
  std::lock_guard lock(runtime_lock);
  return runtime_slot;
}

Result<std::optional<FiscalRuntimeConfig>> load_fiscal_runtime_config(const FiscalRuntime& runtime,
                                                                      crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, read_fiscal_mode(ctx));
  // Leaves before the path and the password are read, so a shop without a fiscal mode needs no
  // certificate.
  if (!mode) return std::optional<FiscalRuntimeConfig>{};
  VELMORA_ASSIGN_OR_RETURN(std::string path, require_fiscal_global_setting(ctx, "fiscal_certificate_file_path"));
  // Calling an empty std::function throws, so a runtime without a reader is treated as a password
  // that could not be read.
  HeldCertificatePassword held = runtime.read_password ? runtime.read_password() : HeldCertificatePassword{};
  if (!held) return certificate_unavailable("failed to read fiscal certificate password");
  std::string password = std::move(*held);
  if (path.empty()) return certificate_unavailable("fiscal certificate file is missing");
  if (password.empty())
    return certificate_unavailable("fiscal certificate password is missing; re-import the certificate in settings");
  auto in_force = certificate_file_in_force(path, runtime.user_data_path);
  if (!in_force) return certificate_unavailable(std::move(in_force).error());
  return std::optional<FiscalRuntimeConfig>(
      FiscalRuntimeConfig{runtime.app_version, std::move(*in_force), std::move(password), *mode});
}

Result<AeatCertificateSource> load_aeat_certificate_source(const HeldCertificatePassword& password,
                                                          crud::CrudContext& ctx,
                                                          const std::filesystem::path& user_data_path) {
  VELMORA_ASSIGN_OR_RETURN(std::string path, require_fiscal_global_setting(ctx, "fiscal_certificate_file_path"));
  // The caller reads the password here, and a failed read is told apart from an empty password,
  // which asks for a new import below.
  if (!password) return certificate_unavailable("failed to read AEAT certificate password");
  std::string secret = *password;
  if (path.empty()) return certificate_unavailable("AEAT certificate file is missing");
  if (secret.empty())
    return certificate_unavailable("AEAT certificate password is missing; re-import the certificate in settings");
  auto in_force = certificate_file_in_force(path, user_data_path);
  if (!in_force) return certificate_unavailable(std::move(in_force).error());
  // One that opens but cannot sign this shop's records is not sent; one that
  // does not open fails in the check itself, as its loader says.
  auto opened = open_fiscal_certificate(*in_force, secret);
  // A file that does not open is no error of this call: the failure travels in the result's
  // certificate member, and the match is skipped because there is nothing to compare.
  if (opened) {
    // The provider is read as a plain setting and not through read_fiscal_mode, so the match does
    // not depend on a fiscal mode being in force.
    VELMORA_ASSIGN_OR_RETURN(auto provider, read_setting(ctx, global_setting_owner(), "fiscal_provider"));
    auto fits = match_certificate_to_shop((*opened)->tax_id, has_rsa_key(**opened), ctx.scope.tax_id,
                                          ticketbai_provider_text(provider));
    if (!fits) return certificate_unavailable(std::move(fits).error());
  }
  return AeatCertificateSource{std::move(*in_force), std::move(secret), std::move(opened)};
}

Result<AeatCertificateSource> load_aeat_certificate_source(const HeldCertificatePassword& password,
                                                          crud::CrudContext& ctx) {
  auto runtime = installed_fiscal_runtime();
  return load_aeat_certificate_source(password, ctx, runtime ? runtime->user_data_path : std::filesystem::path{});
}

Result<FiscalIssuer> build_fiscal_issuer(const FiscalRuntimeConfig& config, crud::CrudContext& ctx,
                                         const db::TerminalContext& terminal) {
  auto certificate = open_fiscal_certificate(config.certificate_path, config.certificate_password);
  if (!certificate) return certificate_unavailable(std::move(certificate).error());
  // A successful match returns the tax id that becomes the issuer's. The shop's side is the
  // terminal's tax id, not the scope of ctx.
  auto tax_id = match_certificate_to_shop((*certificate)->tax_id, has_rsa_key(**certificate), terminal.tax_id,
                                          is_ticketbai_provider(config.mode.provider));
  if (!tax_id) return certificate_unavailable(std::move(tax_id).error());
  VELMORA_ASSIGN_OR_RETURN(std::string name, require_store_setting(ctx, terminal.location_name, "invoice_issuer_name"));
  VELMORA_ASSIGN_OR_RETURN(std::string issuer_name, require_fiscal_issuer_name(name));

  FiscalIssuer issuer;
  issuer.method = config.mode.provider;
  issuer.environment = config.mode.environment;
  issuer.app_version = config.app_version;
  issuer.issuer_name = std::move(issuer_name);
  issuer.issuer_tax_id = std::move(*tax_id);
  issuer.certificate = std::move(*certificate);
  // VeriFactu needs nothing more; what follows concerns TicketBAI methods.
  if (issuer.method == FiscalMethod::Verifactu) return issuer;

  // Comes after the certificate and name checks, so a production shop with an unusable certificate
  // gets that error first.
  if (issuer.environment == FiscalEnvironment::Production)
    return new_app_error(errc::FISCAL_TICKETBAI_LICENSE_UNAVAILABLE, "TicketBAI production license is not issued yet");
  // Only a Bizkaia issuer whose tax id is not a legal entity's gets bizkaia_individual; lroe_party
  // later chooses between person and company by whether it is set.
  if (issuer.method == FiscalMethod::TicketbaiBizkaia && !is_legal_entity_tax_id(issuer.issuer_tax_id)) {
    VELMORA_ASSIGN_OR_RETURN(auto first_name, require_fiscal_global_setting(ctx, "ticketbai_bizkaia_first_name"));
    VELMORA_ASSIGN_OR_RETURN(auto surname1, require_fiscal_global_setting(ctx, "ticketbai_bizkaia_surname1"));
    VELMORA_ASSIGN_OR_RETURN(auto surname2, require_fiscal_global_setting(ctx, "ticketbai_bizkaia_surname2"));
    VELMORA_ASSIGN_OR_RETURN(auto epigrafe, require_fiscal_global_setting(ctx, "ticketbai_bizkaia_epigrafe"));
    VELMORA_ASSIGN_OR_RETURN(auto individual, check_bizkaia_individual(first_name, surname1, surname2, epigrafe));
    issuer.bizkaia_individual = std::move(individual);
  }
  return issuer;
}

Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                          const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(auto config, load_fiscal_runtime_config(runtime, ctx));
  if (!config) return std::optional<FiscalIssuer>{};
  VELMORA_ASSIGN_OR_RETURN(auto issuer, build_fiscal_issuer(*config, ctx, terminal));
  return std::optional<FiscalIssuer>(std::move(issuer));
}

Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(crud::CrudContext& ctx) {
  auto runtime = installed_fiscal_runtime();
  // Without an installed runtime a default one is used: provider "none" still gives none, while a
  // mode in force ends in an error because there is no password reader.
  return prepare_fiscal_issuer(runtime ? *runtime : FiscalRuntime{}, ctx, ctx.scope);
}

}  // namespace velmora::fiscal
