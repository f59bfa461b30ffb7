#pragma once

// Which data folder the backend on the port serves, and whether this shell
// may hand its page's calls to it: only to the backend it started for its
// folder while that one runs, or to one that names this same folder (the
// same directory, by device and inode: two copies of a folder are two
// folders) and takes this shell's signed calls (it holds this shell's
// secret, as a backend of its earlier run does; the run script's does not).
// Anything else answers the page a refusal that says why.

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

// The signed probe: the certificate import with an incomplete body, which a
// backend holding this shell's secret refuses as incomplete (400
// INVALID_INPUT) before it reads or writes anything, and one holding another
// secret refuses 403 FORBIDDEN.
inline constexpr std::string_view kSignedProbePath = "/api/desktop/fiscal/certificate/import";
inline constexpr std::string_view kSignedProbeBody = R"({"source_path":"","password":""})";

struct SignedCalls {
  enum class Kind { Taken, Refused, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;  // not taken: why, for the refusal texts
};

// Whether the port's backend takes this shell's signed calls; a shell that
// holds no secret yet sends nothing and is told no.
SignedCalls probe_signed_calls(DesktopRuntimeState& state);

// The port's backend, and for one of this shell's folder its answer to the
// signed probe.
struct PortHolder {
  PortBackend port;
  std::optional<SignedCalls> signed_calls;  // set when it serves this folder
  bool own_folder() const { return signed_calls.has_value(); }
  bool usable() const { return signed_calls && signed_calls->kind == SignedCalls::Kind::Taken; }
};
PortHolder probe_port_holder(DesktopRuntimeState& state, const std::string& own_folder);

// What a healthy backend that this shell may not use is, for the texts that
// refuse it: ", serving the data folder X, not this window's Y",
// ", which does not say which data folder it serves (this window's is Y)" or
// ", serving this window's data folder Y but not taking this window's signed
// calls (why)".
std::string other_backend_detail(const PortHolder& holder, const std::string& own_folder);
// What to stop: the run script's backend when it serves this folder.
std::string other_backend_to_close(const PortHolder& holder);

// The answer a forwarded call gets instead of going to the port
// (BACKEND_NOT_READY, status 503), or nothing when it may go.
std::optional<Envelope> backend_refusal(DesktopRuntimeState& state);
// The same for a download from the local backend, except that a port where
// no backend answers (nothing, or something that does not answer the health
// probe as a backend) is no refusal: the download's own failure answers it.
std::optional<Envelope> local_download_refusal(DesktopRuntimeState& state);

// Whether the port holds a backend of this shell's folder that this shell did
// not start and that takes its signed calls (its earlier run's); the start
// uses it as it is.
bool port_serves_this_folder_already(DesktopRuntimeState& state);

}  // namespace velmora::desktop
