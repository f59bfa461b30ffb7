// A warm card_terminal_check through the real bridge and the stand-in vendor
// library: the bridge is started once, then each check is one request line
// and one answer line. Prints p50/p99 (target: p99 under 20 ms).
#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "desktop/card_terminal.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/runtime_state.hpp"
#include "desktop/shell_test_support.hpp"

int main() {
  namespace fs = std::filesystem;
  using namespace velmora::desktop;
  using clock = std::chrono::steady_clock;
  // Declared before state, so it is destroyed after it: the state's credential and log paths lie
  // inside this directory.
  testing::TempDir home;
  const std::string runtime = home.path + "/resources/card-terminal-runtime";
  fs::create_directories(runtime);
  fs::copy_file(VELMORA_CARD_TERMINAL_PROGRAM, runtime + "/velmora-pos-card-terminal");
  fs::copy_file(VELMORA_TPVPC_STANDIN, runtime + "/libdllTpvpcLatente.so");
  ::setenv("VELMORA_DESKTOP_RESOURCE_DIR", (home.path + "/resources").c_str(), 1);
  ::unsetenv("VELMORA_TPVPC_SCRIPT");
  ::unsetenv("VELMORA_TPVPC_LOG");
  DesktopRuntimeState state;
  state.credentials = platform::file_credential_store(home.path + "/credentials.json");
  state.log_fd = ::open((home.path + "/velmora-pos.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const ShellCall call{"main", "velmora://localhost", "card_terminal_check",
                       boost::json::parse(R"({"config":{"provider":"redsys_tpvpc","merchant_code":"999008881",)"
                                          R"("terminal":"1","signing_key":"sq7HjrUOBf"}})"),
                       std::nullopt, {}};
  // Serializing the reply's data allows an exact text comparison below; its cost is part of each
  // timing.
  auto check = [&] { return boost::json::serialize(card_terminal_check(state, call).envelope.at("data")); };
  for (int i = 0; i < 50; ++i) check();  // warm-up, starts the bridge
  std::vector<double> ms;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = clock::now();
    const std::string outcome = check();
    ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    if (outcome != R"({"outcome":"ready"})") {
      std::printf("unexpected outcome %s\n", outcome.c_str());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  // With 2,000 sorted samples this is ms[1980], which leaves 19 samples above it.
  const double p99 = ms[ms.size() * 99 / 100];
  std::printf("card_terminal_check (warm)  p50 %.3f ms  p99 %.3f ms  target 20 ms  %s\n", ms[ms.size() / 2], p99,
              p99 < 20.0 ? "ok" : "OVER");
  // The state holds log_fd, so the runtime is shut down before the descriptor is closed.
  shutdown_desktop_runtime(state);
  ::close(state.log_fd);
}
