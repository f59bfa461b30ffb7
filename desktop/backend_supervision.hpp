#pragma once

// Starting the host's backend: resource checks, the start-up line on its
// standard input, and bounded health probes.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kBackendHealthUrl = "http://127.0.0.1:41888/health";
inline constexpr auto kHealthProbeTimeout = std::chrono::seconds(2);
inline constexpr auto kHealthPollInterval = std::chrono::milliseconds(200);
inline constexpr auto kBackendStartLimit = std::chrono::seconds(60);
// How long an ended backend's last error lines may take to reach the log.
inline constexpr auto kBackendErrorsEndWait = std::chrono::milliseconds(1000);

// How the backend's line begins that says it waits for another backend on
// its data folder (the folder, then " (pid N)").
inline constexpr std::string_view kBackendFolderWaitPrefix = "waiting for another backend on data folder ";

// The start-up line (compact JSON, fixed member order, with its line feed);
// the pending certificate passwords only when there are some.
std::string backend_bootstrap_line(std::string_view secret, std::string_view fiscal_password,
                                   const std::vector<std::string>& pending_fiscal_passwords,
                                   std::string_view data_folder, std::string_view frontend_dist,
                                   std::string_view cloudflared, std::string_view control_plane_origin,
                                   std::string_view app_version);

// Runs the whole start; the error is the text the page sees. A healthy
// backend already on the port refuses it (the text names the folder it
// serves); the start ends once the port's backend is healthy and names this
// shell's folder. The backend's line that it waits for its folder is a WARN
// line, on the shell's error output too, and what the page's reads of the
// start-up state answer meanwhile (backend_folder.hpp).
TextResult<std::unique_ptr<BackendProcess>> start_backend_runtime(DesktopRuntimeState& state);

// The set-once slot: a started backend is kept; concurrent callers share
// one start; a failed start leaves the slot empty. A started backend is
// watched: when it ends it is reaped at once (see below).
TextResult<void> ensure_backend_started(DesktopRuntimeState& state);

// With `b.child_mutex` held, once `b.pid` has ended (`status`, reaped):
// ends what is left of its process group and clears `pid`. The text of the
// log line that records the end ("backend ended while the shell runs ..."
// as ERROR, or "backend stopped ..." when the shell stopped it).
std::string backend_ended_locked(BackendProcess& b, const platform::ChildStatus& status);
// Writes that line once the backend's output has reached the log.
void log_backend_end(BackendProcess& b, int log_fd, std::string_view text);

}  // namespace velmora::desktop
