#pragma once

// The application state of a run, built with the features' services in place.

#include <filesystem>
#include <memory>
#include <string>

#include "app/state/app_state.hpp"

namespace velmora::app {

std::shared_ptr<AppState> build_app_state(std::string backend_hmac_secret, std::string fiscal_certificate_password,
                                          std::filesystem::path user_data_path,
                                          std::filesystem::path cloudflared_binary_path,
                                          std::string control_plane_origin, std::string app_version);

}  // namespace velmora::app
