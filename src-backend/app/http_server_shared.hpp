#pragma once

// What an HTTP listener shares with its connections; the listener
// (http_server.cpp) and the connection loop (http_server_connection.cpp) are
// compiled apart.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/http_server.hpp"
#include "app/http_server_stream.hpp"

namespace velmora::app::server {

// Book-keeping shared by a listener and its connections.
struct ServerShared {
  // Guards the connection table; a connection's idle state is its stream's own.
  std::mutex mutex;
  std::atomic<bool> draining{false};
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, wire::ServerStream*> connections;
  // Receives one message when draining and no connection is left.
  net::experimental::concurrent_channel<void(boost::system::error_code)> drained;
  const ServerLimits limits;
  const FastAnswer fast;
  // Open connections, upgraded ones included.
  std::atomic<std::size_t> open{0};
  // Refusals at the connection cap; touched by the accept loop only.
  std::uint64_t refused_since_log = 0;
  std::optional<std::chrono::steady_clock::time_point> last_refusal_log;

  ServerShared(net::any_io_executor executor, ServerLimits server_limits, FastAnswer fast_answer);

  std::uint64_t add(wire::ServerStream* stream);
  bool is_draining() const { return draining.load(); }
  void remove(std::uint64_t id);
  // Marks the drain and stops the reads of the connections waiting for a request.
  void begin_drain();
  // Logs refusals at the cap at most once a second, with their count.
  void note_refused();
};

// One place under the connection cap, given back when the connection ends.
struct ConnectionSlot {
  std::shared_ptr<ServerShared> shared;
  explicit ConnectionSlot(std::shared_ptr<ServerShared> s) : shared(std::move(s)) { ++shared->open; }
  ConnectionSlot(ConnectionSlot&& other) noexcept : shared(std::move(other.shared)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (shared) --shared->open;
  }
};

// Serves the requests of one accepted connection until it closes or leaves
// the server by an upgrade.
net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state, net::ip::tcp::socket socket,
                                      ConnectionSlot slot);

}  // namespace velmora::app::server
