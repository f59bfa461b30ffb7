#pragma once

// The open /ws channel sockets, so that the shutdown can close every one
// with 1001 before the database closes, and a terminal's own ones can be
// closed when its credentials end; and the bounds on them: open channels
// in all and per terminal, how fast one terminal's key may ask for more,
// how many opens may fail their credential check in all, and how often an
// open stamps its terminal's last online time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/environment_setting.hpp"

namespace velmora::app::ws_channel {

// Close codes the channels send.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
// The terminal's credentials ended (deleted, deactivated or given a new key).
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::uint16_t kCloseTryAgainLater = 1013;
// A newer channel of the same terminal and capability took this one's place.
inline constexpr std::uint16_t kCloseReplaced = 4000;

}  // namespace velmora::app::ws_channel

namespace velmora::app {

enum class ChannelKind : std::uint8_t { Print, Realtime };

// The terminal a channel socket serves.
struct ChannelOwner {
  std::string tax_id;
  std::string terminal_id;
  ChannelKind kind = ChannelKind::Realtime;
  // When its credential check began (none: unknown): a socket whose
  // terminal's channels were closed since (close_terminal) is asked to
  // close as it is listed, its check having read what no longer holds.
  std::chrono::steady_clock::time_point checked_from{};
};

// Asks a socket to close with the given close code (from any thread, never waiting).
using ChannelGoAway = std::function<void(std::uint16_t code)>;

// What a channel's peer may send, frames (pings and closes among them) and
// bytes as they come off the socket: so many a second, after a burst of
// kSendBurstSeconds of them.
struct SendRate {
  std::uint64_t frames_per_second = 64;
  std::uint64_t bytes_per_second = 256 * 1024;
};
inline constexpr std::uint32_t kSendBurstSeconds = 4;

// Answers a channel's peer owes for what it was sent, most held at once,
// and the bytes one may bring.
inline constexpr std::uint64_t kMostAnswersOwed = 64;
inline constexpr std::uint64_t kMostAnswerBytes = 1024;

// A budget of frames and bytes at a SendRate, spent by one channel or by
// all of one terminal's; safe from any thread. What the peer sends in
// answer to what it was sent (`owe`) is taken from what it owes first and
// spends nothing.
class SendBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SendBudget(SendRate rate, Clock::time_point now = Clock::now());
  // Spends what a read brought, whatever is left, past what is owed; false
  // when the budget is spent past what it held (a debt of at most one
  // burst is kept).
  bool spend(std::uint64_t frames, std::uint64_t bytes, Clock::time_point now = Clock::now());
  // The peer was sent what asks for `frames` answers of at most `bytes` in
  // all: so much of what it sends next is free (at most kMostAnswersOwed
  // frames of kMostAnswerBytes owed at once).
  void owe(std::uint64_t frames, std::uint64_t bytes);
  // How long until the budget is out of debt; zero when it is.
  Clock::duration wait(Clock::time_point now = Clock::now());
  // Untouched long enough to be as full as a new one.
  bool full(Clock::time_point now) const;

 private:
  void refill_locked(Clock::time_point now);
  const SendRate rate_;
  mutable std::mutex mutex_;
  double frames_;
  double bytes_;
  Clock::time_point at_;
  std::uint64_t owed_frames_ = 0;
  std::uint64_t owed_bytes_ = 0;
};

struct ChannelBounds {
  // Open channels of one terminal and capability; the next one asks the
  // oldest of them to close (ws_channel::kCloseReplaced), so a till whose
  // line dropped gets its channel back at once.
  std::size_t per_terminal = 4;
  // Upgraded /ws connections in all, from the credential check to the
  // socket's end, and refused opens' connections held (hold_refused); past
  // it an open is refused unless the terminal it names has a channel of
  // that capability that can give way, or a held one can close. Held within
  // the descriptors left (configured_channel_bounds).
  std::size_t most_open = 16384;
  // Opens one terminal id and key may ask for: a burst, then so many a minute.
  std::uint32_t open_burst = 16;
  std::uint32_t opens_per_minute = 60;
  // Opens whose credentials fail, in all whatever id and key they name: a
  // burst, then so many a second. An id and key that passed lately is not
  // held to it.
  std::uint32_t failed_burst = 64;
  std::uint32_t failed_per_second = 16;
  // The least time between two stamps of a terminal's last online time.
  std::chrono::seconds stamp_every{60};
  // What one channel's peer may send; all of one terminal's channels
  // together may send twice that (OpenChannels::terminal_sends).
  SendRate channel_sends;
};

