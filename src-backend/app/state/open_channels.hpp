#pragma once

// The open /ws channel sockets, so that the shutdown can close every one
// with 1001 before the database closes, and a terminal's own ones can be
// closed when its credentials end.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::app::ws_channel {

// Close codes the channels send.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
// The terminal's credentials ended (deleted, deactivated or given a new key).
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::uint16_t kCloseTryAgainLater = 1013;

}  // namespace velmora::app::ws_channel

namespace velmora::app {

// The terminal a channel socket serves.
struct ChannelOwner {
  std::string tax_id;
  std::string terminal_id;
};

// Asks a socket to close with the given close code (from any thread, never waiting).
using ChannelGoAway = std::function<void(std::uint16_t code)>;

class OpenChannels {
 public:
  // Adds an open socket of `owner` with its request to close; once the
  // shutdown began it is asked at once (1001).
  std::uint64_t add(ChannelOwner owner, ChannelGoAway go_away);
  void remove(std::uint64_t id);
  std::size_t size() const;
  // Asks every open socket to go away (1001), then waits until each has
  // gone or `limit` has passed.
  boost::asio::awaitable<void> close_all(std::chrono::milliseconds limit);
  // Asks the open sockets of one terminal to close with `code`; how many were asked.
  std::size_t close_terminal(std::string_view tax_id, std::string_view terminal_id, std::uint16_t code);

 private:
  struct Entry {
    ChannelOwner owner;
    ChannelGoAway go_away;
  };
  mutable std::mutex mutex_;
  bool closing_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Entry> open_;
};

// Keeps a socket in the set for its lifetime.
struct OpenChannelEntry {
  OpenChannels& channels;
  std::uint64_t id;
  OpenChannelEntry(OpenChannels& set, ChannelOwner owner, ChannelGoAway go_away)
      : channels(set), id(set.add(std::move(owner), std::move(go_away))) {}
  OpenChannelEntry(const OpenChannelEntry&) = delete;
  OpenChannelEntry& operator=(const OpenChannelEntry&) = delete;
  ~OpenChannelEntry() { channels.remove(id); }
};

}  // namespace velmora::app
