#include "app/host_agent/host_agent_origin.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace velmora::app {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using Part = std::unique_ptr<char, PartDeleter>;

// One part of the parsed URL, or none when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  Part part(raw);
  return std::string(part.get());
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// UTS #46 processing as the URL Standard asks for it: non-transitional,
// bidi and joiner rules on; hyphen placement and DNS lengths not checked.
TextResult<std::string> domain_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  const uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(options, &status), &uidna_close);
  if (U_FAILURE(status)) {
    return Failure{std::string("international domain names are unavailable: ") + u_errorName(status)};
  }
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Failure{std::string("invalid international domain name")};
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return Failure{std::string("public origin host is required")};
  return out;
}

// The URL Standard's IPv6 serialisation of a bracketed address: lower-case
// hexadecimal pieces, the first longest run of two or more zero pieces as
// "::", never a dotted IPv4 tail. A text that is no address stays as it is.
std::string ipv6_serialised(const std::string& bracketed) {
  const std::string inner = bracketed.substr(1, bracketed.size() - 2);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return bracketed;
  unsigned pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = pieces[i]; v > 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xf]);
    out += piece;
    if (i < 7) out += ':';
  }
  out += ']';
  return out;
}

// For http and https the URL Standard skips every slash and backslash after
// the scheme's colon before the host ("https:shop.example" is
// "https://shop.example"); the URL parser below wants exactly "//".
std::string special_authority_slashes(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return text;
  const std::string scheme = ascii_lower(std::string_view(text).substr(0, colon));
  if (scheme != "http" && scheme != "https") return text;
  auto rest = text.find_first_not_of("/\\", colon + 1);
  return text.substr(0, colon) + "://" + (rest == std::string::npos ? std::string() : text.substr(rest));
}

}  // namespace

TextResult<std::string> public_origin_form(std::string_view text) {
  const std::string trimmed = special_authority_slashes(std::string(trim_white_space(text)));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Failure{std::string("out of memory")};
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return Failure{std::string(curl_url_strerror(parsed))};
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") {
    return Failure{std::string("public origin scheme must be http or https")};
  }
  auto raw_host = url_part(url.get(), CURLUPART_HOST);
  if (!raw_host || raw_host->empty()) return Failure{std::string("public origin host is required")};
  std::string host = ascii_lower(*raw_host);
  if (host.starts_with("[")) {
    host = ipv6_serialised(host);
  } else {
    VELMORA_ASSIGN_OR_RETURN(host, domain_to_ascii(host));
  }
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") {
    return Failure{std::string("public origin must not be localhost")};
  }
  std::string origin = scheme + "://" + host;
  if (auto port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
  return origin;
}

TextResult<void> check_public_origin(const HostAgentHost& host, std::string_view text) {
  auto origin = public_origin_form(text);
  if (!origin) return Failure{std::move(origin).error()};
  host.publish_public_origin(std::move(*origin));
  return {};
}

}  // namespace velmora::app