// From VELMORA_WS_PER_TERMINAL, VELMORA_WS_MAX_CHANNELS (each at most
// 2^20), VELMORA_WS_OPEN_BURST (at most 1,000,000),
// VELMORA_WS_OPENS_PER_MINUTE (at most 60,000,000),
// VELMORA_WS_FRAMES_PER_SECOND (at most 1,000,000) and
// VELMORA_WS_BYTES_PER_SECOND (at most 2^30); `most_open` is held
// within the descriptors left beside `http_connections`, the listener's line
// of `waiting_newcomers` and a reserve (`descriptor_room`). channel_settings
// lists them for the start's check.
ChannelBounds configured_channel_bounds(std::size_t http_connections, std::size_t waiting_newcomers);
std::span<const WholeSetting> channel_settings();
// Descriptors the channels may hold under a soft limit of `limit`, beside
// `http_connections` and the `waiting_newcomers` of the listener's line,
// keeping a reserve for the database, the log and accepting.
std::size_t descriptor_room(std::uint64_t limit, std::size_t http_connections, std::size_t waiting_newcomers);

// Why an open may not go on: its id and key open too fast, no place is left,
// or opens that fail their credentials have spent their budget in all.
enum class OpenRefusal : std::uint8_t { None, TooFast, Full, Failing };

// An open's place in `most_open`, from before its credential check until its
// socket ends; given back when dropped.
class ChannelPlace;

class OpenChannels {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OpenChannels(ChannelBounds bounds = {});
  ~OpenChannels();
  const ChannelBounds& bounds() const { return bounds_; }

  // Before any database work of an open: a place, or why there is none.
  // The rate is kept per terminal id and key (a wrong key spends nothing
  // of the right one's); an id and key not seen passing lately also takes
  // one of the failed opens' budget in all, given back when it passes
  // (`checked`), unless `held_to_failed` is false: no one could tell its id
  // and key yet (the terminals were never read, as while the database
  // starts), so a terminal's open then waits for no stranger's.
  std::shared_ptr<ChannelPlace> ask_to_open(std::string_view terminal_id, std::string_view api_key, ChannelKind kind,
                                            OpenRefusal& refusal, Clock::time_point now = Clock::now(),
                                            bool held_to_failed = true);
  // The open's credential check ended: an id and key that passed is known
  // to pass (and gives back what it took of the failed budget); one that
  // failed is known no more.
  void checked(ChannelPlace& place, std::string_view terminal_id, std::string_view api_key, bool passed,
               Clock::time_point now = Clock::now());
  // A terminal has this id and key (TerminalDirectory): its opens are not
  // held to the failed opens' budget, as if it had passed.
  void vouch(std::string_view terminal_id, std::string_view api_key, Clock::time_point now = Clock::now());
  // Places taken and not given back.
  std::size_t places() const;
  // A place for a refused open's connection, kept while the peer holds it
  // so that one reopening whatever ends does not come back at once; none
  // once held refusals fill their share (half the bound in all, leaving
  // the rest to channels) or the bound in all is reached. At the bound an
  // open that would be let in closes first the oldest held connection of
  // the key holding the most (`close`, from any thread, never waiting).
  std::shared_ptr<ChannelPlace> hold_refused(std::string_view terminal_id, std::string_view api_key,
                                             std::function<void()> close);
  std::size_t held_refused() const;
  // Whether an open of the terminal should stamp its last online time now:
  // true at most once per `stamp_every` for one terminal, the time taken
  // as stamped; `unstamped` forgets a stamp whose write failed.
  bool stamp_due(std::string_view tax_id, std::string_view terminal_id, Clock::time_point now = Clock::now());
  void unstamped(std::string_view tax_id, std::string_view terminal_id);
  // The budget all the channels of one terminal spend together (twice a
  // channel's rate), kept while it is in use or not yet full again.
  std::shared_ptr<SendBudget> terminal_sends(std::string_view tax_id, std::string_view terminal_id,
                                             Clock::time_point now = Clock::now());

