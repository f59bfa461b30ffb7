#pragma once

// The import of a fiscal certificate file: its description, the installed
// copy replaced in one step (staged beside it, renamed over it, a copy of
// the previous file kept until the settings commit), what an import cut
// short left beside it removed at the start, the file and password the
// saved settings name chosen after one, and the errors the import reports.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "base/store_time.hpp"
#include "fiscal/certificate_location.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

struct ImportFiscalCertificateBody {
  std::string source_path;
  std::string password;
};
VELMORA_JSON_RECORD(ImportFiscalCertificateBody, (), (source_path, password))

struct FiscalCertificateMeta {
  std::string holder;
  std::string not_before;
  std::string not_after;
  FiscalCertificateStatus status = FiscalCertificateStatus::Valid;
  std::string thumbprint_sha1;
  std::string file_name;
  std::string file_path;
};
VELMORA_JSON_RECORD(FiscalCertificateMeta, (), (holder, not_before, not_after, status, thumbprint_sha1, file_name,
                                                file_path))

// What a loaded file says, with its tax id; file_name is the path's last part
// (empty when it has none or it is not UTF-8), file_path the path as given;
// bytes the file as read, what the import installs.
struct CertificateDescription {
  FiscalCertificateMeta meta;
  std::string tax_id;
  bool rsa_key = false;
  std::string bytes;
};
TextResult<CertificateDescription> read_certificate_meta(const std::string& path, const std::string& password,
                                                         UtcDateTime now);

// FISCAL_CERTIFICATE_PASSWORD_INVALID for a file the password does not open,
// INVALID_INPUT with the text otherwise.
AppError certificate_error_to_app_error(std::string_view text);

// The bytes read from the source written next to the installed file under
// a name of its own (the source is not opened again); none when the source
// already is the installed file.
struct StagedCertificate {
  std::filesystem::path target;
  std::optional<std::filesystem::path> staged;
};
TextResult<StagedCertificate> stage_certificate_file(const std::filesystem::path& source, std::string_view bytes,
                                                     const std::filesystem::path& user_data_path);

// The installed file replaced by the staged one in one step (renamed over
// it: the folder never lacks a file in force); a copy of the one it replaced
// waits aside as "<file>.previous" (a hard link, or a copy where none can be
// made), taking the place of any older one.
struct CertificateSwap {
  std::filesystem::path target;
  bool replaced = false;  // false: the source was the installed file itself
  std::optional<std::filesystem::path> previous;
};
TextResult<CertificateSwap> swap_in_certificate(const StagedCertificate& staged);
// The previous file back in place in one step (the new one removed when
// there was none).
void restore_certificate(const CertificateSwap& swap);
// The previous file removed.
void finish_certificate_swap(const CertificateSwap& swap);
// A staged copy that will not be used, removed.
void discard_staged_certificate(const StagedCertificate& staged);

// True for the names of a staged copy ("verifactu-certificate.p12.import-<id>")
// and of its part-written file ("….import-<id>.tmp-<id>").
bool names_staged_certificate(std::string_view file_name);
// The staged copies imports cut short left in the installed file's folder
// removed, nothing else of it (the start runs it before serving); each
// removal logged in one line, a failure as a warning.
void remove_unfinished_certificate_imports(const std::filesystem::path& user_data_path);

// "<installed file>.previous": the file an import replaced, until its settings commit.
std::filesystem::path previous_certificate_path(const std::filesystem::path& user_data_path);

// After an import that may have been cut short: which of `passwords` opens
// the file the saved settings name (`stored_path`, certificate_file_in_force)
// as the certificate of `stored_thumbprint`. For the installed file, the file
// of that thumbprint is left in force: "<file>.previous" put back over it in
// one rename (logged) when it is the one, else removed once the installed
// file is. The index of the password; none when no file and password give
// that certificate (the files then left as they are).
std::optional<std::size_t> settle_certificate_in_force(std::string_view stored_path, std::string_view stored_thumbprint,
                                                       const std::vector<std::string>& passwords,
                                                       const std::filesystem::path& user_data_path);

// The six global settings of an installed certificate, inserted when absent.
Result<void> save_certificate_settings(crud::CrudContext& ctx, const FiscalCertificateMeta& meta,
                                       std::string_view source_file_name);

// Every key saved with save_global_setting, in ascending key order.
Result<void> save_global_settings(crud::CrudContext& ctx, const std::map<std::string, std::string>& values);

}  // namespace velmora::fiscal

VELMORA_JSON_COMPILED(velmora::fiscal::ImportFiscalCertificateBody)
VELMORA_JSON_COMPILED(velmora::fiscal::FiscalCertificateMeta)
