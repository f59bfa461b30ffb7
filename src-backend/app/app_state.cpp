/*
 * Builds the one shared AppState: the settings are moved in first, then the database gates are
 * made from them together with a new realtime registry.
 */
#include "app/app_state.hpp"

namespace velmora::app {

std::shared_ptr<AppState> build_app_state(std::string backend_hmac_secret, std::string fiscal_certificate_password,
                                          std::filesystem::path user_data_path,
                                          std::filesystem::path cloudflared_binary_path,
                                          std::string control_plane_origin, std::string app_version) {
  auto state = std::make_shared<AppState>();
  state->backend_hmac_secret = std::move(backend_hmac_secret);
  state->fiscal_certificate_password = std::move(fiscal_certificate_password);
  state->user_data_path = std::move(user_data_path);
  state->cloudflared_binary_path = std::move(cloudflared_binary_path);
  state->control_plane_origin = std::move(control_plane_origin);
  state->app_version = std::move(app_version);
  // Reads the path from state because the parameter was moved from above; this line has to stay
  // below the user_data_path assignment.
  state->database = db::create_database_gates(state->user_data_path, std::make_shared<db::RealtimeRegistry>());
  return state;
}

Result<void> close_database_access(AppState&) { return ok_result(); }

}  // namespace velmora::app
