#include "app/init_routes.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include <filesystem>
#include <memory>

#include "app/app_state.hpp"
#include "app/bootstrap_routes.hpp"
#include "app/entry_checks.hpp"
#include "app/operation_pipeline.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"
#include "database/db_connection.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "base/json_codec.hpp"
#include "base/json_query.hpp"
#include "base/reply.hpp"
#include "settings/bootstrap_config.hpp"
#include "settings/shop_init.hpp"

namespace velmora::app {
namespace {

Reply error_reply(AppError error) { return Reply(app_error_into_response(std::move(error))); }

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

net::awaitable<Reply> handle_init(RouteRequest& request) {
  std::shared_ptr<AppState> state = request.state;
  if (!state) co_return error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"));
  auto raw = read_request_body(std::move(request.http.body()));
  if (!raw) co_return error_reply(std::move(raw).error());
  auto decoded = json::decode_request_body<settings::InitBody>(*raw);
  wipe(*raw);
  if (!decoded) co_return error_reply(std::move(decoded).error());
  // The passwords are wiped whichever way the request ends.
  std::shared_ptr<settings::InitBody> body(new settings::InitBody(std::move(*decoded)), [](settings::InitBody* b) {
    wipe(b->admin_password);
    wipe(b->admin_password_confirm);
    delete b;
  });
  auto checked = settings::check_init_body(*body);
  if (!checked) co_return error_reply(std::move(checked).error());
  auto input = std::make_shared<settings::InitInput>(std::move(*checked));
  input->app_version = state->app_version;

  // The key source on disk must be the one the database is created from:
  // folder, key source and entry run one initialisation at a time.
  bool turn = co_await state->turn_lock->async_acquire(1, net::use_awaitable);
  if (!turn) co_return error_reply(db_unavailable("initialisation lock is closed"));
  SemaphorePermit held(state->turn_lock, 1);

  auto folder = [state, tax_id = input->tax_id]() {
    return settings::prepare_user_data_folder(state->user_data_path, tax_id);
  };
  auto terminal_id = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(folder));
  if (!terminal_id) co_return error_reply(std::move(terminal_id).error());
  input->terminal_id = std::move(*terminal_id);

  // An initialised shop answers before bcrypt runs; the entry checks again.
  std::error_code ec;
  if (std::filesystem::exists(state->user_data_path / db::DATABASE_FILE_NAME, ec)) {
    // Named before the co_await: g++ 12 destroys an inline lambda there twice.
    auto check = [](db::Connection& conn) -> Result<bool> {
      VELMORA_TRY(settings::refuse_when_initialised(conn));
      return true;
    };
    auto fresh = co_await db::run_special_read_entry<bool>(state->database, true, std::move(check));
    if (!fresh) co_return error_reply(std::move(fresh).error());
  }

  // bcrypt takes a noticeable time: off the request's thread, outside the gates.
  auto hash = [body]() { return settings::hash_init_password(*body); };
  std::string failure_prefix = "shop initialisation task failed: ";
  auto hashed = co_await db::run_blocking<std::string>(*state->database.blocking, std::move(hash),
                                                       std::move(failure_prefix));
  if (!hashed) co_return error_reply(std::move(hashed).error());
  input->password_hash = std::move(*hashed);

  auto entry = [input](db::Connection& conn) -> Result<db::WriteOutput<settings::TerminalActivationData>> {
    VELMORA_TRY(derived_outputs_once_init());
    VELMORA_ASSIGN_OR_RETURN(auto data, settings::initialise_shop(conn, *input));
    return db::WriteOutput<settings::TerminalActivationData>{std::move(data), db::PublishOrigin{db::PublishScope::All, {}},
                                                             false};
  };
  auto done = co_await db::run_database_write<settings::TerminalActivationData>(state->database, std::move(entry));
  held.release();
  if (!done) co_return error_reply(std::move(done).error());

  auto executor = co_await net::this_coro::executor;
  request_database_start(state, executor);
  co_return Reply(write_envelope_response(json::encode(done->value), std::move(done->invalidated_operations)));
}

Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version) {
  return db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) -> Result<settings::TerminalBootstrapConfig> {
    VELMORA_ASSIGN_OR_RETURN(auto found, find_active_terminal_by_api_key(c, api_key));
    VELMORA_ASSIGN_OR_RETURN(
        auto row, check_terminal_active(std::move(found), new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效")));
    TerminalContext terminal = clone_terminal_scope_key(row);
    crud::CrudScope scope{terminal.tax_id, terminal.store_type, terminal.location_name, terminal.terminal_id};
    VELMORA_ASSIGN_OR_RETURN(auto ctx, crud::open_crud_context(c.raw(), std::move(scope), crud::shop_schema_registry()));
    VELMORA_ASSIGN_OR_RETURN(auto config, settings::terminal_bootstrap_config(ctx, row.terminal_name, row.device_uuid,
                                                                              api_key, app_version));
    VELMORA_TRY(crud::flush_derived_outputs(ctx));
    return config;
  });
}

net::awaitable<Reply> handle_bootstrap_config(RouteRequest& request) {
  std::shared_ptr<AppState> state = request.state;
  if (!state) co_return error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"));
  auto query = json::decode_input_value<settings::BootstrapConfigQuery>(request.query);
  if (!query) co_return error_reply(std::move(query).error());
  auto api_key = settings::normalize_bootstrap_api_key(*query);
  if (!api_key) co_return error_reply(std::move(api_key).error());
  std::optional<std::string_view> header;
  if (auto it = request.http.find("X-Velmora-Client-Version"); it != request.http.end()) {
    header = std::string_view(it->value().data(), it->value().size());
  }
  auto version = settings::bootstrap_reply_version(header, state->app_version);
  if (!version) co_return error_reply(std::move(version).error());
  auto body = [key = std::move(*api_key), version = std::move(*version)](db::Connection& conn) {
    return read_terminal_bootstrap_config(conn, key, version);
  };
  auto config = co_await db::run_special_read_entry<settings::TerminalBootstrapConfig>(state->database, true,
                                                                                      std::move(body));
  if (!config) co_return error_reply(std::move(config).error());
  co_return Reply(ok_envelope_response(json::encode(*config)));
}

std::vector<Route> init_routes() {
  return {
      {http::verb::get, "/api/bootstrap/config", handle_bootstrap_config},
      {http::verb::post, "/api/init", handle_init},
  };
}

}  // namespace velmora::app
