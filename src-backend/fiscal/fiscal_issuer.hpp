#pragma once

// The fiscal issuer a new document is recorded with: the loaded certificate,
// the issuer's name and tax id, the software version and the method; none
// while the fiscal provider is "none".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_records.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

// Pending records a send pass has found sendable, by fiscal_record_id: what
// decides it is never changed once written, so a waiting pass checks each
// record once. Bounded: emptied when it grows past its limit.
struct SendableFiscalRecords {
  static constexpr std::size_t kLimit = 100000;
  std::mutex lock;
  std::unordered_set<std::int64_t> ids;
};

// The agency's waiting time a send pass read for a chain, with the chain's
// latest attempt it was read for: while that attempt stays the latest, later
// passes take the time from here instead of walking the attempted records.
// Bounded: emptied when it grows past its limit.
struct AgencyWaitMemory {
  static constexpr std::size_t kLimit = 1024;
  struct Entry {
    std::string attempt_at;
    std::int64_t attempt_id = 0;
    std::uint64_t seconds = 0;
  };
  std::mutex lock;
  std::map<std::string, Entry> chains;  // by tenant, environment and location
};

// What the running backend lends the fiscal code: its version, a reader of
// the certificate password cell (none: the cell could not be read), the
// records its send passes have checked (none: every pass checks them all),
// the waiting times they read (none: every pass reads them again) and the
// data folder it serves, whose installed certificate is the one in force
// (empty: unknown, and a certificate the import installed is read nowhere).
struct FiscalRuntime {
  std::string app_version;
  std::function<HeldCertificatePassword()> read_password;
  std::shared_ptr<SendableFiscalRecords> sendable = nullptr;
  std::shared_ptr<AgencyWaitMemory> agency_waits = nullptr;
  std::filesystem::path user_data_path = {};
};

// The runtime the write transactions of the process use; set at start-up.
void install_fiscal_runtime(std::shared_ptr<const FiscalRuntime> runtime);
std::shared_ptr<const FiscalRuntime> installed_fiscal_runtime();

struct FiscalRuntimeConfig {
  std::string app_version;
  std::string certificate_path;      // the file in force (certificate_file_in_force)
  std::string certificate_password;  // as held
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
// file path or an empty password (the password is used exactly as held). The
// path is the file in force in the runtime's data folder.
Result<std::optional<FiscalRuntimeConfig>> load_fiscal_runtime_config(const FiscalRuntime& runtime,
                                                                      crud::CrudContext& ctx);

struct AeatCertificateSource {
  std::string path;      // the file in force in the data folder
  std::string password;  // as held
  // The file as read and checked here, what the check sends with; the
  // loader's text when it did not open.
  TextResult<std::shared_ptr<const FiscalCertificate>> certificate = Failure{std::string()};
};
// The certificate the identity check uses, whatever fiscal_provider says;
// AEAT_CERTIFICATE_UNAVAILABLE without a path or a password, or for a file
// that opens but cannot sign this shop's records (match_certificate_to_shop
// under the stored fiscal_provider). Blocking: reads the file once.
Result<AeatCertificateSource> load_aeat_certificate_source(const HeldCertificatePassword& password,
                                                          crud::CrudContext& ctx,
                                                          const std::filesystem::path& user_data_path);
// The same in the installed runtime's data folder.
Result<AeatCertificateSource> load_aeat_certificate_source(const HeldCertificatePassword& password,
                                                          crud::CrudContext& ctx);

// AEAT_CERTIFICATE_UNAVAILABLE for a file that does not open, or opens but
// cannot sign this shop's records (match_certificate_to_shop under the
// configured method).
Result<FiscalIssuer> build_fiscal_issuer(const FiscalRuntimeConfig& config, crud::CrudContext& ctx,
                                         const db::TerminalContext& terminal);

// load_fiscal_runtime_config, then build_fiscal_issuer; reads the file on
// every call, parses it only when its bytes or the password changed.
Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                          const db::TerminalContext& terminal);
// The same over the installed runtime and the context's own scope.
Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(crud::CrudContext& ctx);

}  // namespace velmora::fiscal
