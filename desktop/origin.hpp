#pragma once

// URL origins and the target-URL rule of the secondary-terminal commands.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

// "scheme://host[:port]" with the scheme's default port left out; none
// when the text is no absolute URL or its origin is opaque.
std::optional<std::string> url_origin_text(std::string_view url);

// Trims white space, drops trailing "/", appends the path and checks the
// result is an absolute URL. The error is the parser's text, or "target
// origin is required".
TextResult<std::string> build_target_url(std::string_view origin, std::string_view path);

// White space trimmed at both ends (ASCII and the common Unicode spaces).
std::string trim_text(std::string_view text);

}  // namespace velmora::desktop
