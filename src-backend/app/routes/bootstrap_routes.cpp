/*
 * Serves the start-up state, moves it forward on request, and tells the public origin. A start
 * request looks at the data folder and changes the shared state under its mutex, and only then,
 * with the mutex released, launches the runner. Replies are built from a snapshot, not from the
 * shared state. Both state handlers ask arrived_through_tunnel whether the runtime configuration
 * may be included.
 */
#include "app/routes/bootstrap_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <array>
#include <shared_mutex>

#include "app/state/app_state.hpp"
#include "app/http/page_records.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "database/file_refusal.hpp"
#include "base/reply.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::startup";

}  // namespace

// One matching header is enough, and its presence alone counts, even with an empty value. Field
// lookup ignores case, so the mixed spellings in the list don't matter.
bool arrived_through_tunnel(const HttpRequest& request) {
  static constexpr std::array<std::string_view, 8> kForwardingHeaders = {
      "CF-Connecting-IP", "Cf-Ray", "CF-Visitor", "X-Forwarded-For",
      "X-Forwarded-Host", "X-Forwarded-Proto", "X-Real-IP", "Forwarded"};
  for (auto name : kForwardingHeaders) {
    if (request.find(boost::beast::string_view(name.data(), name.size())) != request.end()) return true;
  }
  return false;
}

HttpResponse startup_state_envelope_response(const HostStartupState& snapshot, bool with_runtime_config) {
  // A shop in service that met a damaged page: its phase stays, its message
  // names the damage and the way out.
  if (snapshot.phase == HostStartupPhase::login && !snapshot.message && db::damaged_page_log().met_any()) {
    // The snapshot is const and the stored state must keep its phase and message, so the text goes
    // on a copy made for this reply. A snapshot that already has a message skips this branch and
    // keeps it.
    HostStartupState shown = snapshot;
    shown.message = std::string(db::DAMAGED_PAGE_TEXT);
    return json_body_response(ok_envelope(startup_state_to_json(shown, with_runtime_config)));
  }
  return json_body_response(ok_envelope(startup_state_to_json(snapshot, with_runtime_config)));
}

net::awaitable<Reply> handle_bootstrap_state(RouteRequest& request) {
  HostStartupState snapshot = read_startup_state(request.state->startup_state);
  co_return Reply(startup_state_envelope_response(snapshot, !arrived_through_tunnel(request.http)));
}

// A caller that gets true must start the runner: the phase is already checking by then, and
// further calls leave that phase alone and return false.
std::pair<HostStartupState, bool> begin_database_start(AppState& state) {
  bool start_runner = false;
  std::optional<HostStartupState> partial;
  auto holds = db::FolderHolds::no_shop;
  HostStartupState snapshot;
  {
    // Held from the phase test to the snapshot. Of two start requests arriving together, the first
    // sets checking and gets true; the second then sees checking and gets false, so only one
    // runner starts.
    std::lock_guard lock(state.startup_state.mutex);
    auto& current = state.startup_state.state;
    if (current.phase != HostStartupPhase::checking && current.phase != HostStartupPhase::login) {
      holds = folder_holds(state);
      partial = partial_folder_state(holds, state.user_data_path);
      // A failed set-up's reason stays while the folder reads as new.
      auto set_up_failure = current.phase == HostStartupPhase::needs_init ? current.message : std::nullopt;
      // Clears what an earlier attempt left behind. The set-up message has to be copied out before
      // this line, or it would be lost.
      current = HostStartupState{};
      if (holds == db::FolderHolds::shop) {
        current.phase = HostStartupPhase::checking;
        start_runner = true;
      } else if (partial) {
        // Part of a shop: never offered as a new one, and no request makes
        // or writes a file in its place.
        current = *partial;
        state.database.file->refuse(startup_refusal(current));
      } else {
        current.phase = HostStartupPhase::needs_init;
        current.message = std::move(set_up_failure);
        // Undoes a refusal set when the folder held part of a shop, so that a set-up can make the
        // file.
        state.database.file->lift();
      }
    }
    snapshot = clone_startup_state_snapshot(current);
  }
  if (partial) {
    // Logged after the mutex is released, so writing the line holds up no other reader of the
    // state.
    logging::error(kTarget, partial_folder_log_text(holds), {{"data_folder", state.user_data_path.string()}});
  }
  return {std::move(snapshot), start_runner};
}

HostStartupState request_database_start(const std::shared_ptr<AppState>& state, const net::any_io_executor& executor) {
  auto [snapshot, start_runner] = begin_database_start(*state);
  // The runner is only queued here, and the reply does not wait for it. The snapshot already says
  // checking; later phases are seen by reading the state again.
  if (start_runner) net::co_spawn(executor, run_database_startup(state), LogEscapes{"database start-up"});
  return snapshot;
}

net::awaitable<Reply> handle_bootstrap_start(RouteRequest& request) {
  // The body (already read by the server) is not examined.
  auto executor = co_await net::this_coro::executor;
  HostStartupState snapshot = request_database_start(request.state, executor);
  co_return Reply(startup_state_envelope_response(snapshot, !arrived_through_tunnel(request.http)));
}

net::awaitable<Reply> handle_bootstrap_public_origin(RouteRequest& request) {
  PublicOriginData data;
  {
    // The lock covers just the copy; encoding works on the local data.
    std::shared_lock lock(request.state->public_origin_lock);
    data.public_origin = request.state->public_origin;
  }
  co_return Reply(ok_envelope_response(json::encode(data)));
}

}  // namespace velmora::app
