/*
 * Serves terminal activation as a plain route: the prepare step normalises the JSON body, then
 * activate does the work on the call's connection and sets whom the change is published to.
 */
#include "app/routes/activation_route.hpp"

#include "app/pipeline/plain_route.hpp"
#include "settings/terminal_activation.hpp"

namespace velmora::app {
namespace {

net::awaitable<Result<settings::TerminalActivateBody>> prepare_activation(RouteRequest&,
                                                                          settings::TerminalActivateBody body) {
  co_return settings::normalize_activation_body(std::move(body));
}

Result<settings::TerminalActivationData> activate(RouteCall& call, settings::TerminalActivateBody& body) {
  auto data = settings::activate_terminal(call.conn, body, call.app.app_version);
  // Leaves before the origin is set, since the origin is built from the activated terminal's own
  // data.
  if (!data) return data;
  // The tenant's other terminals learn of the change; the activated one from its reply.
  call.origin = db::PublishOrigin{db::PublishScope::StoreExceptOrigin,
                                  TerminalContext{data->tax_id, data->store_type, data->location_name, data->terminal_id}};
  return data;
}

const PlainRoute<settings::TerminalActivateBody, settings::TerminalActivateBody, settings::TerminalActivationData>
    kActivateRoute{{RouteBody::Json, RouteGate::Write, RouteCredentials::Own}, prepare_activation, activate, {}};

}  // namespace

Route terminal_activation_route() {
  // The handler captures nothing and refers to the route constant at namespace scope, which
  // outlives the requests it serves.
  return {http::verb::post, "/api/terminals/activate",
          [](RouteRequest& request) { return run_plain_route(request, kActivateRoute); }};
}

}  // namespace velmora::app
