#pragma once

// The public origin the control plane assigns to the host: checked, reduced
// to its origin form and published for the pages.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::app {

struct AppState;

// The origin's ASCII serialisation (scheme, "://", host, a port other than
// the scheme's default) of an http or https URL that does not name the
// local machine; otherwise the refusal's text.
TextResult<std::string> public_origin_form(std::string_view text);

// Publishes the origin form in the application state; a refused text
// leaves the published value as it was.
TextResult<void> check_public_origin(AppState& state, std::string_view text);

}  // namespace velmora::app
