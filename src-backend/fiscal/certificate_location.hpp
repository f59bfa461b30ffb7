#pragma once

// Where the fiscal certificate lives: the file the import installs in a data
// folder, and the file a stored fiscal_certificate_file_path puts in force in
// the data folder the backend serves now, wherever that folder was before.

#include <filesystem>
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

}  // namespace velmora::fiscal
