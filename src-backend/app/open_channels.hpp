#pragma once

// The open /ws channel sockets, so that the shutdown can close every one
// with 1001 before the database closes.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace velmora::app {

class OpenChannels {
 public:
  // Adds an open socket with the request that makes it close with 1001 (from
  // any thread, never waiting); once the shutdown began it is asked at once.
  std::uint64_t add(std::function<void()> go_away);
  void remove(std::uint64_t id);
  std::size_t size() const;
  // Asks every open socket to go away, then waits until each has gone or
  // `limit` has passed.
  boost::asio::awaitable<void> close_all(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  bool closing_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, std::function<void()>> open_;
};

// Keeps a socket in the set for its lifetime.
struct OpenChannelEntry {
  OpenChannels& channels;
  std::uint64_t id;
  OpenChannelEntry(OpenChannels& set, std::function<void()> go_away) : channels(set), id(set.add(std::move(go_away))) {}
  OpenChannelEntry(const OpenChannelEntry&) = delete;
  OpenChannelEntry& operator=(const OpenChannelEntry&) = delete;
  ~OpenChannelEntry() { channels.remove(id); }
};

}  // namespace velmora::app
