// Bundled web assets: /index.html and a 4 MiB asset resolved and
// decompressed per request, as the window's URI scheme does. Prints p50/p99.
// Targets: /index.html p99 under 1 ms, the 4 MiB asset under 25 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/web_assets.hpp"

namespace velmora::desktop {
const WebAssetBundle& bench_web_assets();
}

namespace {

void measure(const char* path, int rounds, double target_ms) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = clock::now();
    auto r = velmora::desktop::resolve_asset_request(velmora::desktop::bench_web_assets(), path);
    auto t1 = clock::now();
    if (!r.ok()) {
      std::printf("%s: %s\n", path, r.error().c_str());
      return;
    }
    bytes = r.value().body.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double p50 = ms[ms.size() / 2], p99 = ms[ms.size() * 99 / 100];
  std::printf("%-16s %9zu B  p50 %8.3f ms  p99 %8.3f ms  target %5.1f ms  %s\n", path, bytes, p50, p99, target_ms,
              p99 < target_ms ? "ok" : "OVER");
}

}  // namespace

int main() {
  measure("/index.html", 20000, 1.0);
  measure("/", 20000, 1.0);
  measure("/big.bin", 200, 25.0);
}
