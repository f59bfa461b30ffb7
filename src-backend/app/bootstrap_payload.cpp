/*
 * Obtains the backend's start-up configuration as one line of JSON on standard input. The line is
 * read and checked as UTF-8, parsed into a payload, and then checked for blank values. A failure
 * at any of these stages ends the load and is returned as text. The blank check decodes code
 * points and relies on valid UTF-8, which is why the encoding is checked as soon as the line is
 * read.
 */
#include "app/bootstrap_payload.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/router.hpp"

namespace velmora::app {
namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one code point of valid UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // following bytes. For C2 A0 the lead gives 2, and (2 << 6) | 0x20 is 0xA0, the no-break space.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra && i < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return cp;
}

}  // namespace

// Empty text counts as blank, because the loop never finds a character that is not white space.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

Result<std::string, std::error_code> read_first_line(int fd) {
  std::string line;
  char byte;
  for (;;) {
    // Reading one byte at a time leaves whatever follows the newline unread in the descriptor, for
    // a later reader.
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0) {
      // A read interrupted by a signal has taken nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // End of input also ends the line, so the result may lack a newline or be empty; an empty line
    // is then refused as invalid JSON.
    if (n == 0) break;
    line.push_back(byte);
    if (byte == '\n') break;
  }
  if (!is_valid_utf8(line)) return std::make_error_code(std::errc::illegal_byte_sequence);
  return line;
}

TextResult<BackendBootstrapPayload> check_bootstrap_payload(BackendBootstrapPayload payload) {
  // Null when the front end is not a static export; the path check below is then skipped.
  const auto* static_export = std::get_if<StaticExport>(&payload.frontend_runtime);
  // The first blank value in this order decides the message. fiscal_certificate_password is not in
  // the list, so it may be blank, although the parser requires the field to be present.
  const std::array<std::pair<bool, const char*>, 6> checks = {{
      {is_blank(payload.backend_hmac_secret), "missing backend_hmac_secret"},
      {is_blank(payload.user_data_path), "missing user_data_path"},
      {static_export && is_blank(static_export->frontend_dist_path), "missing frontend_dist_path"},
      {is_blank(payload.cloudflared_binary_path), "missing cloudflared_binary_path"},
      {is_blank(payload.control_plane_origin), "missing control_plane_origin"},
      {is_blank(payload.app_version), "missing app_version"},
  }};
  for (const auto& [blank, text] : checks) {
    if (blank) return std::string(text);
  }
  return payload;
}

TextResult<BackendBootstrapPayload> load_bootstrap_payload() {
  auto line = read_first_line(STDIN_FILENO);
  if (!line.ok()) return line.error().message();
  return parse_bootstrap_payload(*line);
}

}  // namespace velmora::app

// TEMP: replaced by the shared strict decoder.
#include <boost/json.hpp>
namespace velmora::app {
TextResult<BackendBootstrapPayload> parse_bootstrap_payload(std::string_view line) {
  boost::system::error_code ec;
  auto value = boost::json::parse(line, ec);
  if (ec || !value.is_object()) return std::string("invalid json at line 1 column 0");
  const auto& o = value.get_object();
  BackendBootstrapPayload p;
  const char* names[] = {"backend_hmac_secret", "fiscal_certificate_password", "user_data_path", "frontend_runtime",
                         "cloudflared_binary_path", "control_plane_origin", "app_version"};
  // Field names must match exactly in both directions: no unknown ones here, none missing in the
  // loop below. That second loop must also run before the at() calls, which throw for an absent
  // key.
  for (const auto& m : o) {
    if (std::find(std::begin(names), std::end(names), std::string_view(m.key())) == std::end(names))
      return std::string("unknown field at line 1 column 0");
  }
  for (auto* n : names) {
    if (!o.contains(n)) return std::string("missing field at line 1 column 0");
  }
  auto str = [&](const char* n) { return std::string(o.at(n).as_string()); };
  p.backend_hmac_secret = str("backend_hmac_secret");
  p.fiscal_certificate_password = str("fiscal_certificate_password");
  p.user_data_path = str("user_data_path");
  p.cloudflared_binary_path = str("cloudflared_binary_path");
  p.control_plane_origin = str("control_plane_origin");
  p.app_version = str("app_version");
  const auto& fr = o.at("frontend_runtime").as_object();
  if (fr.at("kind") == "static_export") {
    p.frontend_runtime = StaticExport{std::string(fr.at("frontend_dist_path").as_string())};
  } else {
    p.frontend_runtime = DevServer{};
  }
  return check_bootstrap_payload(std::move(p));
}
}  // namespace velmora::app
