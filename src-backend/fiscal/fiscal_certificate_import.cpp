/*
 * Reads a PKCS#12 file into a description and installs its bytes in the user data folder as a
 * sequence of small file steps. An import stages the bytes, swaps the staged copy in and saves the
 * settings; it then finishes the swap once they commit, or restores the earlier file if they do
 * not. The steps share no state in memory: StagedCertificate and CertificateSwap carry it from one
 * call to the next. What must outlive a crash is carried by file names alone, which the cleanup
 * and the settling of the file in force look for.
 */
#include "fiscal/fiscal_certificate_import.hpp"

#include <cstdint>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/error_catalogue.hpp"
#include "base/log.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::fiscal {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFiscalLogTarget = "velmora_pos_backend::runtime::fiscal";
// Used both by the swap and by previous_certificate_path, so the file set aside is found again
// after a restart.
constexpr std::string_view kPreviousSuffix = ".previous";

std::string file_name_of(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

// The index of the first password that opens the file as the certificate of `thumbprint`.
std::optional<std::size_t> password_opening(const std::string& path, std::string_view thumbprint,
                                            const std::vector<std::string>& passwords) {
  // The index returned counts skipped empty passwords too: with {"", "clave-a"} a match on the
  // second gives 1.
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    if (passwords[i].empty()) continue;
    auto opened = open_fiscal_certificate(path, passwords[i]);
    // Opening is not enough, since another certificate may share the password; the thumbprint
    // decides.
    if (opened && (*opened)->thumbprint_sha1 == thumbprint) return i;
  }
  return std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the files themselves, so symbolic and hard links to the installed file count as it.
  // With no installed file yet this gives no match, and the resolved paths are compared instead.
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

}  // namespace

TextResult<CertificateDescription> read_certificate_meta(const std::string& path, const std::string& password,
                                                         UtcDateTime now) {
  // The file is read once, and the same bytes are parsed and handed back, so a file changed
  // meanwhile cannot be installed under another one's description.
  auto bytes = read_certificate_file(path);
  if (!bytes) return Failure{std::move(bytes).error()};
  auto opened = open_fiscal_certificate_bytes(*bytes, password);
  if (!opened) return Failure{std::move(opened).error()};
  // Borrowed from the shared pointer in `opened`, which lives until the return.
  const FiscalCertificate* loaded = opened->get();
  auto status = compute_fiscal_certificate_status(loaded->not_after, now);
  if (!status) return Failure{std::move(status).error()};
  CertificateDescription out;
  out.meta = FiscalCertificateMeta{loaded->holder,          loaded->not_before, loaded->not_after, *status,
                                   loaded->thumbprint_sha1, file_name_of(path), path};
  out.tax_id = loaded->tax_id;
  out.rsa_key = has_rsa_key(*loaded);
  out.bytes = std::move(*bytes);
  return out;
}

AppError certificate_error_to_app_error(std::string_view text) {
  // Only the search uses the lower-case text; the INVALID_INPUT error carries the original.
  // "certificate file is too large" matches none of the three parts and is passed on as it stands.
  const std::string lower = trim_lowercase(text);
  if (lower.find("failed to open certificate") != std::string::npos || lower.find("pkcs12_parse") != std::string::npos ||
      lower.find("mac verify failure") != std::string::npos)
    return new_app_error(errc::FISCAL_CERTIFICATE_PASSWORD_INVALID,
                         "verifactu certificate password is invalid or the certificate cannot be opened with this "
                         "password");
  return new_app_error(errc::INVALID_INPUT, std::string(text));
}

TextResult<StagedCertificate> stage_certificate_file(const fs::path& source, std::string_view bytes,
                                                     const fs::path& user_data_path) {
  StagedCertificate out{installed_certificate_path(user_data_path), std::nullopt};
  // With nothing staged, the swap reports replaced = false and restoring or finishing it does
  // nothing.
  if (same_file(source, out.target)) return out;
  const fs::path folder = out.target.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Failure{"failed to prepare " + folder.string() + ": " + ec.message()};
  auto suffix = random_uuid_v4_hex();
  if (!suffix) return Failure{"failed to prepare " + folder.string() + ": " + suffix.error()};
  // In the target's own folder, so that the later rename stays within one file system. The random
  // part keeps two imports from writing to one name, and ".import-" must match
  // names_staged_certificate.
  const fs::path staged = folder / (out.target.filename().string() + ".import-" + *suffix);
  if (auto written = write_file_atomically(staged, bytes); !written) {
    fs::remove(staged, ec);
    return Failure{"failed to copy certificate to " + out.target.string() + ": " + written.error()};
  }
  out.staged = staged;
  return out;
}

// On failure the staged copy is still there; the caller removes it with
// discard_staged_certificate.
TextResult<CertificateSwap> swap_in_certificate(const StagedCertificate& staged) {
  CertificateSwap swap{staged.target, false, std::nullopt};
  if (!staged.staged) return swap;
  std::error_code ec;
  if (fs::exists(staged.target, ec)) {
    // The file in force stays in place while its copy is made.
    fs::path previous = staged.target;
    previous += kPreviousSuffix;
    // A hard link cannot be made over an existing name, so an older copy goes first.
    fs::remove(previous, ec);
    fs::create_hard_link(staged.target, previous, ec);
    if (ec) fs::copy_file(staged.target, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      // Built before the removal below, which overwrites `ec`.
      std::string message = "failed to copy certificate to " + staged.target.string() + ": " + ec.message();
      fs::remove(previous, ec);
      return Failure{std::move(message)};
    }
    swap.previous = std::move(previous);
  }
  fs::rename(*staged.staged, staged.target, ec);
  if (ec) {
    std::string message = "failed to copy certificate to " + staged.target.string() + ": " + ec.message();
    // The rename failed, so the earlier file is still in force and its copy is not needed.
    finish_certificate_swap(swap);
    return Failure{std::move(message)};
  }
  swap.replaced = true;
  return swap;
}

