#pragma once

// POST /api/desktop/fiscal/certificate/import: the desktop shell installs
// the shop's fiscal certificate; the file, its six settings and the
// password in memory change together.
// POST /api/desktop/fiscal/certificate/password-choice (signed, no body):
// which of the start-up line's passwords the start found opening the file
// in force, as an index (app_state.hpp FiscalCertificateChoice), so the
// shell drops the pending ones that did not.

#include <vector>

#include "app/http/router.hpp"

namespace velmora::app {

inline constexpr std::string_view kFiscalCertificateImportPath = "/api/desktop/fiscal/certificate/import";
inline constexpr std::string_view kFiscalCertificateChoicePath = "/api/desktop/fiscal/certificate/password-choice";

std::vector<Route> fiscal_certificate_routes();

}  // namespace velmora::app
