#include "app/routes/client_log_route.hpp"

#include "app/pipeline/plain_route.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

// The report as received and the pages' version, kept for the log line.
struct ClientLogInput {
  ClientLogBody body;
  std::string client_version;
};

net::awaitable<Result<ClientLogInput>> prepare_client_log(RouteRequest& request, ClientLogBody body) {
  co_return ClientLogInput{std::move(body), request_header_bytes(request.http, "X-Velmora-Client-Version")};
}

// The terminal credentials are the frame's; nothing else reads the database.
Result<std::string> calling_terminal(RouteCall& call, ClientLogInput&) {
  return caller_context(*call.caller).terminal_id;
}

net::awaitable<Result<Reply>> reply_logged(RouteRequest&, ClientLogInput& in, RouteDone<std::string> done) {
  write_client_log_event(done.value, in.client_version, in.body);
  co_return Reply(ok_envelope_response(boost::json::object()));
}

const PlainRoute<ClientLogBody, ClientLogInput, std::string> kClientLogRoute{
    {RouteBody::Json, RouteGate::Read, RouteCredentials::Terminal}, prepare_client_log, calling_terminal,
    reply_logged};

}  // namespace

void write_client_log_event(std::string_view terminal_id, std::string_view client_version, const ClientLogBody& body) {
  // A terminal's key lets a page send as many as it likes: at a bounded rate.
  logging::emit_limited("client_log", logging::Level::Info, "velmora_pos_backend::runtime::client_log_protocol",
                        "client log",
                        {{"terminal_id", std::string(terminal_id)},
                         {"client_version", std::string(client_version)},
                         {"event", body.event},
                         {"path", body.path},
                         {"detail", body.detail.value_or(std::string())}});
}

std::vector<Route> client_log_routes() {
  Route route{http::verb::post, "/api/client-log",
              [](RouteRequest& request) { return run_plain_route(request, kClientLogRoute); }};
  route.credentials_from_head = frame_credentials_from_head(kClientLogRoute.frame);
  return {std::move(route)};
}

}  // namespace velmora::app
