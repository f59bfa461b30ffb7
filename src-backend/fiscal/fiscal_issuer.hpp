#pragma once

// The fiscal issuer a new document is recorded with: the loaded certificate,
// the issuer's name and tax id, the software version and the method; none
// while the fiscal provider is "none".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_records.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

// What the running backend lends the fiscal code: its version and a reader
// of the certificate password cell (none: the cell could not be read).
struct FiscalRuntime {
  std::string app_version;
  std::function<HeldCertificatePassword()> read_password;
};

// The runtime the write transactions of the process use; set at start-up.
void install_fiscal_runtime(std::shared_ptr<const FiscalRuntime> runtime);
std::shared_ptr<const FiscalRuntime> installed_fiscal_runtime();

struct FiscalRuntimeConfig {
  std::string app_version;
  std::string certificate_path;      // as stored
  std::string certificate_password;  // trimmed
  FiscalMode mode;
};

struct FiscalIssuer {
  FiscalMethod method = FiscalMethod::Verifactu;
  FiscalEnvironment environment = FiscalEnvironment::Test;
  std::string app_version;
  std::string issuer_name;    // trimmed invoice_issuer_name of the location
  std::string issuer_tax_id;  // the certificate's, trimmed and upper-cased
  std::shared_ptr<const FiscalCertificate> certificate;
  std::optional<BizkaiaIndividual> bizkaia_individual;

  std::string_view environment_name() const { return fiscal_environment_text(environment); }
};

// None with the provider "none"; AEAT_CERTIFICATE_UNAVAILABLE for a missing
// file path or a blank password.
Result<std::optional<FiscalRuntimeConfig>> load_fiscal_runtime_config(const FiscalRuntime& runtime,
                                                                      crud::CrudContext& ctx);

struct AeatCertificateSource {
  std::string path;      // as stored
  std::string password;  // trimmed
};
// The certificate the identity check uses, whatever fiscal_provider says;
// AEAT_CERTIFICATE_UNAVAILABLE without a path or a password.
Result<AeatCertificateSource> load_aeat_certificate_source(const HeldCertificatePassword& password,
                                                          crud::CrudContext& ctx);

Result<FiscalIssuer> build_fiscal_issuer(const FiscalRuntimeConfig& config, crud::CrudContext& ctx,
                                         const db::TerminalContext& terminal);

// load_fiscal_runtime_config, then build_fiscal_issuer; loads the file on every call.
Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                          const db::TerminalContext& terminal);
// The same over the installed runtime and the context's own scope.
Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(crud::CrudContext& ctx);

}  // namespace velmora::fiscal
