#pragma once

// The public origin the control plane assigns to the host: checked, reduced
// to its origin form and published for the pages.

#include <string>
#include <string_view>

#include "app/host_agent/host_agent_host.hpp"
#include "base/error.hpp"

namespace velmora::app {

// The origin's ASCII serialisation (scheme, "://", host, a port other than
// the scheme's default) of an http or https URL that does not name the
// local machine; otherwise the refusal's text.
TextResult<std::string> public_origin_form(std::string_view text);

// Publishes the origin form through the host; a refused text leaves the
// published value as it was.
TextResult<void> check_public_origin(const HostAgentHost& host, std::string_view text);

}  // namespace velmora::app
