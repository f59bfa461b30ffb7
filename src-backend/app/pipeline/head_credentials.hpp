#pragma once

// A route's credentials checked on a request's head alone, before its body is
// read (Route::credentials_from_head): the entry checks (entry_checks.hpp) run
// as a read through the database gates. Credentials that hold are noted on
// the request (RouteRequest::credentials_shown), and the caller they name is
// kept on it (RouteRequest::head_caller): the route's own entry takes it
// instead of reading them again, unless kHeadCallerLife has passed or a
// revocation began since (database/revocation_mark.hpp).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "app/http/http_types.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "base/error.hpp"
#include "database/revocation_mark.hpp"

namespace velmora::app {

// The caller a request's head showed, with the credential headers it was
// found from, when their read began and the revocation mark taken before it.
struct HeadCaller {
  Caller caller;
  TerminalCredentialHeaders sent;
  std::chrono::steady_clock::time_point checked_at;
  db::RevocationMark mark = 0;
};

// How long after its check a head's caller serves its request's entry; a
// body that takes longer has its credentials read again.
inline constexpr std::chrono::milliseconds kHeadCallerLife{1000};

// The caller `head` holds when it was found from these headers' credentials
// (and session token, for a session) at most kHeadCallerLife before `now`
// and no revocation was under way or began between its mark and `mark`
// (a sign-out, a worker or terminal changed); null otherwise.
const Caller* caller_from_head(const HeadCaller* head, const boost::beast::http::fields& headers,
                               std::chrono::steady_clock::time_point now, db::RevocationMark mark);

// The entry checks, or the caller the request's head showed when it holds
// one of that kind (caller_from_head): check_terminal_credentials and
// authenticate_worker_session, read once per request.
Result<AuthenticatedTerminal> request_terminal(db::Connection& conn, const boost::beast::http::fields& headers,
                                               const HeadCaller* head);
Result<SignedInSession> request_worker_session(const AppState& state, db::Connection& conn,
                                               const boost::beast::http::fields& headers, const HeadCaller* head);

// The terminal's credentials (X-Terminal-ID, X-API-Key); the error the route
// answers without them, or nothing.
net::awaitable<std::optional<AppError>> terminal_from_head(RouteRequest& request);

// The client version, then the terminal's credentials and the signed-in
// worker (X-Session-Token) in one read transaction.
net::awaitable<std::optional<AppError>> worker_session_from_head(RouteRequest& request);

// Before a reply of `kind` is built, unless its kind is known small
// (RouteRequest::reply_kind_size): the credentials through `check` when the
// head has not shown them yet; while its kind is not known, the wait for
// that kind's first build; for one whose build the reply budget counts, the
// wait for room, counted for their terminal. The reply to answer instead (a refusal; an empty one when
// the connection closed or its caller left meanwhile), or none (RouteRequest::reserve_reply_build).
net::awaitable<std::optional<Reply>> wait_for_build_room(RouteRequest& request, std::string_view kind,
                                                         net::awaitable<std::optional<AppError>> (*check)(RouteRequest&));

// Whether a large build's cut (RouteRequest::caller_cut) is set: its caller
// has gone, and what failed for it is answered to no one.
bool cut_for_caller(const std::shared_ptr<const std::atomic<bool>>& cut);

// For a route that needs no credentials (Route::notes_credentials): the
// terminal's credentials the request carries, checked the same way, noted
// when they hold; nothing is read when it carries none.
net::awaitable<void> note_terminal_credentials(RouteRequest& request);

}  // namespace velmora::app
