#pragma once

// The shell's one shared record, made at set-up and read by every command.

#include <boost/json/value.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/http_client.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/platform/windows.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kBackendOrigin = "http://127.0.0.1:41888";

// The backend this shell started: child and its input, each under a lock.
struct ErrorRelay;
struct BackendProcess {
  std::mutex child_mutex;
  pid_t pid = -1;  // -1 once it has ended and been reaped
  // Set when the shell closes its input to stop it.
  std::atomic<bool> stopping{false};
  // Set once its end is in the log.
  std::atomic<bool> end_logged{false};
  std::mutex stdin_mutex;
  int stdin_fd = -1;
  // The relay of its output to the shell log (shell_log.hpp); may be null.
  std::shared_ptr<ErrorRelay> output;
};

// While this shell starts its backend: set, and the backend's own line
// about what it waits for (the data folder's lock), if it said one. Shared
// with the relay of the backend's error output.
struct BackendStartNote {
  std::mutex mutex;
  bool starting = false;
  std::string text;
};

class CardTerminalClient;

struct UpdaterConfig {
  // The updater entry's `endpoints` as configured (exactly one text expected).
  boost::json::value endpoints;
  std::string pubkey;  // Base64 of the minisign public key text
  bool present = true;
};

struct DesktopRuntimeState {
  std::string backend_origin{kBackendOrigin};
  std::string control_plane_origin;
  std::string local_entry_origin;
  HttpSettings backend_http;
  HttpSettings terminal_http;
  std::string version;  // the product version of the application context
  UpdaterConfig updater;

  std::mutex snapshot_mutex;
  std::optional<boost::json::value> customer_display_snapshot;

  // Set-once slot: the mutex is its single permit.
  std::mutex backend_permit;
  std::atomic<BackendProcess*> backend{nullptr};
  std::shared_ptr<BackendProcess> backend_owner;  // shared with the watch of its end
  std::shared_ptr<BackendStartNote> backend_start = std::make_shared<BackendStartNote>();

  int log_fd = -1;
  std::unique_ptr<platform::CredentialStore> credentials;
  platform::WindowHost* windows = nullptr;
  // Serialises the first creation of the shared secret.
  std::mutex secret_mutex;
  // The secret handed to the backend this shell started, under
  // secret_mutex; stored once the folder is in service (secrets.hpp).
  std::string started_secret;
  bool started_secret_stored = false;
  // Set once the backend's start read the data folder as a shop in service
  // or a new one being set up: before that the shell writes no secret and
  // makes no folder id (startup_commands.cpp).
  std::atomic<bool> folder_in_service{false};
  std::mutex in_service_mutex;
  // The start-up phase the shell last relayed (in_service_mutex); empty
  // while it has relayed none.
  std::string last_startup_phase;
  // The pending passwords the started backend's line carried, until its
  // start has chosen among them (in_service_mutex).
  std::vector<std::string> started_pending;
  bool started_pending_open = false;
  // One import's store steps at a time; the passwords of this run's imports
  // left without an answer (they may still land), under the same lock.
  std::mutex import_turn;
  std::vector<std::string> unanswered_import_passwords;
  // Made by the first card command.
  std::once_flag card_terminal_once;
  std::shared_ptr<CardTerminalClient> card_terminal;
};

struct ApplicationContext;

// Version and updater from the context; settings with their environment
// overrides: VELMORA_CONTROL_PLANE_ORIGIN, VELMORA_DESKTOP_UPDATE_ENDPOINT,
// VELMORA_DESKTOP_UPDATE_PUBKEY, VELMORA_DESKTOP_CA_FILE.
std::unique_ptr<DesktopRuntimeState> create_desktop_runtime_state(const ApplicationContext& context,
                                                                  std::string local_entry_origin, int log_fd,
                                                                  platform::WindowHost* windows);

// The exit's first step, before the commands' tasks are waited for: ends a
// running card exchange at once (it answers "cancelled") and refuses later
// ones, so the exit never waits for a terminal.
void stop_card_terminal_at_exit(DesktopRuntimeState& state);

// What the shell says while its calls wait for the system keyring (its own
// dialog, which may be behind the window).
inline constexpr std::string_view kKeyringWaitText =
    "Waiting for the system keyring, which keeps this till's secrets: answer its password dialog (a new keyring "
    "asks you to choose its password). The till starts once it is answered.";

// The shell log's WARN line when the keyring's dialog could not be shown.
inline constexpr std::string_view kKeyringDialogNotShownText =
    "the system keyring's dialog could not be shown (no program took its prompt; a session bus without a display?): "
    "its keyring was not made, and the call that needed it failed";

// Waits for the system keyring are logged (a WARN line as one begins, an
// INFO line when it ends) and told to `show` (true while one lasts); a
// dialog that could not be shown is a WARN line.
void tell_keyring_waits(DesktopRuntimeState& state, std::function<void(bool waiting)> show);
// The exit, before the commands' tasks are waited for: a call that waits for
// the keyring ends at once (a failure), and so do later ones.
void end_keyring_waits_at_exit(DesktopRuntimeState& state);

// Exit-time stop: closes the backend's input, waits up to 100 x 50 ms, then
// ends its process group. Safe to call twice.
void shutdown_desktop_runtime(DesktopRuntimeState& state);

}  // namespace velmora::desktop
