/*
 * Keeps one shared flag, set from a head caller or by a wrapped callback, and turns it into the
 * log rate share.
 */
#include "app/pipeline/credentials_held.hpp"

#include <utility>

namespace velmora::app {

CredentialsHeld::CredentialsHeld(const RouteRequest& request)
    : held_(std::make_shared<std::atomic<bool>>(request.head_caller != nullptr)) {}

CredentialsShown CredentialsHeld::noting(CredentialsShown shown) const {
  // The lambda owns a share of the flag, so it may outlive this object.
  return [held = held_, shown = std::move(shown)](std::string_view terminal_id) {
    held->store(true);
    if (shown) shown(terminal_id);
  };
}

logging::RateShare CredentialsHeld::share() const {
  return held_->load() ? logging::RateShare::Credentialed : logging::RateShare::Open;
}

}  // namespace velmora::app
