#pragma once

// The served road of auth/login. The bcrypt check must not hold the write
// gate, so sign-in runs in three steps instead of the pipeline's one
// transaction: a read finds the worker and its hash (terminal credentials
// checked, guessing throttled), the password is checked on the blocking pool
// one at a time and outside any gate, then a short write re-checks that the
// hash is still the stored one and starts the session. The reply is the
// write envelope, as for any write.

#include "app/http/router.hpp"

namespace velmora::app {

net::awaitable<Reply> run_login_request(RouteRequest& request);

}  // namespace velmora::app
