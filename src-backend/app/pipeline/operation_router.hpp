#pragma once

// The action routes: one POST route per action, the sign-in's of its own.

#include "app/http/router.hpp"

namespace velmora::app {

// One POST route per action, "/api/" + action id; each checks the client
// version before its body is read, and its caller's credentials too when
// the body has yet to come.
Router build_operation_router();

}  // namespace velmora::app
