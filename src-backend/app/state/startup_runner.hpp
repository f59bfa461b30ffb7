#pragma once

// The database start-up: migration, host checks and the start-up transaction.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/state/app_state.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"

namespace velmora::app {

inline constexpr std::string_view STARTUP_UNAVAILABLE_MESSAGE = "数据库暂不可用，请重试";
// A start-up that failed for a full disk: no "retry" while it stays full.
inline constexpr std::string_view STARTUP_FULL_DISK_MESSAGE =
    "not enough free disk space under the data folder: the shop's database cannot start; free some disk there, "
    "then start the backend again";

// What the folder holds for this process: a key source its own failed
// initialisation wrote beside no database still leaves a new folder.
db::FolderHolds folder_holds(const AppState& state);
// The failed state of a folder holding only part of a shop (its key source,
// its database, or its database beside a key source that does not read): DB_RUNTIME_UNAVAILABLE, its message naming what is
// missing (and the key source's unfinished copies in `dir`, which may be
// it); none for a shop or a new folder.
std::optional<HostStartupState> partial_folder_state(db::FolderHolds holds, const std::filesystem::path& dir);
// The log line naming such a folder's case; empty for the others.
std::string_view partial_folder_log_text(db::FolderHolds holds);
// The refusal every task answers after a failed start-up `outcome`:
// "database not in service: ", its reason code and message.
AppError startup_refusal(const HostStartupState& outcome);

// Brings the database into service under exclusive access and publishes the
// outcome in the start-up state. Started by the bootstrap start route.
boost::asio::awaitable<void> run_database_startup(std::shared_ptr<AppState> state);

// The blocking body: owner connection, version check, schema, host terminal,
// start-up transaction; the permits are released when it ends.
Result<HostStartupState> open_owner_database(const std::shared_ptr<AppState>& state, db::ExclusiveAccess access);

// The failed state of a start-up whose failure `failure` was a full disk
// under `dir` (failed_for_full_disk): STARTUP_FULL_DISK_MESSAGE; none for
// another failure.
std::optional<HostStartupState> full_disk_state(std::string_view failure, const std::filesystem::path& dir);

TextResult<void> run_startup_transaction(AppState& state, db::Connection& conn);
TextResult<HostRuntimeConfig> build_host_runtime_config(const std::optional<db::TerminalIdentityRow>& host,
                                                        const std::string& app_version);

}  // namespace velmora::app
