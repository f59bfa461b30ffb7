#pragma once

// Garment photos over HTTP: the upload and download routes (the retention
// clean-up is app/photo_storage/garment_photo_cleanup.hpp).

#include <vector>

#include "app/http/router.hpp"

namespace velmora::app {

struct AppState;

// POST and GET "/api/open-orders/photo".
std::vector<Route> garment_photo_routes();

}  // namespace velmora::app
