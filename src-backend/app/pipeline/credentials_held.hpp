#pragma once

// Whether a request's credentials held, for the log rate share of its error
// line (logging::RateShare): a flood without them cannot hide its lines.

#include <atomic>
#include <memory>

#include "app/http/http_types.hpp"
#include "base/log_rate.hpp"

namespace velmora::app {

class CredentialsHeld {
 public:
  // Held from the start when the request's head showed them.
  explicit CredentialsHeld(const RouteRequest& request);

  // `shown` (may be null), noting here as well that they held; from any thread.
  CredentialsShown noting(CredentialsShown shown) const;
  void note() const { held_->store(true); }

  logging::RateShare share() const;

 private:
  std::shared_ptr<std::atomic<bool>> held_;
};

}  // namespace velmora::app
