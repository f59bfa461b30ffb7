/*
 * Small read-only accessors that need just the state's declaration from their callers.
 */
#include "app/state/app_state_reads.hpp"

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/state/app_state.hpp"

namespace velmora::app {

printing::PrintDelivery print_delivery(const AppState& app) { return printing::PrintDelivery{app.print_hub.get(), {}}; }

// A reference into the state, so it must not outlive it.
const std::filesystem::path& user_data_path(const AppState& app) { return app.user_data_path; }

std::optional<std::string> held_certificate_password(const AppState& app) {
  // Taking the lock may throw. An empty text is still an answer, as while candidates wait; only a
  // failed lock gives none.
  try {
    std::shared_lock lock(app.fiscal_certificate_password_lock);
    return app.fiscal_certificate_password;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace velmora::app
