#include "app/pipeline/head_credentials.hpp"

#include <boost/beast/http/fields.hpp>

#include <memory>

#include "app/pipeline/entry_checks.hpp"
#include "app/state/app_state.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"

namespace velmora::app {
namespace {

enum class HeadNeed { Terminal, WorkerSession };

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
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto task = [state, headers, need](db::Connection& conn) -> Result<bool> {
    if (need == HeadNeed::Terminal) {
      VELMORA_TRY(check_terminal_credentials(conn, *headers));
      return true;
    }
    return db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) -> Result<bool> {
      VELMORA_TRY(authenticate_worker_session(*state, c, *headers));
      return true;
    });
  };
  auto checked = co_await db::run_special_read_entry<bool>(state->database, true, std::move(task));
  if (!checked) co_return std::move(checked).error();
  // The row matched the id exactly as sent.
  if (request.credentials_shown) request.credentials_shown(terminal->terminal_id);
  co_return std::nullopt;
}

}  // namespace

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
