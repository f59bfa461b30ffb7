#pragma once

// The database start-up: migration, host checks and the start-up transaction.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/state/app_state.hpp"
#include "database/db_schema.hpp"

namespace velmora::app {

inline constexpr std::string_view STARTUP_UNAVAILABLE_MESSAGE = "数据库暂不可用，请重试";

// Brings the database into service under exclusive access and publishes the
// outcome in the start-up state. Started by the bootstrap start route.
boost::asio::awaitable<void> run_database_startup(std::shared_ptr<AppState> state);

// The blocking body: owner connection, version check, schema, host terminal,
// start-up transaction; the permits are released when it ends.
Result<HostStartupState> open_owner_database(const std::shared_ptr<AppState>& state, db::ExclusiveAccess access);

TextResult<void> run_startup_transaction(AppState& state, db::Connection& conn);
TextResult<HostRuntimeConfig> build_host_runtime_config(const std::optional<db::TerminalIdentityRow>& host,
                                                        const std::string& app_version);

}  // namespace velmora::app
