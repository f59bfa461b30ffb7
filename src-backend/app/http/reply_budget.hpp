#pragma once

// The reply bytes a listener holds in memory for peers that have not taken
// them yet, and the replies being built, kept within one budget.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/http/http_limits.hpp"
#include "app/http/http_server_stream.hpp"
#include "app/http/http_types.hpp"
#include "app/http/reply_writer.hpp"
#include "base/log_rate.hpp"

namespace velmora::app::wire {

// The bytes held in memory for replies: a reply as it is kept (as built, or
// packed), from when its service hands it over until its write ends, and a
// large reply's build before it starts.
// A reply whose bytes would take the held total past the limit closes other
// replies' connections until it fits, only those that do not move (a reply
// moves while its peer took a byte within `quiet_transfer_age`, or, its
// window full, within `full_window_age`, whether its reader or its kernel
// took it, or keeps the floor rate on average since its request; or while
// the server has yet to write it): the replies of the peer holding the most
// in all first, then those quiet for `quiet_transfer_age`, then of one peer
// the one quiet the longest. A reply that moves is never closed for room.
// A peer is the terminal whose credentials the request showed, or the
// connection alone. The reply making room is never closed for it: one
// larger than the whole budget is held alone. Replies read from files
// (Reply::body_file) hold a piece only and are not counted.
// A large build, counted at what its kind's last build held at its peak,
// waits for room (reserve), closing only replies that do not
// move: of terminals holding more, and its own terminal's once quiet for
// `full_window_age` or past its wait (`reply_build_wait`). The build of a
// terminal that holds no large download (none built, held in memory or
// spooled) starts whenever its bytes fit; a terminal's further one waits
// its turn, the next of its terminal's in arrival order, and starts only
// while its reply, once built, leaves the last room, the largest kind's
// last build, for a terminal that holds none (or nothing else is held), and
// the replies its terminal keeps in memory, its own with them, stay within
// its share of the rest: the budget less the last room, shared by the
// terminals holding large downloads and one more, still to come (alone, a
// terminal has no share to keep). Of the waiters that may start, the one
// with the fewest of its terminal's downloads before it goes first, then
// the terminal holding the least; none goes before a waiter of a terminal
// that holds none. Its waits count from when it is the next of its
// terminal's: at `kRefusedAfterWaits` times its
// wait it is refused, and a terminal's build past `kWaitingPerPeer` of its
// own waiting is refused at once as such (crowded), since each holds a
// connection of the table. Of a kind not known yet, one build runs at a
// time until its first reply is known (the others refused likewise),
// counted meanwhile at the largest build of a kind known and starting, as
// the build of a terminal holding none, whenever that fits.
// A large reply is written as it is built (open_writer) into a file of its
// own, counted in the spool instead of the budget (`reply_spool_bytes`, its
// place growing with the file), whose replies that do not move give way to
// another as in the budget; past it, or past the free disk floor (also
// half-way), it is kept in memory in pieces packed one by one where they
// pack (a list's text does, some ten times), counted at its packed bytes.
class ReplyBudget {
 public:
  // Kinds whose last reply was smaller build without waiting.
  static constexpr std::uint64_t kLargeReply = std::uint64_t{1} << 20;
  // A build that has found no room for this many times `reply_build_wait` is refused.
  static constexpr int kRefusedAfterWaits = 2;
  // A terminal's builds that wait for room at once; its next one is
  // refused without waiting (Reserved::crowded).
  static constexpr std::size_t kWaitingPerPeer = 4;

  // One reply's place in the budget, given back when it ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    friend class ReplyBudget;
    Hold(ReplyBudget* budget, std::uint64_t ticket, std::uint64_t at_once = 0)
        : budget_(budget), ticket_(ticket), at_once_(at_once) {}
    ReplyBudget* budget_ = nullptr;
    // 0: a reply taken at once, `at_once_` bytes counted without a holder.
    std::uint64_t ticket_ = 0;
    std::uint64_t at_once_ = 0;
  };

  // A build's wait for room: its place (none: a kind known small, or the
  // connection closed meanwhile), or refused for want of room.
  struct Reserved {
    Hold hold;
    bool refused = false;
    // Refused at once: its terminal has kWaitingPerPeer builds waiting.
    bool crowded = false;
    // Given up: the connection closed or its peer left meanwhile.
    bool gone = false;
  };

  explicit ReplyBudget(const ServerLimits& limits);
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  // Counts `bytes` of a reply held for the peer of `stream` until the hold
  // ends, making room first; `peer` names the terminal that asked (empty:
  // the connection is a peer of its own). With `kind`, the size is kept as
  // that kind's last, and `build_peak` (the most its build held at once,
  // when told) as what its next build counts. A reply the connection's socket takes at once
  // (ServerStreamState::takes_at_once) that fits without making room is
  // counted alone, without the lock: never closed for room (its write does
  // not wait), and its end has the allocator give nothing back.
  // With `kept`, the reply is kept by its writer (open_writer), `*kept`
  // bytes of it in memory, counted there: nothing more is held.
  Hold hold(const std::shared_ptr<ServerStreamState>& stream, std::string peer, std::uint64_t bytes,
            std::string_view kind = {}, std::uint64_t build_peak = 0, std::optional<std::uint64_t> kept = {});

