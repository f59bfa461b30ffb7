#pragma once

// What the benches that drive the running backend over HTTP share: a call
// that must succeed, the terminal's headers, fresh operation ids and a
// network namespace of their own for the backend's fixed ports.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "backend_process.hpp"

namespace velmora::bench {

// utime + stime of a process in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using testing::Headers;

// POSTs `body` to `route` on `port`; the reply's data, or throws with its body.
inline boost::json::value call_backend(unsigned short port, const std::string& route, const boost::json::object& body,
                                       const Headers& headers) {
  auto reply = testing::http_request(port, testing::http::verb::post, route, headers, boost::json::serialize(body));
  if (reply.result_int() != 200) throw std::runtime_error(route + ": " + reply.body());
  return boost::json::parse(reply.body()).at("data");
}

inline std::string text_of(const boost::json::value& data, const char* key) {
  return boost::json::value_to<std::string>(data.at(key));
}

// The version and credential headers of the terminal an init or create answered.
inline Headers terminal_headers(const boost::json::value& data) {
  return {{"X-Velmora-Client-Version", "0.1.0"},
          {"X-Terminal-ID", text_of(data, "terminal_id")},
          {"X-API-Key", text_of(data, "api_key")}};
}

inline Headers with(Headers headers, const char* name, std::string value) {
  headers.emplace_back(name, std::move(value));
  return headers;
}

// A new 32-hex operation id; `base` keeps one bench's ids apart from another's.
inline std::string next_operation_id(unsigned long long base) {
  static std::atomic<unsigned long long> n{0};
  char out[33];
  std::snprintf(out, sizeof out, "%032llx", ++n + base);
  return out;
}

using testing::enter_private_network;

// The backend's fixed ports made ours: a network namespace of our own, else
// the shared ports lock held in `lock`.
inline void isolate_backend_ports(std::optional<velmora::testing::PortsLock>& lock) {
  if (enter_private_network()) {
    std::printf("own network namespace\n");
  } else {
    std::printf("no network namespace here: holding the shared ports lock\n");
    lock.emplace();
  }
}

}  // namespace velmora::bench
