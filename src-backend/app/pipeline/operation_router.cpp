#include "app/pipeline/operation_router.hpp"

#include <optional>

#include "app/pipeline/action_table.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "app/pipeline/login_entry.hpp"
#include "app/pipeline/operation_pipeline.hpp"

namespace velmora::app {
namespace {

// The client version is checked before the body is read, so a wrong version
// answers 426 whatever the body's size.
std::optional<AppError> version_before_body(const RouteRequest& request) {
  if (!request.state) return std::nullopt;
  auto version = check_client_version(*request.state, request.http.base());
  if (version) return std::nullopt;
  return std::move(version).error();
}

}  // namespace

Router build_operation_router() {
  Router router;
  for (const OperationSpec& spec : action_specs()) {
    const OperationSpec* row = &spec;
    // Sign-in checks its password outside the gates: an entry of its own.
    if (spec.id == "auth/login") {
      add_route(router, http::verb::post, action_route(spec), run_login_request);
    } else {
      add_route(router, http::verb::post, action_route(spec),
                [row](RouteRequest& request) { return run_operation_request(request, *row); });
    }
    router.routes.back().before_body = version_before_body;
    router.routes.back().credentials_from_head =
        spec.access == OperationAccess::Session ? worker_session_from_head : terminal_from_head;
  }
  return router;
}

}  // namespace velmora::app