  // Whether a build of `kind` is counted: its last reply was large.
  ReplyKindSize kind_size(std::string_view kind);
  // Waits until the build of a reply of `kind` for `peer` (the terminal
  // whose credentials were checked) fits, counted at what its kind's last
  // build held at its peak (its reply at least) until the hold ends (none: a kind known small); refused when it has not
  // fitted within kRefusedAfterWaits times `reply_build_wait`. Of a kind
  // not known, the first build's place, counting the largest build known
  // (none known: nothing); the others wait for it (then kind_size tells
  // again). Nothing is counted when the connection closed or its peer left
  // meanwhile (ServerStreamState::peer_left; Reserved::gone).
  boost::asio::awaitable<Reserved> reserve(std::shared_ptr<ServerStreamState> stream, std::string peer,
                                           std::string kind);

  // A writer that keeps a large reply as it is built (ReplyWriter): in a
  // file of its own in `folder`, counted in the spool for the terminal
  // `peer` names by then while the spool has room and never closing a reply
  // that moves, else packed in memory and counted there at its packed bytes
  // once built (the build's reservation counts it before). Where no file
  // took it, that is logged at most once a second.
  std::shared_ptr<ReplyWriter> open_writer(const std::shared_ptr<ServerStreamState>& stream,
                                           std::function<std::string()> peer, std::filesystem::path folder);

 private:
  struct Holder {
    std::weak_ptr<ServerStreamState> stream;
    std::string peer;
    std::uint64_t bytes = 0;
    // A build's reservation: never closed for room.
    bool building = false;
    // The first build of this kind, the others of it waiting meanwhile.
    std::string probe;
    // A reply written to its file, counted in the spool, not the budget.
    bool spooled = false;
    // A reply packed in memory (its packed bytes counted): a large download
    // whatever its bytes.
    bool packed = false;
  };
  struct Waiter {
    std::string peer;
    // What the build counts; its kind's last reply's bytes, and what the
    // last one kept in memory kept there (0: none was).
    std::uint64_t bytes = 0;
    std::uint64_t size = 0;
    std::uint64_t kept = 0;
    // The first build of this kind not known yet (empty: of a kind known),
    // counted at the largest build known and going as a terminal's first.
    std::string probe;
  };
  // Grows the spooled reply of `place` (none yet: a new one) to `bytes`,
  // making room in the spool; false when there is none (`place` then ends).
  bool grow_spooled(const std::shared_ptr<ServerStreamState>& stream, const std::string& peer, Hold& place,
                    std::uint64_t bytes);
  // Counts `bytes` of a packed reply in memory, making room first.
  Hold hold_packed(const std::shared_ptr<ServerStreamState>& stream, std::string peer, std::uint64_t bytes);
  // Ends ticket's hold; ticket 0: a reply taken at once, of `at_once` bytes.
  void release(std::uint64_t ticket, std::uint64_t at_once);
  // The first build of a kind not known yet: the others of that kind wait
  // until its reply is known (none to count then) or the first ends. It
  // counts the largest build known (largest_build) until its reply is
  // held, and waits for that room as the build of a terminal holding none.
  boost::asio::awaitable<Reserved> first_build(std::shared_ptr<ServerStreamState> stream, std::string peer,
                                               std::string kind);
  // Waits until waiter `ticket` may start and takes its place; refused
  // past its waits; none once its caller is gone.
  boost::asio::awaitable<Reserved> wait_for_room(std::shared_ptr<ServerStreamState> stream, std::uint64_t ticket);
  // What the largest build of a kind whose last reply was large held at its
  // peak (0: none known).
  std::uint64_t largest_build() const;
  bool known_kind(std::string_view kind);
  // The holder that gives way first for a reply of `peer` holding `bytes`
  // on `asking` (a build's, when `building`; `late`: past its wait), never
  // one of `asking`'s own nor one that moves, nor for a build another
  // peer's unless that holds more, nor its own peer's until quiet for the
  // full window age or `late`; or none. Only replies counted where `bytes`
  // would be (`spooled`: the spool, else the budget) are looked at.
  std::map<std::uint64_t, Holder>::iterator first_to_give_way_locked(const ServerStreamState* asking,
                                                                     const std::string& peer, std::uint64_t bytes,
                                                                     bool building, bool late, bool spooled,
                                                                     std::chrono::steady_clock::time_point now);
  // Closes what gives way until `bytes` more fit, leaving `beside` free in
  // the budget too; whether they do.
  bool make_room_locked(const ServerStreamState* asking, const std::string& peer, std::uint64_t bytes, bool building,
                        bool late, std::chrono::steady_clock::time_point now,
                        std::vector<std::shared_ptr<ServerStreamState>>& to_close, bool spooled = false,
                        std::uint64_t beside = 0);
  // The terminals' large downloads, looked at once for the waiters.
  struct Downloads {
    // By terminal: its connections with a build counted, or a large reply
    // held in memory or spooled.
    std::map<std::string_view, std::size_t> running;
    // By waiter: its place among its terminal's downloads, those running
    // first, then its waiters in arrival order (one for a peer of its own).
    std::map<std::uint64_t, std::size_t> places;
    // By terminal: what it holds in memory, as the budget counts it, and of
    // that its replies (its builds not counted).
    std::map<std::string_view, std::uint64_t> totals;
    std::map<std::string_view, std::uint64_t> kept;
    // Of those replies, the ones that move (the others give way to its
    // builds past their wait).
    std::map<std::string_view, std::uint64_t> kept_moving;
    // Terminals with a large download running.
    std::size_t holding = 0;
    // What a reply file could take now, in the spool and on its disk.
    std::uint64_t spool_room = 0;
    // The room a terminal's further download leaves: the largest kind's
    // last build, as its build counts.
    std::uint64_t last_room = 0;
    std::size_t running_of(std::string_view peer) const;
    std::uint64_t total_of(std::string_view peer) const;
  };
  Downloads downloads_locked(std::chrono::steady_clock::time_point now) const;
  // Whether waiter `ticket` is the next of its terminal's: its first, or the
  // one after those running.
  bool is_next_locked(const Downloads& downloads, std::uint64_t ticket) const;
  // The room waiter `ticket` needs beside its build's bytes: none for its
  // terminal's first, else what its reply and the last room take beyond them.
  std::uint64_t room_beside_locked(const Downloads& downloads, std::uint64_t ticket) const;
  // What waiter's reply will keep in memory once built: none while the
  // spool and its disk have room for it, else what its kind's last reply
  // kept there, or, none kept yet, its bytes.
  std::uint64_t expected_kept_locked(const Downloads& downloads, const Waiter& waiter) const;
  // Whether waiter `ticket`, the next of its terminal's, stays within its
  // terminal's share once built: its first always; a further one while the
  // replies its terminal keeps in memory, with its own, take no more than
  // what the last room leaves shared by the terminals holding downloads and
  // one more (of a kind none of which was kept in memory yet, a terminal
  // keeping nothing there may keep one).
  // Past its wait (`late`), only its terminal's replies that move count.
  bool eligible_locked(const Downloads& downloads, std::uint64_t ticket, bool late = false) const;
  // Whether waiter `ticket` may start as far as the held bytes tell (it is
  // the next of its terminal's and it fits, with the room beside it).
  bool may_start_locked(const Downloads& downloads, std::uint64_t ticket) const;
  // Whether waiter `ticket` has the turn among those that may start.
  bool has_turn_locked(const Downloads& downloads, std::uint64_t ticket) const;
  std::uint64_t add_holder_locked(Holder holder);
  // The builds of `peer` waiting for room.
  std::size_t waiting_of_locked(const std::string& peer) const;
  // Whether any reply or build is counted in the budget (not the spool).
  bool holds_memory_locked() const;
  // Takes a holder's bytes off the total it counts in.
  void uncount_locked(const Holder& holder);
  void close_for_room(std::vector<std::shared_ptr<ServerStreamState>>& to_close);
  // Logs the connections closed for room, and the builds refused, at most
  // once a second each.
  void note_closed(std::uint64_t closed);
  void note_refused(bool crowded = false);
  void note_not_spooled(const std::string& reason);

