#pragma once

// The start-up line read on standard input and the page runtime it names.

#include <string>
#include <system_error>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora::app {

// Pages come from a development server on the page address. Unlike other
// variants without members, it refuses members beside its tag.
struct DevServer {
  static constexpr bool json_ignore_extra_members = false;
};
VELMORA_JSON_RECORD(DevServer, (), ())

// Pages are files of a static export under `frontend_dist_path`.
struct StaticExport {
  std::string frontend_dist_path;
};
VELMORA_JSON_RECORD(StaticExport, (), (frontend_dist_path))

// Where the web pages come from; tagged by "kind".
struct FrontendRuntime {
  std::variant<DevServer, StaticExport> value;
};
VELMORA_JSON_TAGGED(FrontendRuntime, "kind", "dev_server", "static_export")

// The start-up settings, one JSON line on standard input.
// `fiscal_certificate_pending_passwords` (may be absent): the passwords of
// certificate imports the shell posted without an answer, any of which may
// be the one of the file in force.
struct BackendBootstrapPayload {
  std::string backend_hmac_secret;
  std::string fiscal_certificate_password;
  json::Defaulted<std::vector<std::string>> fiscal_certificate_pending_passwords;
  std::string user_data_path;
  FrontendRuntime frontend_runtime;
  std::string cloudflared_binary_path;
  std::string control_plane_origin;
  std::string app_version;
};
VELMORA_JSON_RECORD(BackendBootstrapPayload, (),
                    (backend_hmac_secret, fiscal_certificate_password, fiscal_certificate_pending_passwords,
                     user_data_path, frontend_runtime, cloudflared_binary_path, control_plane_origin, app_version))

// True when the text is empty after trimming Unicode white space.
bool is_blank(std::string_view text);

// Checks, in order, the members that must not be blank.
TextResult<BackendBootstrapPayload> check_bootstrap_payload(BackendBootstrapPayload payload);

// Parses one line strictly and checks the members that must not be blank.
TextResult<BackendBootstrapPayload> parse_bootstrap_payload(std::string_view line);

// Reads bytes up to and including the first line feed (or to the end).
// Not UTF-8: std::errc::illegal_byte_sequence.
Result<std::string, std::error_code> read_first_line(int fd);

// Reads the first line of standard input and parses it.
TextResult<BackendBootstrapPayload> load_bootstrap_payload();

}  // namespace velmora::app
