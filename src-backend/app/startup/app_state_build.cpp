/*
 * Builds the application state that requests share: channels, secrets, database gates, start-up
 * and after-commit services, and the sign-in throttle. It also installs two process-wide hooks,
 * the landed-import writer and the fiscal runtime. The order matters, since the database gates
 * need the realtime registry and the fiscal runtime copies fields set earlier.
 */
#include "app/startup/app_state_build.hpp"

#include "app/http/http_server.hpp"
#include "app/process/runtime.hpp"
#include "app/startup/import_kind_table.hpp"
#include "app/state/shop_derived.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "open_orders/garment_photos.hpp"
#include "schema/schema_sql.hpp"
#include "settings/settings_repair.hpp"
#include "workers/sign_in_throttle.hpp"

namespace velmora::app {

std::shared_ptr<AppState> build_app_state(std::string backend_hmac_secret, std::string fiscal_certificate_password,
                                          std::filesystem::path user_data_path,
                                          std::filesystem::path cloudflared_binary_path,
                                          std::string control_plane_origin, std::string app_version) {
  auto state = std::make_shared<AppState>();
  // The channel bounds follow the server's configured connection limit and newcomer line, so
  // changing those limits also changes how many channels may be open.
  state->open_channels =
      std::make_shared<OpenChannels>(configured_channel_bounds(configured_server_limits().max_connections,
                                                          configured_server_limits().newcomer_line));
  state->backend_hmac_secret = std::move(backend_hmac_secret);
  state->fiscal_certificate_password = std::move(fiscal_certificate_password);
  // On the runtime's realtime lane when one runs (the backend), else on the
  // publishing thread.
  auto lane = realtime_lane();
  // Made before the database gates, which receive this same registry; subscribers and committed
  // writes must meet in one object.
  state->realtime_subscribers =
      lane ? std::make_shared<db::RealtimeRegistry>(*lane) : std::make_shared<db::RealtimeRegistry>();
  state->database = db::create_database_gates(user_data_path, state->realtime_subscribers);
  state->database.served_schema_version = schema::TARGET_SCHEMA_VERSION;
  // Part of a shop (its key source or its database alone): no request
  // before a start makes or writes a file in the missing one's place.
  if (auto partial = partial_folder_state(db::data_folder_holds(user_data_path), user_data_path)) {
    // Done while user_data_path still holds the folder: the parameter is moved into the state just
    // below, and everything after that must read it from the state.
    state->database.file->refuse(startup_refusal(*partial));
  }
  state->user_data_path = std::move(user_data_path);
  state->cloudflared_binary_path = std::move(cloudflared_binary_path);
  state->control_plane_origin = std::move(control_plane_origin);
  state->app_version = std::move(app_version);
  state->startup_services.reconcile_settings = settings::repair_settings_on_connection;
  state->startup_services.derived_refresh = make_shop_derived_refresh();
  // Captures nothing and looks up the print hub when a task is queued. This function does not set
  // print_hub, so it must be in place before the first call, which dereferences it.
  state->after_commit_services.enqueue_print_task = [](AppState& app, const std::string& terminal_id,
                                                       const boost::json::value& command) {
    printing::enqueue_print_task(*app.print_hub, terminal_id, command);
  };
  state->after_commit_services.remove_garment_photo_files = open_orders::remove_garment_photo_files;
  state->after_commit_services.import_kinds = import_kinds();
  imports::install_landed_import_writer(&log_landed_import);
  state->sign_in_throttle = std::make_shared<workers::SignInThrottle>();
  // The write transactions that record fiscal documents read the version,
  // the password cell and the data folder through the installed runtime.
  std::weak_ptr<AppState> weak = state;
  fiscal::install_fiscal_runtime(std::make_shared<const fiscal::FiscalRuntime>(fiscal::FiscalRuntime{
      .app_version = state->app_version,
      .read_password = [weak]() -> fiscal::HeldCertificatePassword {
        auto app = weak.lock();
        if (!app) return std::nullopt;
        std::shared_lock lock(app->fiscal_certificate_password_lock);
        return app->fiscal_certificate_password;
      },
      .user_data_path = state->user_data_path}));
  return state;
}

}  // namespace velmora::app
