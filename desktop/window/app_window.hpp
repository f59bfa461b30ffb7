#pragma once

// The shell's window: GTK 3 with WebKitGTK, pages from the bundled assets
// under velmora://localhost, page calls through a script-message handler.

namespace velmora::desktop {

int run_window_app(int argc, char** argv);

}  // namespace velmora::desktop
