#pragma once

// Which data folder the backend on the port serves, and whether this shell
// may hand its page's calls to it: only to the backend it started for its
// folder while that one runs, or to one that names this same folder (the
// same directory, by device and inode: two copies of a folder are two
// folders). Anything else answers the page a refusal that names both folders.

#include <optional>
#include <string>

#include "desktop/envelope.hpp"
#include "desktop/http_client.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

// The health probe that asks for the folder served.
inline constexpr std::string_view kBackendFolderHealthUrl = "http://127.0.0.1:41888/health?data_folder";

// Bounded settings of the health probes.
HttpSettings health_probe_settings(const DesktopRuntimeState& state);

struct PortBackend {
  enum class Kind { Absent, Healthy, Unhealthy };
  Kind kind = Kind::Absent;
  std::string text;                        // Absent: the client's description of the failure
  std::optional<std::string> data_folder;  // Healthy: the folder it names, if it names one
};

PortBackend probe_port_backend(const HttpSettings& settings);

// Whether both paths name one directory; false when either cannot be read.
bool same_folder(const std::string& a, const std::string& b);
bool serves_folder(const PortBackend& port, const std::string& folder);

// What a healthy backend that is not this folder's is, for the texts that
// refuse it: ", serving the data folder X, not this window's Y" or
// ", which does not say which data folder it serves (this window's is Y)".
std::string other_backend_detail(const PortBackend& port, const std::string& own_folder);

// The answer a forwarded call gets instead of going to the port
// (BACKEND_NOT_READY, status 503), or nothing when it may go.
std::optional<Envelope> backend_refusal(DesktopRuntimeState& state);

// Whether the port holds a backend of this shell's folder that this shell did
// not start (its earlier run's); the start uses it as it is.
bool port_serves_this_folder_already(DesktopRuntimeState& state);

}  // namespace velmora::desktop
