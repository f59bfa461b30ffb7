#include "app/api_routes.hpp"

#include <boost/json/object.hpp>

#include "app/bootstrap_routes.hpp"
#include "app/client_log_route.hpp"
#include "app/export_routes.hpp"
#include "app/garment_photo_routes.hpp"
#include "app/init_routes.hpp"
#include "app/orders_routes.hpp"
#include "app/terminal_websocket.hpp"

namespace velmora::app {

net::awaitable<Reply> handle_health(RouteRequest&) {
  co_return Reply(json_body_response(ok_envelope(boost::json::object{{"status", "ok"}})));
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
