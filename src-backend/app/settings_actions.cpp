/*
 * Connects the location, terminal and print-target actions to the settings functions and serves
 * terminal activation as a plain route. Registered actions run inside the pipeline with a ready
 * database context; those that change data first pass the administration page check. Activation
 * has no signed-in worker to check, so it reads its own body, opens its own write transaction and
 * builds its own reply.
 */
#include "app/settings_actions.hpp"

#include <vector>

#include "app/action_handlers.hpp"
#include "shop/worker_role.hpp"
#include "preferences/capabilities.hpp"
#include "settings/locations.hpp"
#include "settings/print_targets.hpp"
#include "settings/role_access.hpp"
#include "settings/terminals.hpp"
#include "settings/terminal_activation.hpp"
#include "app/app_state.hpp"
#include "app/operation_pipeline.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "base/reply.hpp"

namespace velmora::app {
namespace {

using namespace velmora::settings;

// The signed-in worker's role must be allowed on the page.
Result<void> require_role(HandlerContext& ctx, std::string_view page) {
  // Fails here when the caller has no signed-in session, so the page check below always has a role
  // to work with.
  VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
  return require_page_role(ctx.crud, session->role, page);
}

}  // namespace

// Must run before these action names can be dispatched. The list actions carry no role check of
// their own, while create, update, unbind and delete call require_role first, and VELMORA_TRY
// returns its refusal before the database is changed. A new action that writes needs the same
// first line.
void register_settings_actions() {
  register_action_handler<LocationsListInput, std::vector<LocationOutput>>(
      "locations/list", [](HandlerContext& ctx, LocationsListInput in) {
        // An omitted active_only counts as false, so the list is not narrowed to active locations
        // unless the request asks for it.
        return handler_output(list_store_locations(ctx.crud, in.active_only.value.value_or(false)));
      });
  register_action_handler<LocationsCreateInput, LocationOutput>(
      "locations/create", [](HandlerContext& ctx, LocationsCreateInput in) -> Result<HandlerOutput<LocationOutput>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(create_store_location(ctx.crud, in));
      });
  register_action_handler<LocationsUpdateInput, LocationOutput>(
      "locations/update", [](HandlerContext& ctx, LocationsUpdateInput in) -> Result<HandlerOutput<LocationOutput>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(update_store_location(ctx.crud, in));
      });
  register_action_handler<TerminalsListInput, std::vector<TerminalRecord>>(
      "terminals/list", [](HandlerContext& ctx, TerminalsListInput in) { return handler_output(list_terminals(ctx.crud, in)); });
  register_action_handler<TerminalsCreateInput, TerminalRecord>(
      "terminals/create", [](HandlerContext& ctx, TerminalsCreateInput in) -> Result<HandlerOutput<TerminalRecord>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(create_terminal(ctx.crud, in));
      });
  register_action_handler<TerminalsUpdateInput, TerminalRecord>(
      "terminals/update", [](HandlerContext& ctx, TerminalsUpdateInput in) -> Result<HandlerOutput<TerminalRecord>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(update_terminal(ctx.crud, in));
      });
  register_action_handler<TerminalsUnbindInput, TerminalRecord>(
      "terminals/unbind", [](HandlerContext& ctx, TerminalsUnbindInput in) -> Result<HandlerOutput<TerminalRecord>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(unbind_terminal(ctx.crud, in));
      });
  register_action_handler<TerminalsDeleteInput, TerminalsDeleteOutput>(
      "terminals/delete",
      [](HandlerContext& ctx, TerminalsDeleteInput in) -> Result<HandlerOutput<TerminalsDeleteOutput>> {
        VELMORA_TRY(require_role(ctx, kAdministrationPage));
        return handler_output(delete_terminal(ctx.crud, in));
      });
  register_action_handler<preferences::SettingsEmptyInput, std::vector<SettingsPrintTarget>>(
      "settings/print_targets", [](HandlerContext& ctx, preferences::SettingsEmptyInput) {
        // The location comes from the caller's context, so a terminal gets the targets of its own
        // store without naming it.
        return handler_output(list_print_targets(ctx.crud, caller_context(ctx.caller).location_name));
      });
}

}  // namespace velmora::app

namespace velmora::app {

// Works in stages: read the body, decode it, normalise it, then activate inside a database write.
// Each stage turns its own error into a reply and ends the coroutine, so a malformed request never
// reaches the write queue.
net::awaitable<Reply> handle_terminal_activate(RouteRequest& request) {
  if (!request.state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  auto raw = read_request_body(std::move(request.http.body()));
  if (!raw) co_return Reply(app_error_into_response(std::move(raw).error()));
  auto decoded = json::decode_request_body<settings::TerminalActivateBody>(*raw);
  if (!decoded) co_return Reply(app_error_into_response(std::move(decoded).error()));
  auto body = settings::normalize_activation_body(std::move(*decoded));
  if (!body) co_return Reply(app_error_into_response(std::move(body).error()));
  // A copy of its own for the lambda below, which runs later as a database task and needs the
  // state for the version.
  auto state = request.state;
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto activate = [state, input = std::move(*body)](db::Connection& conn) -> Result<db::WriteOutput<settings::TerminalActivationData>> {
        // The transaction ends inside this call, so a refusal from the activation is returned
        // below before any publish origin is built.
        auto data = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite,
                                              [&](db::Connection& c) -> Result<settings::TerminalActivationData> {
          // Comes first in the transaction: if the derived outputs cannot be initialised, the
          // activation stops before it has touched a terminal.
          VELMORA_TRY(derived_outputs_once_init());
          return settings::activate_terminal(c.raw(), input, state->app_version);
        });
        if (!data) return std::move(data).error();
        // The tenant's other terminals learn of the change; the activated one from its reply.
        db::PublishOrigin origin{db::PublishScope::StoreExceptOrigin,
                                 TerminalContext{data->tax_id, data->store_type, data->location_name, data->terminal_id}};
        return db::WriteOutput<settings::TerminalActivationData>{std::move(*data), std::move(origin), false};
      };
  auto done = co_await db::run_database_write<settings::TerminalActivationData>(state->database, std::move(activate));
  if (!done) co_return Reply(app_error_into_response(std::move(done).error()));
  // The reply carries the invalidated operations itself, since the publish leaves out the terminal
  // that has just been activated.
  co_return Reply(write_envelope_response(json::encode(done->value), std::move(done->invalidated_operations)));
}

// Only activation is a plain route; the other settings operations are reached by action name
// through register_settings_actions.
std::vector<Route> settings_routes() {
  return {{http::verb::post, "/api/terminals/activate", handle_terminal_activate}};
}

}  // namespace velmora::app
