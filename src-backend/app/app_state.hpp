#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "fixed/db_gates.hpp"
#include "fixed/error.hpp"

namespace velmora::app {

// The one shared record of the running backend. Settings are copies of the
// start-up line as received; mutable pieces sit behind their own locks.
struct AppState {
  std::string backend_hmac_secret;
  std::filesystem::path user_data_path;
  std::filesystem::path cloudflared_binary_path;
  std::string control_plane_origin;
  std::string app_version;

  // Gates, pools and registries of the shop database (pos.db under user_data_path).
  db::DatabaseGates database;

  mutable std::shared_mutex fiscal_certificate_password_lock;
  std::string fiscal_certificate_password;
};

std::shared_ptr<AppState> build_app_state(std::string backend_hmac_secret, std::string fiscal_certificate_password,
                                          std::filesystem::path user_data_path,
                                          std::filesystem::path cloudflared_binary_path,
                                          std::string control_plane_origin, std::string app_version);

// Waits for database work in flight, closes the gates and the pooled
// connections. Nothing to close until the database runtime exists.
Result<void> close_database_access(AppState& state);

}  // namespace velmora::app
