#pragma once

// The raw-preview upload routes of the item and client imports: the file is
// the raw request body, streamed into a new staging session and read into
// raw rows.

#include <vector>

#include "app/http/router.hpp"

namespace velmora::app {

inline constexpr std::uint64_t kImportUploadLimitBytes = 536'870'912;  // 512 MiB

// POST "/api/items/import/raw-preview" and "/api/clients/import/raw-preview".
std::vector<Route> import_routes();

}  // namespace velmora::app
