#pragma once

// Registers the handlers of the auth/* and workers/* actions.

#include "base/error.hpp"

namespace velmora::app {

// Reads the support recovery secret (start-up setting) and registers the ten
// handlers; a failure text when the secret setting is invalid.
TextResult<void> register_workers_actions();

}  // namespace velmora::app
