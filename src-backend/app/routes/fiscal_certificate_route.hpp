#pragma once

// POST /api/desktop/fiscal/certificate/import: the desktop shell installs
// the shop's fiscal certificate; the file, its six settings and the
// password in memory change together.

#include <vector>

#include "app/http/router.hpp"

namespace velmora::app {

inline constexpr std::string_view kFiscalCertificateImportPath = "/api/desktop/fiscal/certificate/import";

std::vector<Route> fiscal_certificate_routes();

}  // namespace velmora::app
