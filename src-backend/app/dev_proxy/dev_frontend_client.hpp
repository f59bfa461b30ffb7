#pragma once

// The HTTP client settings of a development run's page server.

#include <chrono>

namespace velmora::app {

// The one HTTP client of a development run: plain HTTP, a total time limit
// per exchange (connect, send and the whole answer), redirects followed.
struct DevFrontendClient {
  std::chrono::milliseconds total_limit{10000};
  int max_redirects = 10;
};

}  // namespace velmora::app
