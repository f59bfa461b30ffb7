/*
 * Serves the three routes that work before a terminal has signed in: shop initialisation, terminal
 * activation and the configuration read. A route runs in stages: a prepare coroutine checks and
 * completes the input, a synchronous function works on the database connection, and initialisation
 * adds a reply step of its own. InitTurn carries the input and the semaphore permit through all
 * three stages, so that one initialisation at a time gets from the folder to the database.
 * Failures travel as Result errors and end the request at the stage where they arise.
 */
#include "app/init_routes.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include <filesystem>
#include <memory>

#include "app/bootstrap_routes.hpp"
#include "app/plain_route.hpp"
#include "database/db_connection.hpp"
#include "settings/bootstrap_config.hpp"
#include "settings/shop_init.hpp"
#include "settings/terminal_activation.hpp"

namespace velmora::app {
namespace {

// OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is not
// read again. It has to come before clear(), which sets the size to 0 and would leave nothing to
// overwrite.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The initialisation input and the turn that keeps one initialisation at a
// time: folder, key source and entry must agree.
struct InitTurn {
  settings::InitInput input;
  // Held from prepare_init through the database write until reply_initialised releases it.
  SemaphorePermit turn;
};

// Body checks, the turn, the folder and key source; an initialised shop
// answers before bcrypt runs (the entry checks again), then the hash, off the
// request's thread and outside the gates.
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
  // The permit starts out empty: a body that fails its checks is answered without waiting for the
  // turn.
  InitTurn out{std::move(*checked), {}};
  out.input.app_version = state->app_version;

  // False means that no permit was granted, so nothing has to be given back on this return.
  bool turn = co_await state->turn_lock->async_acquire(1, net::use_awaitable);
  if (!turn) co_return db_unavailable("initialisation lock is closed");
  // Takes charge of the permit at once, before the next step that can leave early.
  out.turn = SemaphorePermit(state->turn_lock, 1);
  // Runs on a blocking thread, so it owns a copy of the tax id and a share of the state instead of
  // referring to this frame.
  auto folder = [state, tax_id = out.input.tax_id]() {
    return settings::prepare_user_data_folder(state->user_data_path, tax_id);
  };
  auto terminal_id = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(folder));
  if (!terminal_id) co_return std::move(terminal_id).error();
  out.input.terminal_id = std::move(*terminal_id);

  std::error_code ec;
  // With an error code given, exists() answers false when the path can't be examined. The early
  // check is then skipped and the one inside the entry decides.
  if (std::filesystem::exists(state->user_data_path / db::DATABASE_FILE_NAME, ec)) {
    // Named before the co_await: g++ 12 destroys an inline lambda there twice.
    auto check = [](db::Connection& conn) -> Result<bool> {
      VELMORA_TRY(settings::refuse_when_initialised(conn));
      return true;
    };
    auto fresh = co_await db::run_special_read_entry<bool>(state->database, true, std::move(check));
    if (!fresh) co_return std::move(fresh).error();
  }
  // Shares ownership of the body, so the passwords outlast the hashing and are wiped when the last
  // holder lets go.
  auto hash = [body]() { return settings::hash_init_password(*body); };
  std::string failure_prefix = "shop initialisation task failed: ";
  auto hashed = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(hash),
                                                       std::move(failure_prefix));
  if (!hashed) co_return std::move(hashed).error();
  out.input.password_hash = std::move(*hashed);
  co_return out;
}

Result<settings::TerminalActivationData> initialise(RouteCall& call, InitTurn& init) {
  // Published to all, with no origin terminal named; activate below narrows its scope to one
  // store.
  call.origin = db::PublishOrigin{db::PublishScope::All, {}};
  return settings::initialise_shop(call.conn, init.input);
}

net::awaitable<Result<Reply>> reply_initialised(RouteRequest& request, InitTurn& init,
                                                RouteDone<settings::TerminalActivationData> done) {
  // Released before the start-up request and the encoding, as the write is done. A second
  // initialisation waiting in prepare_init goes on from here and still has to pass the checks for
  // an initialised shop.
  init.turn.release();
  auto executor = co_await net::this_coro::executor;
  request_database_start(request.state, executor);
  co_return Reply(write_envelope_response(json::encode(done.value), std::move(done.invalidated_operations)));
}

