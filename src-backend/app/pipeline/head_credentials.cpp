#include "app/pipeline/head_credentials.hpp"

#include <boost/beast/http/fields.hpp>

#include <memory>
#include <utility>
#include <variant>

#include "app/state/app_state.hpp"
#include "base/reply.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"

namespace velmora::app {
namespace {

enum class HeadNeed { Terminal, WorkerSession };

// The reply instead of a build whose wait for room ended without it: none
// for a closed connection, its own refusal for one past its terminal's
// builds waiting, a read timeout for one refused.
std::optional<Reply> room_refusal(BuildRoom room) {
  if (room == BuildRoom::Go) return std::nullopt;
  if (room == BuildRoom::Gone) return Reply{};
  if (room == BuildRoom::Crowded) {
    return Reply(app_error_into_response(
        new_app_error(errc::TOO_MANY_DOWNLOADS_AT_ONCE, "too many large downloads of this terminal at once")));
  }
  return Reply(app_error_into_response(new_app_error(
      errc::DATABASE_READ_TIMEOUT, "the reply memory budget had no room for this reply's build within its wait")));
}

net::awaitable<std::optional<AppError>> check_from_head(RouteRequest& request, HeadNeed need) {
  std::shared_ptr<AppState> state = request.state;
  // Without the state the route answers for itself.
  if (!state) co_return std::nullopt;
  const boost::beast::http::fields& sent = request.http.base();
  if (need == HeadNeed::WorkerSession) {
    if (auto version = check_client_version(*state, sent); !version) co_return std::move(version).error();
  }
  // Missing headers need no database.
  auto terminal = terminal_credential_headers(sent);
  if (!terminal) co_return std::move(terminal).error();
  auto headers = std::make_shared<boost::beast::http::fields>(sent);
  const auto checked_at = std::chrono::steady_clock::now();
  // Taken before the read: a revocation that commits after it moves it.
  const db::RevocationMark mark = db::revocation_mark();
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto task = [state, headers, need](db::Connection& conn) -> Result<Caller> {
    if (need == HeadNeed::Terminal) {
      VELMORA_ASSIGN_OR_RETURN(auto found, check_terminal_credentials(conn, *headers));
      return Caller{std::move(found)};
    }
    return db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) -> Result<Caller> {
      VELMORA_ASSIGN_OR_RETURN(auto found, authenticate_worker_session(*state, c, *headers));
      return Caller{std::move(found)};
    });
  };
  auto checked = co_await db::run_special_read_entry<Caller>(state->database, true, std::move(task));
  if (!checked) co_return std::move(checked).error();
  // The row matched the id exactly as sent.
  if (request.credentials_shown) request.credentials_shown(terminal->terminal_id);
  request.head_caller =
      std::make_shared<const HeadCaller>(HeadCaller{std::move(*checked), std::move(*terminal), checked_at, mark});
  co_return std::nullopt;
}

}  // namespace

const Caller* caller_from_head(const HeadCaller* head, const boost::beast::http::fields& headers,
                               std::chrono::steady_clock::time_point now, db::RevocationMark mark) {
  if (!head || now - head->checked_at > kHeadCallerLife) return nullptr;
  if (!db::caller_still_holds(head->mark, mark)) return nullptr;
  auto sent = terminal_credential_headers(headers);
  if (!sent || sent->terminal_id != head->sent.terminal_id || sent->api_key != head->sent.api_key) return nullptr;
  if (const auto* session = std::get_if<SignedInSession>(&head->caller)) {
    if (request_header_text(headers, "X-Session-Token") != session->session_token) return nullptr;
  }
  return &head->caller;
}

Result<AuthenticatedTerminal> request_terminal(db::Connection& conn, const boost::beast::http::fields& headers,
                                               const HeadCaller* head) {
  const Caller* found = caller_from_head(head, headers, std::chrono::steady_clock::now(), db::revocation_mark());
  if (const auto* terminal = found ? std::get_if<AuthenticatedTerminal>(found) : nullptr) return *terminal;
  return check_terminal_credentials(conn, headers);
}

Result<SignedInSession> request_worker_session(const AppState& state, db::Connection& conn,
                                               const boost::beast::http::fields& headers, const HeadCaller* head) {
  const Caller* found = caller_from_head(head, headers, std::chrono::steady_clock::now(), db::revocation_mark());
  if (const auto* session = found ? std::get_if<SignedInSession>(found) : nullptr) return *session;
  return authenticate_worker_session(state, conn, headers);
}

net::awaitable<std::optional<Reply>> wait_for_build_room(RouteRequest& request, std::string_view kind,
                                                         net::awaitable<std::optional<AppError>> (*check)(RouteRequest&)) {
  if (!request.reply_kind_size || !request.reserve_reply_build) co_return std::nullopt;
  auto size = request.reply_kind_size(kind);
  if (size == ReplyKindSize::Small) co_return std::nullopt;
  // Counted, or waited for, only for credentials that held: a refused caller
  // neither counts nor keeps a kind's first build from others.
  if (!request.head_caller) {
    if (auto refused = co_await check(request)) co_return Reply(app_error_into_response(std::move(*refused)));
  }
  if (size == ReplyKindSize::Unknown) {
    // A kind not known yet builds one at a time until its first reply is known.
    if (auto instead = room_refusal(co_await request.reserve_reply_build(kind))) co_return instead;
    if (request.reply_kind_size(kind) != ReplyKindSize::Large) co_return std::nullopt;
  }
  co_return room_refusal(co_await request.reserve_reply_build(kind));
}

bool cut_for_caller(const std::shared_ptr<const std::atomic<bool>>& cut) { return cut && cut->load(); }

net::awaitable<void> note_terminal_credentials(RouteRequest& request) {
  // What they lack or fail on is the route's business, if anything.
  co_await check_from_head(request, HeadNeed::Terminal);
}

net::awaitable<std::optional<AppError>> terminal_from_head(RouteRequest& request) {
  return check_from_head(request, HeadNeed::Terminal);
}

net::awaitable<std::optional<AppError>> worker_session_from_head(RouteRequest& request) {
  return check_from_head(request, HeadNeed::WorkerSession);
}

}  // namespace velmora::app