// Needs the previous file, so it cannot follow finish_certificate_swap. The rename uses that file
// up, and finishing afterwards finds nothing to remove.
void restore_certificate(const CertificateSwap& swap) {
  if (!swap.replaced) return;
  std::error_code ec;
  if (swap.previous) {
    fs::rename(*swap.previous, swap.target, ec);
  } else {
    fs::remove(swap.target, ec);
  }
}

void finish_certificate_swap(const CertificateSwap& swap) {
  std::error_code ec;
  if (swap.previous) fs::remove(*swap.previous, ec);
}

void discard_staged_certificate(const StagedCertificate& staged) {
  std::error_code ec;
  if (staged.staged) fs::remove(*staged.staged, ec);
}

bool names_staged_certificate(std::string_view file_name) {
  const std::string prefix = installed_certificate_path({}).filename().string() + ".import-";
  // The bare prefix without an id is refused. Part-written files match as well, because their
  // names only add ".tmp-<id>" to a staged name.
  return file_name.starts_with(prefix) && file_name.size() > prefix.size();
}

// Must not run during an import, whose staged copy has the same kind of name and would be deleted.
void remove_unfinished_certificate_imports(const fs::path& user_data_path) {
  const fs::path folder = installed_certificate_path(user_data_path).parent_path();
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    // No folder simply means nothing was installed yet, so it is not logged.
    if (ec != std::errc::no_such_file_or_directory)
      logging::warn(kFiscalLogTarget, "unfinished certificate imports not looked for",
                    {{"folder", folder.string()}, {"error", ec.message()}});
    return;
  }
  std::int64_t removed = 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!names_staged_certificate(name) || !entry.is_regular_file(ec)) continue;
    if (fs::remove(entry.path(), ec)) {
      ++removed;
    } else if (ec) {
      logging::warn(kFiscalLogTarget, "unfinished certificate import copy not removed",
                    {{"file", entry.path().string()}, {"error", ec.message()}});
    }
  }
  if (removed > 0)
    logging::info(kFiscalLogTarget, "unfinished certificate import copies removed", {{"removed", removed}});
}

fs::path previous_certificate_path(const fs::path& user_data_path) {
  fs::path out = installed_certificate_path(user_data_path);
  out += kPreviousSuffix;
  return out;
}

std::optional<std::size_t> settle_certificate_in_force(std::string_view stored_path, std::string_view stored_thumbprint,
                                                       const std::vector<std::string>& passwords,
                                                       const fs::path& user_data_path) {
  // Thumbprints are compared exactly and the loader writes them in upper case, so a saved value in
  // lower case or with blanks is normalised first.
  const std::string thumbprint = trim_uppercase(stored_thumbprint);
  if (thumbprint.empty() || trim_white_space(stored_path).empty()) return std::nullopt;
  auto in_force = certificate_file_in_force(stored_path, user_data_path);
  if (!in_force) return std::nullopt;
  auto opening = password_opening(*in_force, thumbprint, passwords);
  // For a path outside the installed file only the password is chosen; no file is moved or
  // removed.
  if (!names_installed_certificate(stored_path)) return opening;
  const fs::path previous = previous_certificate_path(user_data_path);
  std::error_code ec;
  if (opening) {
    fs::remove(previous, ec);
    return opening;
  }
  // Reached when the swap happened but the settings did not commit. With the new file installed,
  // the old one set aside and the old thumbprint saved, passwords {old, new} find no match above
  // and index 0 here.
  opening = password_opening(previous.string(), thumbprint, passwords);
  if (!opening) return std::nullopt;
  fs::rename(previous, *in_force, ec);
  if (ec) {
    logging::warn(kFiscalLogTarget, "certificate file the settings name not put back in force",
                  {{"file", previous.string()}, {"error", ec.message()}});
    // The password found opens the file set aside, not the one still in force, so no index is
    // given; the file stays for a later attempt.
    return std::nullopt;
  }
  logging::info(kFiscalLogTarget, "certificate file of an import cut short replaced by the one the settings name",
                {{"file", *in_force}, {"thumbprint_sha1", thumbprint}});
  return opening;
}

Result<void> save_global_settings(crud::CrudContext& ctx, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) VELMORA_TRY(save_global_setting(ctx, key, value));
  return {};
}

// The name saved is the caller's `source_file_name`, not meta.file_name, so it may differ from the
// last part of the saved path.
Result<void> save_certificate_settings(crud::CrudContext& ctx, const FiscalCertificateMeta& meta,
                                       std::string_view source_file_name) {
  return save_global_settings(ctx, {{"fiscal_certificate_holder", meta.holder},
                                    {"fiscal_certificate_not_before", meta.not_before},
                                    {"fiscal_certificate_not_after", meta.not_after},
                                    {"fiscal_certificate_thumbprint_sha1", meta.thumbprint_sha1},
                                    {"fiscal_certificate_file_name", std::string(source_file_name)},
                                    {"fiscal_certificate_file_path", meta.file_path}});
}

}  // namespace velmora::fiscal
