#include "fiscal/certificate_location.hpp"

#include "base/text.hpp"

namespace velmora::fiscal {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCertificateFolder = "verifactu";
constexpr std::string_view kCertificateFile = "verifactu-certificate.p12";

}  // namespace

fs::path installed_certificate_path(const fs::path& user_data_path) {
  return user_data_path / kCertificateFolder / kCertificateFile;
}

bool names_installed_certificate(std::string_view stored) {
  const fs::path path = fs::path(std::string(trim_white_space(stored))).lexically_normal();
  return path.filename() == kCertificateFile && path.parent_path().filename() == kCertificateFolder;
}

TextResult<std::string> certificate_file_in_force(std::string_view stored, const fs::path& user_data_path) {
  if (!names_installed_certificate(stored)) return std::string(stored);
  if (user_data_path.empty())
    return Failure{std::string("the data folder of the installed fiscal certificate is unknown")};
  return installed_certificate_path(user_data_path).string();
}

}  // namespace velmora::fiscal
