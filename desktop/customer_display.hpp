#pragma once

// Choosing the customer display's monitor: another monitor than the main
// window's, by position and size; the second of the list when none differs
// or the main window's monitor is unknown.

#include "base/error.hpp"
#include "desktop/envelope.hpp"
#include "desktop/platform/windows.hpp"

namespace velmora::desktop {

Result<platform::Monitor, Envelope> choose_customer_display_monitor(platform::WindowHost& host);

}  // namespace velmora::desktop
