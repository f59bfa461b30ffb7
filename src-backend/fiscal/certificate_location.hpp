#pragma once

// Where the fiscal certificate lives: the file the import installs in a data
// folder, and the file a stored fiscal_certificate_file_path puts in force in
// the data folder the backend serves now, wherever that folder was before;
// what that file says of itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::fiscal {

// "<user data>/verifactu/verifactu-certificate.p12", whatever the provider.
std::filesystem::path installed_certificate_path(const std::filesystem::path& user_data_path);

// True when the stored path (trimmed) ends in the import's own folder and
// file name: the file the import installed in some data folder, this one or
// the one it was moved, copied or restored from.
bool names_installed_certificate(std::string_view stored);

// The file the certificate is read from: for a path the import installed,
// this data folder's installed file, never the file at the stored path
// (another folder's); any other path (set by hand) as stored; an empty one
// stays empty. "the data folder of the installed fiscal certificate is
// unknown" for an installed path without a folder.
TextResult<std::string> certificate_file_in_force(std::string_view stored,
                                                  const std::filesystem::path& user_data_path);

// What a certificate file says of itself, as the import stores it.
struct CertificateInForce {
  std::string holder;
  std::string not_before;
  std::string not_after;
  std::string thumbprint_sha1;
  std::string tax_id;    // the subject's, empty when none
  bool rsa_key = false;  // has_rsa_key
};

// The file at `path` opened with the password; none when it does not give a
// certificate and its key (missing, not a regular file, damaged, another
// password). The outcome is kept for the file's identity (device, inode,
// size, modification and change times) and the password: the file is read
// again once either changes.
std::optional<CertificateInForce> describe_certificate_file(const std::string& path, const std::string& password);

}  // namespace velmora::fiscal
