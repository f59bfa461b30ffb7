#include "app/routes/init_routes.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include <filesystem>
#include <memory>

#include "app/routes/bootstrap_routes.hpp"
#include "app/pipeline/plain_route.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"
#include "base/free_space.hpp"
#include "settings/shop_init.hpp"

namespace velmora::app {
namespace {

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The initialisation input and the turn that keeps one initialisation at a
// time: folder, key source and entry must agree.
struct InitTurn {
  settings::InitInput input;
  SemaphorePermit turn;
};

// A folder this call reads as new: what an earlier reading left (a failed
// state, the file refused) gives way to `needs_init`, unless a start-up
// runs or the shop is in service.
void take_as_new_folder(AppState& state) {
  std::lock_guard lock(state.startup_state.mutex);
  auto& current = state.startup_state.state;
  if (current.phase == HostStartupPhase::checking || current.phase == HostStartupPhase::login) return;
  current = HostStartupState{};
  current.phase = HostStartupPhase::needs_init;
  state.database.file->lift();
}

// Body checks, the turn and the folder read at this call; an initialised
// shop or another tax id answers before bcrypt runs (the entry checks
// again), then the hash, off the request's thread and outside the gates;
// only then is the key source written, so a refusal writes nothing.
net::awaitable<Result<InitTurn>> prepare_init(RouteRequest& request, settings::InitBody decoded) {
  auto state = request.state;
  // The passwords are wiped whichever way the request ends.
  std::shared_ptr<settings::InitBody> body(new settings::InitBody(std::move(decoded)), [](settings::InitBody* b) {
    wipe(b->admin_password);
    wipe(b->admin_password_confirm);
    delete b;
  });
  auto checked = settings::check_init_body(*body);
  if (!checked) co_return std::move(checked).error();
  InitTurn out{std::move(*checked), {}};
  out.input.app_version = state->app_version;

  bool turn = co_await state->turn_lock->async_acquire(1, net::use_awaitable);
  if (!turn) co_return db_unavailable("initialisation lock is closed");
  out.turn = SemaphorePermit(state->turn_lock, 1);
  auto folder = [state, tax_id = out.input.tax_id]() -> Result<db::FolderHolds> {
    // Part of a shop is not made anew.
    auto holds = folder_holds(*state);
    if (auto partial = partial_folder_state(holds, state->user_data_path)) {
      return new_app_error(errc::ALREADY_INITIALIZED, partial->message.value_or(std::string()));
    }
    VELMORA_TRY(settings::check_user_data_folder(state->user_data_path, tax_id));
    if (holds == db::FolderHolds::no_shop) take_as_new_folder(*state);
    return holds;
  };
  auto holds = co_await db::run_blocking<db::FolderHolds>(*state->database.blocking, std::move(folder));
  if (!holds) co_return std::move(holds).error();

  // A new folder's file was read as holding no schema object.
  if (*holds == db::FolderHolds::shop) {
    // Named before the co_await: g++ 12 destroys an inline lambda there twice.
    auto check = [](db::Connection& conn) -> Result<bool> {
      VELMORA_TRY(settings::refuse_when_initialised(conn));
      return true;
    };
    auto fresh = co_await db::run_special_read_entry<bool>(state->database, true, std::move(check));
    if (!fresh) co_return std::move(fresh).error();
  }
  auto hash = [body]() { return settings::hash_init_password(*body); };
  std::string failure_prefix = "shop initialisation task failed: ";
  auto hashed = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(hash),
                                                       std::move(failure_prefix));
  if (!hashed) co_return std::move(hashed).error();
  out.input.password_hash = std::move(*hashed);

  auto key_source = [state, tax_id = out.input.tax_id, holds = *holds]() -> Result<std::string> {
    auto terminal_id = settings::prepare_user_data_folder(state->user_data_path, tax_id);
    // A retry after a failure that left the key source reuses it.
    if (terminal_id && holds == db::FolderHolds::no_shop) state->init_wrote_key_source.store(true);
    return terminal_id;
  };
  auto terminal_id = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(key_source));
  if (!terminal_id) co_return std::move(terminal_id).error();
  out.input.terminal_id = std::move(*terminal_id);
  co_return out;
}

Result<settings::TerminalActivationData> initialise(RouteCall& call, InitTurn& init) {
  call.origin = db::PublishOrigin{db::PublishScope::All, {}};
  return settings::initialise_shop(call.conn, init.input);
}

net::awaitable<Result<Reply>> reply_initialised(RouteRequest& request, InitTurn& init,
                                                RouteDone<settings::TerminalActivationData> done) {
  request.state->init_wrote_key_source.store(false);
  init.turn.release();
  auto executor = co_await net::this_coro::executor;
  request_database_start(request.state, executor);
  co_return Reply(write_envelope_response(json::encode(done.value), std::move(done.invalidated_operations)));
}

// A set-up failed: a full disk named so (the failure kept for the log), and
// the reason kept in the start-up state while the folder reads as new.
AppError set_up_failed(RouteRequest& request, AppError error) {
  const bool may_name_disk = error.code == errc::DB_RUNTIME_UNAVAILABLE || error.code == errc::INVALID_INPUT;
  if (may_name_disk && failed_for_full_disk(app_error_display(error), request.state->user_data_path)) {
    std::string failure = app_error_display(error);
    error = AppError{errc::INVALID_INPUT, std::string(SET_UP_FULL_DISK_MESSAGE), std::move(failure)};
  }
  if (error.code != errc::ALREADY_INITIALIZED) {
    std::lock_guard lock(request.state->startup_state.mutex);
    auto& current = request.state->startup_state.state;
    if (current.phase == HostStartupPhase::needs_init) current.message = std::string(SET_UP_FAILED_PREFIX) + error.message;
  }
  return error;
}

const PlainRoute<settings::InitBody, InitTurn, settings::TerminalActivationData> kInitRoute{
    {RouteBody::Json, RouteGate::Write, RouteCredentials::Own}, prepare_init, initialise, reply_initialised,
    set_up_failed};

}  // namespace

Route init_route() {
  return {http::verb::post, "/api/init", [](RouteRequest& request) { return run_plain_route(request, kInitRoute); }};
}

}  // namespace velmora::app
