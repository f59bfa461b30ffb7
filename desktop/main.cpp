// velmora-pos-desktop: the shop PC's shell. With --command-lines it answers
// page calls on standard input without a window.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/tls_key_log.hpp"
#include "desktop/application_context.hpp"
#include "desktop/headless.hpp"

#ifdef VELMORA_DESKTOP_WINDOW
#include "desktop/window/app_window.hpp"
#endif

int main(int argc, char** argv) {
  // First, before any thread or TLS client (libcurl, the web view's GnuTLS):
  // no TLS secret leaves the process or its children.
  velmora::drop_tls_key_log_settings();
  ::signal(SIGPIPE, SIG_IGN);
  bool lines = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--command-lines") == 0) lines = true;
    else {
      std::fprintf(stderr, "usage: velmora-pos-desktop [--command-lines]\n");
      return 2;
    }
  }
  const velmora::desktop::ApplicationContext context =
      velmora::desktop::build_context_on_startup_thread(velmora::desktop::embedded_web_assets());
  if (lines) return velmora::desktop::run_command_lines(context, std::cin, std::cout);
#ifdef VELMORA_DESKTOP_WINDOW
  return velmora::desktop::run_window_app(context, argc, argv);
#else
  std::fprintf(stderr, "velmora-pos-desktop: built without a window; use --command-lines\n");
  return 2;
#endif
}
