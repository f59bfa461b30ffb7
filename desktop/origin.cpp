/*
 * Reduces URLs to comparable origins and joins a configured origin with a path into a checked
 * absolute URL. Both functions parse with Boost.URL and use default_port to recognise the schemes
 * that need a host.
 */
#include "desktop/origin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cctype>

#include "base/text.hpp"

namespace velmora::desktop {

namespace {

// No value means an unlisted scheme: url_origin_text then gives no origin, and build_target_url
// skips its host and port checks.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string trim_text(std::string_view s) { return std::string(trim_white_space(s)); }

std::optional<std::string> url_origin_text(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return std::nullopt;
  std::string scheme = lower(u->scheme());
  auto def = default_port(scheme);
  if (!def || !u->has_authority() || u->encoded_host().empty()) return std::nullopt;
  std::string out = scheme + "://" + lower(u->encoded_host());
  if (u->has_port() && !u->port().empty() && u->port_number() != *def) out += ":" + std::string(u->port());
  return out;
}

TextResult<std::string> build_target_url(std::string_view origin, std::string_view path) {
  // Blanks and trailing slashes, however they alternate.
  std::string o(origin);
  for (std::size_t before = o.size() + 1; o.size() != before;) {
    before = o.size();
    o = trim_text(o);
    while (!o.empty() && o.back() == '/') o.pop_back();
  }
  if (o.empty()) return Failure{std::string("target origin is required")};
  std::string url = o + std::string(path);
  // A scheme is letters, digits, "+", "-", "." after a first letter, then ":".
  std::size_t colon = url.find(':');
  // Checked before parsing so that a missing scheme gets its own message. In "shop.example/a:b"
  // the slash before the colon rules it out.
  bool scheme_ok = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 1; scheme_ok && i < colon; ++i) {
    char c = url[i];
    scheme_ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) return Failure{std::string("relative URL without a base")};
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return Failure{std::string("invalid URL: ") + u.error().message()};
  std::string scheme = lower(u->scheme());
  if (default_port(scheme)) {
    if (!u->has_authority() || u->encoded_host().empty()) return Failure{std::string("empty host")};
    // 70000 does not fit a port number, reads as 0 and is refused, while a literal "0" passes.
    if (u->has_port() && (u->port().empty() || u->port().size() > 5 || u->port_number() == 0) && u->port() != "0")
      return Failure{std::string("invalid port number")};
  }
  return url;
}

}  // namespace velmora::desktop
