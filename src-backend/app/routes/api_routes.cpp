/*
 * Assembles the API router from two lists of plain routes with the action routes merged between
 * them, and answers health requests. Health has two paths: a table of ready-made replies for the
 * listener, and an ordinary route for requests the table passes on, such as those asking for the
 * data folder. Both take the plain body from health_response, so a change there reaches both.
 */
#include "app/routes/api_routes.hpp"

#include <boost/json/object.hpp>

#include <array>
#include <string>

#include "app/routes/activation_route.hpp"
#include "app/routes/aeat_identity_route.hpp"
#include "app/routes/bootstrap_config_route.hpp"
#include "app/routes/bootstrap_routes.hpp"
#include "app/routes/client_log_route.hpp"
#include "app/http/cors.hpp"
#include "app/http/http_server.hpp"
#include "app/http/http_wire.hpp"
#include "app/routes/export_members.hpp"
#include "app/routes/fiscal_certificate_route.hpp"
#include "app/routes/garment_photo_routes.hpp"
#include "app/routes/import_routes.hpp"
#include "app/routes/init_routes.hpp"
#include "app/pipeline/operation_router.hpp"
#include "app/routes/orders_routes.hpp"
#include "app/channels/terminal_websocket.hpp"
#include "app/state/app_state_reads.hpp"

namespace velmora::app {

namespace {

HttpResponse health_response() { return json_body_response(ok_envelope(boost::json::object{{"status", "ok"}})); }

// A request made straight to the loopback listener: its Host names a
// loopback address. One carried in by the tunnel or a rebound name does not.
bool host_is_loopback(std::string_view host) {
  // Without its port ("[::1]" without a closing bracket is nothing).
  host = host.starts_with('[') ? host.substr(0, host.find(']') + 1) : host.substr(0, host.find(':'));
  // The name is compared whole once the port is cut: "localhost:8080" becomes "localhost" and
  // "[::1]:8080" becomes "[::1]".
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

net::awaitable<Reply> handle_health(RouteRequest& request) {
  // The folder is named only when the state is there, the parameter is given and the Host is
  // loopback. Otherwise the caller gets the plain health answer, not an error.
  if (request.state && query_param(request.query, kHealthDataFolderParameter) &&
      host_is_loopback(request.http[http::field::host])) {
    co_return Reply(json_body_response(ok_envelope(boost::json::object{
        {"data_folder", user_data_path(*request.state).string()}, {"status", "ok"}})));
  }
  co_return Reply(health_response());
}

// The result points into a static table, so it stays valid after the call and must not be freed.
// Null means the request has to go on to the router.
const std::string* answer_health_on_api_listener(const HttpRequest& request, bool keep_alive) {
  bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head) return nullptr;
  std::string_view target = request.target();
  const auto mark = target.find('?');
  // With no "?" the mark is npos and the whole target is compared. The match is exact, so
  // "/health/" is not answered here.
  if (target.substr(0, mark) != "/health") return nullptr;
  // The one asking which folder is served goes to the route.
  if (mark != std::string_view::npos && query_param(target.substr(mark + 1), kHealthDataFolderParameter)) return nullptr;
  // Every answer there is: by allowed origin (the last row for any other or
  // none), keep-alive and HEAD.
  constexpr std::size_t kOrigins = kCorsAllowedOrigins.size();
  using Row = std::array<std::array<std::string, 2>, 2>;
  // Filled on the first matching call and only read afterwards; the language makes that first
  // initialisation thread-safe, so later lookups need no lock.
  static const std::array<Row, kOrigins + 1> answers = [] {
    std::array<Row, kOrigins + 1> table;
    for (std::size_t at = 0; at <= kOrigins; ++at) {
      HttpResponse response = health_response();
      // The extra row past the last allowed origin is built with an empty origin.
      add_cors_answer_headers(response, at < kOrigins ? kCorsAllowedOrigins[at] : std::string_view{});
      for (int alive = 0; alive < 2; ++alive) {
        for (int head_only = 0; head_only < 2; ++head_only) {
          // Index 1 stands for keep-alive and for HEAD. The lookup at the end uses the same order,
          // so the two must change together.
          table[at][alive][head_only] = serialized_reply(response, alive != 0, head_only != 0);
        }
      }
    }
    return table;
  }();
  std::string_view origin = request[http::field::origin];
  std::size_t at = 0;
  while (at < kOrigins && kCorsAllowedOrigins[at] != origin) ++at;
  // An origin not in the list leaves the index at kOrigins, the extra row: a keep-alive GET from
  // there reads [kOrigins][1][0].
  return &answers[at][keep_alive ? 1 : 0][head ? 1 : 0];
}

std::vector<Route> api_routes_before_actions() {
  std::vector<Route> routes;
  routes.push_back({http::verb::get, "/health", handle_health});
  // The returned vector lives until the loop ends, so its routes can be moved out instead of
  // copied.
  for (auto& route : terminal_websocket_routes()) routes.push_back(std::move(route));
  routes.push_back({http::verb::get, "/api/bootstrap/state", handle_bootstrap_state});
  routes.push_back(bootstrap_config_route());
  routes.push_back({http::verb::get, "/api/bootstrap/public-origin", handle_bootstrap_public_origin});
  routes.push_back({http::verb::post, "/api/bootstrap/start", handle_bootstrap_start});
  routes.push_back(init_route());
  routes.push_back(terminal_activation_route());
  return routes;
}

std::vector<Route> api_routes_after_actions() {
  // The client log routes start the list, and the other groups are appended to that same vector.
  auto routes = client_log_routes();
  for (auto& route : export_routes()) routes.push_back(std::move(route));
  for (auto& route : garment_photo_routes()) routes.push_back(std::move(route));
  for (auto& route : import_routes()) routes.push_back(std::move(route));
  for (auto& route : orders_routes()) routes.push_back(std::move(route));
  for (auto& route : fiscal_certificate_routes()) routes.push_back(std::move(route));
  for (auto& route : aeat_identity_routes()) routes.push_back(std::move(route));
  return routes;
}

Router build_api_router() {
  Router router;
  add_routes(router, api_routes_before_actions());
  // A new plain route belongs in the list for the side of the action routes it must be registered
  // on.
  merge_router(router, build_operation_router());
  add_routes(router, api_routes_after_actions());
  return router;
}

}  // namespace velmora::app