  const std::uint64_t limit_;
  const ServerLimits limits_;
  std::mutex mutex_;
  // Changed under the lock; read without it for a reply taken at once.
  std::atomic<std::uint64_t> held_{0};
  // Replies taken at once (Hold::at_once_).
  std::atomic<std::uint64_t> held_at_once_{0};
  // Replies written to their files (under the lock), and their folder.
  std::uint64_t spooled_ = 0;
  std::filesystem::path spool_folder_;
  std::uint64_t next_ticket_ = 1;
  // By ticket: the reply held the longest first.
  std::map<std::uint64_t, Holder> holders_;
  std::map<std::uint64_t, Waiter> waiters_;
  // Of each kind reserved for, its last reply's bytes and what its build
  // held at its peak (the reply's at least), under their own lock (taken
  // after `mutex_` where both are).
  struct KindBytes {
    std::uint64_t reply = 0;
    std::uint64_t build = 0;
    // What the last reply kept in memory there kept (a file keeps none).
    std::uint64_t kept = 0;
  };
  mutable std::mutex kinds_mutex_;
  std::map<std::string, KindBytes, std::less<>> kind_bytes_;
  // Kinds whose first build runs.
  std::set<std::string, std::less<>> probing_;
  std::uint64_t closed_since_log_ = 0;
  std::uint64_t refused_since_log_ = 0;
  std::uint64_t crowded_since_log_ = 0;
  std::uint64_t not_spooled_since_log_ = 0;
  // One line a second.
  logging::LineRate log_rate_{logging::RateLimits{.lines_per_kind = 1}};
};

}  // namespace velmora::app::wire
