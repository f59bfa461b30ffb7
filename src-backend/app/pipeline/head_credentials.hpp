#pragma once

// A route's credentials checked on a request's head alone, before its body is
// read (Route::credentials_from_head): the entry checks (entry_checks.hpp) run
// as a read through the database gates, as the route itself runs them later.
// Credentials that hold are noted on the request (RouteRequest::credentials_shown).

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "app/http/http_types.hpp"
#include "base/error.hpp"

namespace velmora::app {

// The terminal's credentials (X-Terminal-ID, X-API-Key); the error the route
// answers without them, or nothing.
net::awaitable<std::optional<AppError>> terminal_from_head(RouteRequest& request);

// The client version, then the terminal's credentials and the signed-in
// worker (X-Session-Token) in one read transaction.
net::awaitable<std::optional<AppError>> worker_session_from_head(RouteRequest& request);

// For a route that needs no credentials (Route::notes_credentials): the
// terminal's credentials the request carries, checked the same way, noted
// when they hold; nothing is read when it carries none.
net::awaitable<void> note_terminal_credentials(RouteRequest& request);

}  // namespace velmora::app