const PlainRoute<settings::InitBody, InitTurn, settings::TerminalActivationData> kInitRoute{
    {RouteBody::Json, RouteGate::Write, RouteCredentials::Own}, prepare_init, initialise, reply_initialised};

struct BootstrapConfigInput {
  std::string api_key;
  std::string reply_version;
};

net::awaitable<Result<BootstrapConfigInput>> prepare_bootstrap_config(RouteRequest& request,
                                                                      settings::BootstrapConfigQuery query) {
  auto api_key = settings::normalize_bootstrap_api_key(query);
  if (!api_key) co_return std::move(api_key).error();
  // Stays empty when the client sent no version header, which bootstrap_reply_version can tell
  // from a header with an empty value. The view points into the request's own header storage and
  // is used only while the request is alive.
  std::optional<std::string_view> header;
  if (auto it = request.http.find("X-Velmora-Client-Version"); it != request.http.end()) {
    header = std::string_view(it->value().data(), it->value().size());
  }
  auto version = settings::bootstrap_reply_version(header, request.state->app_version);
  if (!version) co_return std::move(version).error();
  co_return BootstrapConfigInput{std::move(*api_key), std::move(*version)};
}

Result<settings::TerminalBootstrapConfig> bootstrap_config(RouteCall& call, BootstrapConfigInput& in) {
  return read_terminal_bootstrap_config(call.conn, in.api_key, in.reply_version);
}

// The empty last member names no reply step: only initialisation has something to do between its
// write and its reply.
const PlainRoute<settings::BootstrapConfigQuery, BootstrapConfigInput, settings::TerminalBootstrapConfig>
    kBootstrapConfigRoute{{RouteBody::Query, RouteGate::Read, RouteCredentials::Own},
                          prepare_bootstrap_config,
                          bootstrap_config,
                          {}};

// Normalises the body before the database stage, so a malformed one is turned down without a
// connection. Body and prepared input share one type, hence the repeated template argument.
net::awaitable<Result<settings::TerminalActivateBody>> prepare_activation(RouteRequest&,
                                                                          settings::TerminalActivateBody body) {
  co_return settings::normalize_activation_body(std::move(body));
}

Result<settings::TerminalActivationData> activate(RouteCall& call, settings::TerminalActivateBody& body) {
  auto data = settings::activate_terminal(call.conn, body, call.app.app_version);
  // The origin is built from the activated terminal's own record, so it can be set only after
  // success; a failed activation leaves it untouched.
  if (!data) return data;
  // The tenant's other terminals learn of the change; the activated one from its reply.
  call.origin = db::PublishOrigin{db::PublishScope::StoreExceptOrigin,
                                  TerminalContext{data->tax_id, data->store_type, data->location_name, data->terminal_id}};
  return data;
}

const PlainRoute<settings::TerminalActivateBody, settings::TerminalActivateBody, settings::TerminalActivationData>
    kActivateRoute{{RouteBody::Json, RouteGate::Write, RouteCredentials::Own}, prepare_activation, activate, {}};

}  // namespace

Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version) {
  VELMORA_ASSIGN_OR_RETURN(auto found, find_active_terminal_by_api_key(conn, api_key));
  // The lookup may find nothing, so the error for an unknown key is handed in along with its
  // result.
  VELMORA_ASSIGN_OR_RETURN(
      auto row, check_terminal_active(std::move(found), new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效")));
  // The shop scope comes from the row that the key belongs to, not from the request, so a caller
  // can't ask for another shop's configuration.
  return run_in_shop_context(conn, row.terminal, [&](crud::CrudContext& ctx) {
    return settings::terminal_bootstrap_config(ctx, row.terminal_name, row.device_uuid, api_key, app_version);
  });
}

std::vector<Route> init_routes() {
  return {
      {http::verb::post, "/api/terminals/activate",
       [](RouteRequest& request) { return run_plain_route(request, kActivateRoute); }},
      {http::verb::get, "/api/bootstrap/config",
       [](RouteRequest& request) { return run_plain_route(request, kBootstrapConfigRoute); }},
      {http::verb::post, "/api/init", [](RouteRequest& request) { return run_plain_route(request, kInitRoute); }},
  };
}

}  // namespace velmora::app
