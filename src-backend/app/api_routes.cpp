/*
 * Assembles the API router in a fixed order: health and bootstrap routes, then the operation
 * router merged in, then the route lists of the features. The health answer is built by one
 * function and served two ways, by a routed handler and by a check that fills a response without
 * the router.
 */
#include "app/api_routes.hpp"

#include <boost/json/object.hpp>

#include "app/bootstrap_routes.hpp"
#include "app/client_log_route.hpp"
#include "app/cors.hpp"
#include "app/export_routes.hpp"
#include "app/garment_photo_routes.hpp"
#include "app/init_routes.hpp"
#include "app/orders_routes.hpp"
#include "app/terminal_websocket.hpp"

namespace velmora::app {

namespace {

HttpResponse health_response() { return json_body_response(ok_envelope(boost::json::object{{"status", "ok"}})); }

}  // namespace

net::awaitable<Reply> handle_health(RouteRequest&) { co_return Reply(health_response()); }

// Returns false and leaves response untouched unless this is a GET or HEAD of /health. The query
// is cut off first, so /health?x=1 matches and /health/ does not.
bool answer_health_on_api_listener(const HttpRequest& request, HttpResponse& response) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) return false;
  std::string_view target = request.target();
  if (target.substr(0, target.find('?')) != "/health") return false;
  // Built on the first call and copied afterwards; the CORS headers go onto the copy, so one
  // request's origin does not reach the next answer.
  static const HttpResponse answer = health_response();
  response = answer;
  add_cors_answer_headers(response, request[http::field::origin]);
  return true;
}

std::vector<Route> api_routes_before_actions() {
  return {
      {http::verb::get, "/health", handle_health},
      {http::verb::get, "/api/bootstrap/state", handle_bootstrap_state},
      {http::verb::post, "/api/bootstrap/start", handle_bootstrap_start},
  };
}

std::vector<Route> api_routes_after_actions() {
  auto routes = init_routes();
  for (auto& route : client_log_routes()) routes.push_back(std::move(route));
  for (auto& route : export_routes()) routes.push_back(std::move(route));
  for (auto& route : terminal_websocket_routes()) routes.push_back(std::move(route));
  for (auto& route : garment_photo_routes()) routes.push_back(std::move(route));
  for (auto& route : orders_routes()) routes.push_back(std::move(route));
  return routes;
}

Router build_api_router() {
  Router router;
  add_routes(router, api_routes_before_actions());
  merge_router(router, build_operation_router());
  add_routes(router, api_routes_after_actions());
  return router;
}

}  // namespace velmora::app
