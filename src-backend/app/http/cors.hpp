#pragma once

// The API listener's cross-origin policy.

#include <array>
#include <string_view>

#include "app/http/http_types.hpp"

namespace velmora::app {

// The desktop shell's web view presents its pages under these two origins.
inline constexpr std::string_view kWebViewHttpOrigin = "http://velmora.localhost";
inline constexpr std::string_view kWebViewSchemeOrigin = "velmora://localhost";

inline constexpr std::array<std::string_view, 3> kCorsAllowedOrigins = {
    "http://127.0.0.1:41889", kWebViewHttpOrigin, kWebViewSchemeOrigin};

inline constexpr std::string_view kCorsAllowedMethods = "GET,POST";
inline constexpr std::string_view kCorsAllowedHeaders =
    "accept,cache-control,content-type,origin,user-agent,x-terminal-id,x-api-key,x-session-token,"
    "x-velmora-client-version,x-operation-id,sec-websocket-protocol,sec-websocket-key";
inline constexpr std::string_view kCorsExposedHeaders = "content-disposition";
inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

using Layer = std::function<Service(Service)>;

// The API listener's cross-origin policy: answers OPTIONS itself and adds the
// allow-origin (exact match only), Vary and exposed headers to other answers.
Layer build_cors_layer();

// The headers the layer adds to an answer (not a preflight) for that origin.
void add_cors_answer_headers(HttpResponse& response, std::string_view origin);

}  // namespace velmora::app
