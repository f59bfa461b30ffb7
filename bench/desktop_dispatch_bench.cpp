// One page call on the shell's line mode: get_desktop_shell_config sent and
// answered, one call at a time. Prints p50/p99 (target: p99 under 1 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "desktop/shell_test_support.hpp"

int main() {
  using clock = std::chrono::steady_clock;
  velmora::desktop::testing::TempDir home;
  velmora::desktop::testing::ShellProcess shell(home.path);
  for (int i = 0; i < 200; ++i) shell.call("get_desktop_shell_config");  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < 5000; ++i) {
    auto t0 = clock::now();
    auto a = shell.call("get_desktop_shell_config");
    ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    if (a.is_null()) {
      std::printf("no answer\n");
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  const double p99 = ms[ms.size() * 99 / 100];
  std::printf("get_desktop_shell_config  p50 %.3f ms  p99 %.3f ms  target 1.0 ms  %s\n", ms[ms.size() / 2], p99,
              p99 < 1.0 ? "ok" : "OVER");
}
