#pragma once

// The shell's window: GTK 3 with WebKitGTK, pages from the bundled assets
// under velmora://localhost, page calls through a script-message handler.

namespace velmora::desktop {

struct ApplicationContext;

int run_window_app(const ApplicationContext& context, int argc, char** argv);

}  // namespace velmora::desktop
