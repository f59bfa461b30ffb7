#pragma once

// Signature of the desktop shell's internal requests: HMAC-SHA256 under the
// start-up secret `backend_hmac_secret` (its text is the key) over
// "POST\n<path>\n<body>", sent as 64 hexadecimal digits in
// X-Velmora-Desktop-Signature.

#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kDesktopSignatureHeader = "X-Velmora-Desktop-Signature";
inline constexpr std::string_view kDesktopRequestRequired = "desktop internal request is required";

// "POST", LF, the route's fixed path, LF, the body bytes.
std::string desktop_signature_message(std::string_view path, std::string_view body);

// 64 lower-case hexadecimal digits: the shell's side.
std::string sign_desktop_request(std::string_view key, std::string_view path, std::string_view body);

// True when the header value (as received; empty when absent) carries the
// right signature; every malformed or wrong value gives false.
bool verify_desktop_signature(std::string_view key, std::string_view header_value, std::string_view path,
                              std::string_view body);

}  // namespace velmora
