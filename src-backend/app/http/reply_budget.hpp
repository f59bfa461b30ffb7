#pragma once

// The reply bytes a listener holds in memory for peers that have not taken
// them yet, kept within one budget.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/http/http_server_stream.hpp"
#include "base/log_rate.hpp"

namespace velmora::app::wire {

// Replies built in memory, counted from when their service hands them over
// until their write ends. A reply whose bytes would take the held total past
// the limit closes other replies' connections until it fits: first those
// whose peer has taken no byte for `quiet_age` (a write waiting on it
// since then without one), then those that move; within each, the replies
// of the peer holding the most in all first, and of one peer the one quiet
// the longest. A peer is the terminal whose credentials the request showed,
// or the connection alone. The reply making room is never closed for it: one
// larger than the whole budget is held alone. Replies read from files
// (Reply::body_file) hold a piece only and are not counted.
class ReplyBudget {
 public:
  // One reply's place in the budget, given back when it ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class ReplyBudget;
    Hold(ReplyBudget* budget, std::uint64_t ticket) : budget_(budget), ticket_(ticket) {}
    ReplyBudget* budget_ = nullptr;
    std::uint64_t ticket_ = 0;
  };

  ReplyBudget(std::uint64_t limit_bytes, std::chrono::steady_clock::duration quiet_age)
      : limit_(limit_bytes), quiet_age_(quiet_age) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  // Counts `bytes` of a reply held for the peer of `stream` until the hold
  // ends, making room first; `peer` names the terminal that asked (empty:
  // the connection is a peer of its own).
  Hold hold(const std::shared_ptr<ServerStreamState>& stream, std::string peer, std::uint64_t bytes);

 private:
  struct Holder {
    std::weak_ptr<ServerStreamState> stream;
    std::string peer;
    std::uint64_t bytes = 0;
  };
  void release(std::uint64_t ticket);
  // The holder that gives way first for a reply of `peer` holding `bytes`
  // on `asking`, never one of `asking`'s own, or none; under `mutex_`.
  std::map<std::uint64_t, Holder>::iterator first_to_give_way_locked(const ServerStreamState* asking,
                                                                     const std::string& peer, std::uint64_t bytes,
                                                                     std::chrono::steady_clock::time_point now);
  // Logs the connections closed for room at most once a second.
  void note_closed(std::uint64_t closed);

  const std::uint64_t limit_;
  const std::chrono::steady_clock::duration quiet_age_;
  std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 1;
  // By ticket: the reply held the longest first.
  std::map<std::uint64_t, Holder> holders_;
  std::uint64_t closed_since_log_ = 0;
  // One line a second.
  logging::LineRate log_rate_{logging::RateLimits{.lines_per_kind = 1}};
};

}  // namespace velmora::app::wire
