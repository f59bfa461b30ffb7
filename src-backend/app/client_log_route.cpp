/*
 * Takes one log event from a client terminal over HTTP and writes it to the server log. The
 * handler reads and decodes the body, then checks the terminal's credentials in a database read,
 * and only then logs. Each failure returns its error reply at once, so nothing is logged for a bad
 * body or a refused terminal.
 */
#include "app/client_log_route.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/entry_checks.hpp"
#include "app/operation_pipeline.hpp"
#include "database/db_tasks.hpp"
#include "base/log.hpp"
#include "base/reply.hpp"

namespace velmora::app {

// An event without a detail is logged with an empty string, so the log line has the same five
// fields either way.
void write_client_log_event(std::string_view terminal_id, std::string_view client_version, const ClientLogBody& body) {
  logging::info("velmora_pos_backend::runtime::client_log_protocol", "client log",
                {{"terminal_id", std::string(terminal_id)},
                 {"client_version", std::string(client_version)},
                 {"event", body.event},
                 {"path", body.path},
                 {"detail", body.detail.value_or(std::string())}});
}

net::awaitable<Reply> handle_client_log(RouteRequest& request) {
  std::shared_ptr<AppState> state = request.state;
  if (!state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  auto raw = read_request_body(std::move(request.http.body()));
  if (!raw) co_return Reply(app_error_into_response(std::move(raw).error()));
  auto body = json::decode_request_body<ClientLogBody>(*raw);
  if (!body) co_return Reply(app_error_into_response(std::move(body).error()));
  // Copied out as sent by the client; it is only logged and plays no part in the credential check.
  std::string client_version = request_header_bytes(request.http, "X-Velmora-Client-Version");

  // The check runs as a database task, so it shares ownership of a copy of the headers instead of
  // pointing into the request.
  auto headers = std::make_shared<boost::beast::http::fields>(request.http.base());
  auto check = [headers](db::Connection& conn) { return check_terminal_credentials(conn, *headers); };
  auto terminal = co_await db::run_special_read_entry<AuthenticatedTerminal>(state->database, true, std::move(check));
  if (!terminal) co_return Reply(app_error_into_response(std::move(terminal).error()));

  // The terminal id is the one the credential check returned, not one claimed in the body.
  write_client_log_event(terminal->context.terminal_id, client_version, *body);
  co_return Reply(ok_envelope_response(boost::json::object()));
}

std::vector<Route> client_log_routes() { return {{http::verb::post, "/api/client-log", handle_client_log}}; }

}  // namespace velmora::app