  // Adds an open socket of `owner` with its request to close; once the
  // shutdown began it is asked at once (1001). Past `per_terminal` open
  // ones of the owner's terminal and kind, the oldest are asked to close.
  std::uint64_t add(ChannelOwner owner, ChannelGoAway go_away);
  void remove(std::uint64_t id);
  // The socket `id` was replaced by a newer one of its terminal and kind
  // outside this set (the print hub hands a terminal's tasks to its newest
  // channel): asked to close with ws_channel::kCloseReplaced, and logged.
  void replaced(std::uint64_t id);
  std::size_t size() const;
  // Asks every open socket to go away (1001), then waits until each has
  // gone or `limit` has passed.
  boost::asio::awaitable<void> close_all(std::chrono::milliseconds limit);
  // Asks the open sockets of one terminal to close with `code`, and those
  // listed later whose check began before now; how many were asked.
  std::size_t close_terminal(std::string_view tax_id, std::string_view terminal_id, std::uint16_t code,
                             Clock::time_point now = Clock::now());

 private:
  friend class ChannelPlace;
  struct Entry {
    ChannelOwner owner;
    ChannelGoAway go_away;
    // Asked to close: no longer one of its terminal's open channels.
    bool leaving = false;
  };
  struct Bucket {
    double tokens = 0;
    Clock::time_point at;
  };
  bool take_token_locked(std::uint64_t key, Clock::time_point now);
  // One of the failed opens' budget; false when it is spent.
  bool take_failed_token_locked(Clock::time_point now);
  // The id and key (bucket key) known to pass until kPassedLife from `now`.
  void pass_locked(std::uint64_t key, Clock::time_point now);
  // Asks `entry` to close as replaced, once; the request to make outside the lock.
  static void replace_locked(Entry& entry, std::vector<ChannelGoAway>& requests);
  bool holds_kind_locked(std::string_view terminal_id, ChannelKind kind) const;

  struct Held {
    std::uint64_t key;
    std::function<void()> close;
  };
  // Closes the oldest held connection of the key holding the most; false when none is held.
  bool close_a_held_locked(std::vector<std::function<void()>>& closes);

  const ChannelBounds bounds_;
  mutable std::mutex mutex_;
  bool closing_ = false;
  std::uint64_t next_id_ = 0;
  std::size_t places_ = 0;
  std::unordered_map<std::uint64_t, Entry> open_;
  std::unordered_map<std::uint64_t, Bucket> buckets_;
  std::uint64_t next_held_ = 0;
  std::map<std::uint64_t, Held> held_;
  // The failed opens' budget, in all.
  double failed_tokens_;
  Clock::time_point failed_at_{};
  // Ids and keys that passed their check lately (bucket keys), until when.
  std::unordered_map<std::uint64_t, Clock::time_point> passed_;
  // Terminals' last stamps of their online time.
  std::unordered_map<std::string, Clock::time_point> stamped_;
  // Terminals whose channels were closed, when, and the code: kept a while
  // for the sockets whose check was under way then.
  struct Ended {
    Clock::time_point at;
    std::uint16_t code;
  };
  std::unordered_map<std::string, Ended> ended_;
  // Terminals' send budgets.
  std::unordered_map<std::string, std::shared_ptr<SendBudget>> sends_;
};

class ChannelPlace {
 public:
  explicit ChannelPlace(OpenChannels& channels, std::optional<std::uint64_t> held = std::nullopt)
      : channels_(channels), held_(held) {}
  ChannelPlace(const ChannelPlace&) = delete;
  ChannelPlace& operator=(const ChannelPlace&) = delete;
  ~ChannelPlace();

 private:
  friend class OpenChannels;
  OpenChannels& channels_;
  std::optional<std::uint64_t> held_;
  // Took one of the failed opens' budget, not yet settled by `checked`.
  bool failed_token_ = false;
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
