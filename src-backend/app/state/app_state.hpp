#pragma once

// The one shared record of the running backend: settings, database gates,
// start-up state and services.

#include <boost/asio/awaitable.hpp>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/state/after_commit_services.hpp"
#include "app/state/background_loop_records.hpp"
#include "app/host_agent/host_agent_host.hpp"
#include "app/state/open_channels.hpp"
#include "app/state/terminal_directory.hpp"
#include "app/state/startup_state.hpp"
#include "base/async_semaphore.hpp"
#include "database/db_gates.hpp"
#include "database/db_migration.hpp"
#include "base/error.hpp"
#include "database/realtime_registry.hpp"
#include "printing/print_hub.hpp"

namespace velmora::workers {
class SignInThrottle;
}

namespace velmora::app {

struct AppState;

// Work the database start-up hands to other features; each is optional.
struct FiscalSenders;

struct StartupServices {
  // Reconciles stored settings with their defaults inside the start-up transaction.
  std::function<TextResult<void>(db::Connection&, const db::TerminalContext&)> reconcile_settings;
  // Rebuilds derived order and client rows inside a migration.
  db::DerivedRefresh derived_refresh;
};

// The one shared record of the running backend. Settings are copies of the
// start-up line as received; mutable pieces sit behind their own locks.
// The start's choice among its candidates, told to the shell (the index
// only, never a password): the start-up line's own password is 0, its
// pending ones follow in their order.
struct FiscalCertificateChoice {
  bool settled = false;            // the candidates were chosen from
  bool certificate_named = false;  // the saved settings name a certificate file
  std::optional<std::size_t> candidate;  // the one that opens it
};

struct AppState {
  std::string backend_hmac_secret;
  std::filesystem::path user_data_path;
  std::filesystem::path cloudflared_binary_path;
  std::string control_plane_origin;
  std::string app_version;

  mutable std::shared_mutex fiscal_certificate_password_lock;
  std::string fiscal_certificate_password;
  // Passwords the start has yet to choose from, under the same lock; while
  // any wait the held one is empty (app/state/app_state_certificate).
  std::vector<std::string> fiscal_certificate_candidates;
  // What that choice found, for the shell's pending passwords (no password).
  FiscalCertificateChoice fiscal_certificate_choice;
  // The fiscal send tasks by location (app/fiscal_send/fiscal_send).
  std::mutex fiscal_senders_lock;
  std::shared_ptr<FiscalSenders> fiscal_senders;

  // Shared with `database`.
  std::shared_ptr<db::RealtimeRegistry> realtime_subscribers;
  db::DatabaseGates database;
  StartupStateCell startup_state;

  // One-permit lock for operations that must not interleave.
  std::shared_ptr<AsyncSemaphore> turn_lock = std::make_shared<AsyncSemaphore>(1);
  // This process's initialisation wrote the folder's key source and has not
  // yet made its database: beside no database, the folder is still a new one.
  std::atomic<bool> init_wrote_key_source{false};
  HostAgentSlot host_agent;
  mutable std::shared_mutex public_origin_lock;
  std::optional<std::string> public_origin;

  // Print queues of the terminals, shared with the print channel.
  std::shared_ptr<printing::PrintHub> print_hub = std::make_shared<printing::PrintHub>();
  // The open /ws sockets of both channels, closed with 1001 at shutdown.
  std::shared_ptr<OpenChannels> open_channels = std::make_shared<OpenChannels>();
  // The terminals' ids and key digests the /ws opens are checked against first.
  std::shared_ptr<TerminalDirectory> terminal_directory = std::make_shared<TerminalDirectory>();

  StartupServices startup_services;
  AfterCommitServices after_commit_services;
  // The background loops (app/state/background_loops.hpp).
  RunningLoops loops;

  // Sign-in: failed attempts per worker and terminal, and one password check
  // at a time on the blocking pool so database work keeps its threads.
  std::shared_ptr<workers::SignInThrottle> sign_in_throttle;
  std::shared_ptr<AsyncSemaphore> password_checks = std::make_shared<AsyncSemaphore>(1);
};

// Waits for database work in flight, closes the gates, checkpoints the
// write-ahead log and closes the pooled connections.
boost::asio::awaitable<Result<void>> close_database_access(AppState& state);

}  // namespace velmora::app
