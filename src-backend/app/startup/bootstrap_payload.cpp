/*
 * Turns the first line of standard input into start-up settings: reads it, decodes the JSON, then
 * looks for blank members. A stage that fails returns its error and the later ones do not run.
 */
#include "app/startup/bootstrap_payload.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"

namespace velmora::app {
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

Result<std::string, std::error_code> read_first_line(int fd) {
  std::string line;
  char byte;
  for (;;) {
    // One byte at a time, so nothing after the line feed is taken from the descriptor; the stop
    // watch reads on from there.
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // End of input is no error here: an empty input gives an empty line, which the parser then
    // refuses.
    if (n == 0) break;
    line.push_back(byte);
    if (byte == '\n') break;
  }
  if (!is_valid_utf8(line)) return std::make_error_code(std::errc::illegal_byte_sequence);
  return line;
}

TextResult<BackendBootstrapPayload> check_bootstrap_payload(BackendBootstrapPayload payload) {
  // Null for a development server, which has no folder to check.
  const auto* static_export = std::get_if<StaticExport>(&payload.frontend_runtime.value);
  const std::array<std::pair<bool, const char*>, 6> checks = {{
      {is_blank(payload.backend_hmac_secret), "missing backend_hmac_secret"},
      {is_blank(payload.user_data_path), "missing user_data_path"},
      {static_export && is_blank(static_export->frontend_dist_path), "missing frontend_dist_path"},
      {is_blank(payload.cloudflared_binary_path), "missing cloudflared_binary_path"},
      {is_blank(payload.control_plane_origin), "missing control_plane_origin"},
      {is_blank(payload.app_version), "missing app_version"},
  }};
  // Table order decides the error. The certificate password is not in the table, so it may be
  // empty.
  for (const auto& [blank, text] : checks) {
    if (blank) return std::string(text);
  }
  return payload;
}

TextResult<BackendBootstrapPayload> parse_bootstrap_payload(std::string_view line) {
  auto payload = json::decode_text<BackendBootstrapPayload>(line);
  if (!payload.ok()) return std::move(payload).error();
  return check_bootstrap_payload(std::move(payload).value());
}

TextResult<BackendBootstrapPayload> load_bootstrap_payload() {
  auto line = read_first_line(STDIN_FILENO);
  if (!line.ok()) return line.error().message();
  return parse_bootstrap_payload(*line);
}

}  // namespace velmora::app

