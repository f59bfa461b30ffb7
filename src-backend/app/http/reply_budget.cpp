#include "app/http/reply_budget.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/http/reply_file.hpp"
#include "base/free_space.hpp"
#include "base/log.hpp"

namespace velmora::app::wire {

using Clock = std::chrono::steady_clock;

namespace {

// How often a waiting build looks for room again.
constexpr std::chrono::milliseconds kReserveStep{20};

// Whether a held reply moves: the server has yet to write it, its peer
// keeps the floor rate on average, or it took a byte within the quiet age;
// with its window full, within the full window age (a reader between reads
// may take a large share of its buffer before its window reopens).
bool moves(const ConnectionLook& look, Clock::time_point now, const ServerLimits& limits) {
  if (look.phase != ConnectionPhase::Writing || !look.waiting) return true;
  if (look.floor_on_average) return true;
  if (look.moved == Clock::time_point::min()) return false;
  return look.moved > now - (look.window_full ? limits.full_window_age : limits.quiet_transfer_age);
}

}  // namespace

ReplyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), ticket_(other.ticket_), at_once_(other.at_once_) {}

ReplyBudget::Hold& ReplyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->release(ticket_, at_once_);
    budget_ = std::exchange(other.budget_, nullptr);
    ticket_ = other.ticket_;
    at_once_ = other.at_once_;
  }
  return *this;
}

ReplyBudget::Hold::~Hold() {
  if (budget_) budget_->release(ticket_, at_once_);
}

ReplyBudget::ReplyBudget(const ServerLimits& limits) : limit_(limits.reply_budget_bytes), limits_(limits) {}

std::map<std::uint64_t, ReplyBudget::Holder>::iterator ReplyBudget::first_to_give_way_locked(
    const ServerStreamState* asking, const std::string& peer, std::uint64_t bytes, bool building, bool late,
    bool spooled, Clock::time_point now) {
  std::map<std::string, std::uint64_t> peer_totals;
  for (const auto& [ticket, holder] : holders_) {
    if (!holder.peer.empty() && holder.spooled == spooled) peer_totals[holder.peer] += holder.bytes;
  }
  const std::uint64_t asking_total = bytes + (peer.empty() ? 0 : peer_totals[peer]);
  // Gives way first: the larger peer total, then quiet past the quiet age,
  // then quiet the longest, then held the longest (the lower ticket).
  using Place = std::tuple<std::uint64_t, bool, Clock::duration>;
  auto chosen = holders_.end();
  Place best{};
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    if (it->second.building || it->second.spooled != spooled) continue;
    auto stream = it->second.stream.lock();
    // The connection asking for room keeps what it already holds.
    if (stream && stream.get() == asking) continue;
    auto look = stream ? stream->look(now) : std::nullopt;
    // Ended already: its bytes are on their way back.
    if (!look) return it;
    const std::uint64_t total = it->second.peer.empty() ? it->second.bytes : peer_totals[it->second.peer];
    const bool moving = moves(*look, now, limits_);
    Clock::duration quiet{0};
    if (look->phase == ConnectionPhase::Writing) {
      auto quiet_since = look->moved == Clock::time_point::min() ? look->waiting_since
                                                                 : std::max(look->moved, look->waiting_since);
      quiet = now - quiet_since;
    }
    // A reply whose peer takes it at its own pace keeps it, whatever asks.
    if (moving) continue;
    // Against a build, another peer's reply gives way only for a peer
    // holding less, and its own terminal's only once quiet for the full
    // window age (or the build has waited its limit), as its reader may not
    // have reached its first window's end.
    const bool own = !peer.empty() && it->second.peer == peer;
    if (building && !own && total <= asking_total) continue;
    if (building && own && !late && quiet < limits_.full_window_age) continue;
    Place place{total, quiet >= limits_.quiet_transfer_age, quiet};
    if (chosen == holders_.end() || place > best) {
      chosen = it;
      best = place;
    }
  }
  return chosen;
}

bool ReplyBudget::make_room_locked(const ServerStreamState* asking, const std::string& peer, std::uint64_t bytes,
                                   bool building, bool late, Clock::time_point now,
                                   std::vector<std::shared_ptr<ServerStreamState>>& to_close, bool spooled,
                                   std::uint64_t beside) {
  auto fits = [&] {
    return spooled ? spooled_ + bytes <= limits_.reply_spool_bytes : held_ + held_at_once_ + bytes + beside <= limit_;
  };
  while (!fits()) {
    auto gives_way = first_to_give_way_locked(asking, peer, bytes, building, late, spooled, now);
    if (gives_way == holders_.end()) return false;
    uncount_locked(gives_way->second);
    if (auto other = gives_way->second.stream.lock()) to_close.push_back(std::move(other));
    holders_.erase(gives_way);
  }
  return true;
}

std::uint64_t ReplyBudget::add_holder_locked(Holder holder) {
  const std::uint64_t ticket = next_ticket_++;
  if (holder.spooled) spooled_ += holder.bytes;
  else held_ += holder.bytes;
  holders_.emplace(ticket, std::move(holder));
  return ticket;
}

std::size_t ReplyBudget::waiting_of_locked(const std::string& peer) const {
  std::size_t count = 0;
  for (const auto& [ticket, waiter] : waiters_) count += waiter.peer == peer ? 1 : 0;
  return count;
}

bool ReplyBudget::holds_memory_locked() const {
  for (const auto& [ticket, holder] : holders_) {
    if (!holder.spooled) return true;
  }
  return false;
}

void ReplyBudget::uncount_locked(const Holder& holder) {
  if (holder.spooled) spooled_ -= holder.bytes;
  else held_ -= holder.bytes;
}

void ReplyBudget::close_for_room(std::vector<std::shared_ptr<ServerStreamState>>& to_close) {
  // Closed outside the budget's lock: each write waiting on them fails now.
  std::uint64_t closed = 0;
  for (auto& other : to_close) closed += other->evict_now() ? 1 : 0;
  to_close.clear();
  if (closed > 0) note_closed(closed);
}

ReplyBudget::Hold ReplyBudget::hold(const std::shared_ptr<ServerStreamState>& stream, std::string peer,
                                    std::uint64_t bytes, std::string_view kind, std::uint64_t build_peak,
                                    std::optional<std::uint64_t> kept) {
  if (!kind.empty()) {
    std::lock_guard lock(kinds_mutex_);
    const std::uint64_t in_memory = kept.value_or(bytes);
    // Its build's peak where the allocator told it, else its reply's bytes.
    KindBytes last{bytes, build_peak > 0 ? std::max(in_memory, build_peak) : bytes, in_memory};
    auto known = kind_bytes_.find(kind);
    // A reply its file took tells nothing of what the next keeps in memory
    // when the spool or the disk has no room: the last one kept there does.
    if (in_memory == 0 && known != kind_bytes_.end()) last.kept = known->second.kept;
    if (known != kind_bytes_.end()) known->second = last;
    else kind_bytes_.emplace(std::string(kind), last);
  }
  // Counted where its writer keeps it.
  if (kept) return Hold{};
  if (bytes > 0 && stream && stream->takes_at_once(bytes)) {
    const std::uint64_t others = held_at_once_.fetch_add(bytes);
    if (held_.load() + others + bytes <= limit_) return Hold(this, 0, bytes);
    held_at_once_.fetch_sub(bytes);
  }
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    make_room_locked(stream.get(), peer, bytes, false, false, Clock::now(), to_close);
    ticket = add_holder_locked(Holder{stream, std::move(peer), bytes, false, {}});
  }
  close_for_room(to_close);
  return Hold(this, ticket);
}

ReplyBudget::Downloads ReplyBudget::downloads_locked(Clock::time_point now) const {
  Downloads downloads;
  // A download is a connection's: a reply being written to its file, still
  // held in memory meanwhile, counts once.
  std::map<std::string_view, std::set<const ServerStreamState*>> connections;
  for (const auto& [ticket, holder] : holders_) {
    if (holder.peer.empty()) continue;
    downloads.totals[holder.peer] += holder.spooled ? 0 : holder.bytes;
    auto stream = holder.stream.lock();
    if (!holder.spooled && !holder.building) {
      downloads.kept[holder.peer] += holder.bytes;
      auto look = stream ? stream->look(now) : std::nullopt;
      if (look && moves(*look, now, limits_)) downloads.kept_moving[holder.peer] += holder.bytes;
    }
    if (stream && (holder.building || holder.spooled || holder.packed || holder.bytes >= kLargeReply)) {
      connections[holder.peer].insert(stream.get());
    }
  }
  // A waiter's place: its terminal's downloads running, then its waiters
  // before it in arrival order, then itself.
  std::map<std::string_view, std::size_t> before;
  for (const auto& [peer, streams] : connections) before[peer] = downloads.running[peer] = streams.size();
  downloads.holding = connections.size();
  if (!spool_folder_.empty()) {
    const auto free = free_space(spool_folder_);
    const std::uint64_t disk = free && *free > limits_.reply_spool_free_floor_bytes
                                   ? *free - limits_.reply_spool_free_floor_bytes
                                   : 0;
    const std::uint64_t spool = limits_.reply_spool_bytes > spooled_ ? limits_.reply_spool_bytes - spooled_ : 0;
    downloads.spool_room = std::min(disk, spool);
  }
  for (const auto& [ticket, waiter] : waiters_) {
    // A kind's first goes as a terminal's first, behind none of its own.
    downloads.places[ticket] = waiter.peer.empty() || !waiter.probe.empty() ? 1 : ++before[waiter.peer];
  }
  downloads.last_room = largest_build();
  return downloads;
}

std::size_t ReplyBudget::Downloads::running_of(std::string_view peer) const {
  auto found = peer.empty() ? running.end() : running.find(peer);
  return found == running.end() ? 0 : found->second;
}

std::uint64_t ReplyBudget::Downloads::total_of(std::string_view peer) const {
  auto found = peer.empty() ? totals.end() : totals.find(peer);
  return found == totals.end() ? 0 : found->second;
}

std::uint64_t ReplyBudget::expected_kept_locked(const Downloads& downloads, const Waiter& waiter) const {
  if (waiter.size <= downloads.spool_room) return 0;
  return waiter.kept > 0 ? waiter.kept : waiter.size;
}

bool ReplyBudget::eligible_locked(const Downloads& downloads, std::uint64_t ticket, bool late) const {
  if (!is_next_locked(downloads, ticket)) return false;
  const auto& waiter = waiters_.at(ticket);
  // Its first, a kind's first, or no other terminal to share with.
  if (downloads.running_of(waiter.peer) == 0 || !waiter.probe.empty() || downloads.holding <= 1) return true;
  const auto& counted = late ? downloads.kept_moving : downloads.kept;
  const auto found = counted.find(waiter.peer);
  const std::uint64_t kept = found == counted.end() ? 0 : found->second;
  const std::uint64_t shared = limit_ - std::min(limit_, downloads.last_room);
  // Shared with one terminal more, so a terminal still to come finds its
  // share too.
  const std::uint64_t expected = expected_kept_locked(downloads, waiter);
  // None of its kind kept in memory yet: a terminal keeping nothing there
  // may keep this one, which tells it.
  if (waiter.kept == 0 && kept == 0) return true;
  return kept + expected <= shared / (downloads.holding + 1);
}

bool ReplyBudget::is_next_locked(const Downloads& downloads, std::uint64_t ticket) const {
  const auto& waiter = waiters_.at(ticket);
  return !waiter.probe.empty() || downloads.places.at(ticket) == downloads.running_of(waiter.peer) + 1;
}

std::uint64_t ReplyBudget::room_beside_locked(const Downloads& downloads, std::uint64_t ticket) const {
  const auto& waiter = waiters_.at(ticket);
  if (downloads.running_of(waiter.peer) == 0 || !waiter.probe.empty()) return 0;
  const std::uint64_t kept = expected_kept_locked(downloads, waiter) + downloads.last_room;
  return kept > waiter.bytes ? kept - waiter.bytes : 0;
}

bool ReplyBudget::may_start_locked(const Downloads& downloads, std::uint64_t ticket) const {
  if (!is_next_locked(downloads, ticket)) return false;
  const std::uint64_t wanted = waiters_.at(ticket).bytes + room_beside_locked(downloads, ticket);
  return held_ + held_at_once_ + wanted <= limit_;
}

bool ReplyBudget::has_turn_locked(const Downloads& downloads, std::uint64_t ticket) const {
  // Of the waiters that may start, the one with the fewest large downloads
  // of its terminal before it goes first, then of the terminal holding the
  // least in memory, then the oldest; one that needs replies closed for its
  // room waits for those that fit as they are.
  auto place_of = [&](std::uint64_t other) {
    return std::tuple{downloads.places.at(other), downloads.total_of(waiters_.at(other).peer), other};
  };
  const auto my_place = place_of(ticket);
  for (const auto& [other, waiter] : waiters_) {
    if (other == ticket || place_of(other) >= my_place) continue;
    if (eligible_locked(downloads, other)) return false;
  }
  return true;
}

ReplyKindSize ReplyBudget::kind_size(std::string_view kind) {
  std::lock_guard lock(kinds_mutex_);
  auto known = kind_bytes_.find(kind);
  if (known == kind_bytes_.end()) return ReplyKindSize::Unknown;
  return known->second.reply >= kLargeReply ? ReplyKindSize::Large : ReplyKindSize::Small;
}

boost::asio::awaitable<ReplyBudget::Reserved> ReplyBudget::reserve(std::shared_ptr<ServerStreamState> stream,
                                                                   std::string peer, std::string kind) {
  std::uint64_t bytes = 0;
  std::uint64_t size = 0;
  std::uint64_t reply = 0;
  std::uint64_t ticket = 0;
  bool unknown = false;
  {
    std::lock_guard lock(kinds_mutex_);
    auto known = kind_bytes_.find(kind);
    unknown = known == kind_bytes_.end();
    if (!unknown && known->second.reply < kLargeReply) co_return Reserved{};
    if (!unknown) {
      bytes = known->second.build;
      size = known->second.reply;
      reply = known->second.kept;
    }
  }
  if (unknown) co_return co_await first_build(std::move(stream), std::move(peer), std::move(kind));
  bool crowded = false;
  {
    std::lock_guard lock(mutex_);
    crowded = !peer.empty() && waiting_of_locked(peer) >= kWaitingPerPeer;
    if (!crowded) {
      ticket = next_ticket_++;
      waiters_.emplace(ticket, Waiter{std::move(peer), bytes, size, reply, {}});
    }
  }
  // Its terminal's other builds wait already: it is refused at once rather
  // than hold a connection of the table that long, saying so.
  if (crowded) {
    note_refused(true);
    co_return Reserved{Hold{}, true, true};
  }
  co_return co_await wait_for_room(std::move(stream), ticket);
}

boost::asio::awaitable<ReplyBudget::Reserved> ReplyBudget::wait_for_room(std::shared_ptr<ServerStreamState> stream,
                                                                         std::uint64_t ticket) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Its waits for room count from when it is the next of its terminal's:
  // behind its terminal's own downloads it waits as long as they run.
  std::optional<Clock::time_point> turn;
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  for (;;) {
    const auto now = Clock::now();
    // Its caller gone, it waits no longer.
    const bool gone = !stream->look(now) || stream->peer_left();
    bool refused = false;
    bool taken = false;
    {
      std::lock_guard lock(mutex_);
      if (!gone) {
        const auto& waiter = waiters_.at(ticket);
        const auto downloads = downloads_locked(now);
        const bool next = is_next_locked(downloads, ticket);
        if (!turn && next) turn = now;
        const bool late = turn && now >= *turn + limits_.reply_build_wait;
        refused = turn && now >= *turn + kRefusedAfterWaits * limits_.reply_build_wait;
        // The build of a terminal holding no large download, or a kind's
        // first, starts whenever it fits; others in their turn, which no
        // further download of a terminal takes from those. Past its wait
        // it closes its own terminal's quiet replies too; it never goes on
        // past the budget, nor, beside its terminal's other downloads, into
        // the last room while anything else is held.
        const bool holds_none = downloads.running_of(waiter.peer) == 0 || !waiter.probe.empty();
        if (!refused && eligible_locked(downloads, ticket, late) &&
            (has_turn_locked(downloads, ticket) || (holds_none && may_start_locked(downloads, ticket))) &&
            (make_room_locked(stream.get(), waiter.peer, waiter.bytes, true, late, now, to_close, false,
                              room_beside_locked(downloads, ticket)) ||
             !holds_memory_locked())) {
          // A kind's first counts for no terminal, as one counting nothing
          // did: its terminal's other downloads go on as its first.
          const std::string peer = waiter.probe.empty() ? waiter.peer : std::string();
          holders_.emplace(ticket, Holder{stream, peer, waiter.bytes, true, waiter.probe});
          held_ += waiter.bytes;
          taken = true;
        }
      }
      if (gone || refused || taken) {
        auto& waiter = waiters_.at(ticket);
        // A kind's first that does not build lets the next of its kind be the first.
        if (!taken && !waiter.probe.empty()) probing_.erase(waiter.probe);
        waiters_.erase(ticket);
      }
    }
    close_for_room(to_close);
    if (gone) co_return Reserved{Hold{}, false, false, true};
    if (refused) {
      note_refused();
      co_return Reserved{Hold{}, true};
    }
    if (taken) co_return Reserved{Hold(this, ticket), false};
    timer.expires_after(kReserveStep);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

boost::asio::awaitable<ReplyBudget::Reserved> ReplyBudget::first_build(std::shared_ptr<ServerStreamState> stream,
                                                                       std::string peer, std::string kind) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto refused_at = Clock::now() + kRefusedAfterWaits * limits_.reply_build_wait;
  for (;;) {
    const auto now = Clock::now();
    if (!stream->look(now) || stream->peer_left()) co_return Reserved{Hold{}, false, false, true};
    std::optional<std::uint64_t> ticket;
    std::uint64_t counted = 0;
    {
      std::lock_guard lock(mutex_);
      if (known_kind(kind)) co_return Reserved{};
      if (!probing_.contains(kind)) {
        probing_.insert(kind);
        // Its size is known only once built: till then it counts the
        // largest build of a kind known, as the room it may take, and
        // waits for it as a build of a terminal holding none.
        counted = largest_build();
        if (counted == 0) {
          ticket = add_holder_locked(Holder{stream, {}, 0, true, std::move(kind)});
        } else {
          ticket = next_ticket_++;
          waiters_.emplace(*ticket, Waiter{std::move(peer), counted, counted, 0, std::move(kind)});
        }
      }
    }
    if (ticket && counted > 0) co_return co_await wait_for_room(std::move(stream), *ticket);
    if (ticket) co_return Reserved{Hold(this, *ticket), false};
    // Its size unknown, it does not start beside the first: past the
    // waits, it is refused.
    if (now >= refused_at) {
      note_refused();
      co_return Reserved{Hold{}, true};
    }
    timer.expires_after(kReserveStep);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

std::uint64_t ReplyBudget::largest_build() const {
  std::lock_guard lock(kinds_mutex_);
  std::uint64_t largest = 0;
  for (const auto& [kind, bytes] : kind_bytes_) {
    if (bytes.reply >= kLargeReply) largest = std::max(largest, bytes.build);
  }
  return largest;
}

bool ReplyBudget::grow_spooled(const std::shared_ptr<ServerStreamState>& stream, const std::string& peer,
                               Hold& place, std::uint64_t bytes) {
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  bool grown = false;
  {
    std::lock_guard lock(mutex_);
    auto found = place ? holders_.find(place.ticket_) : holders_.end();
    const std::uint64_t had = found == holders_.end() ? 0 : found->second.bytes;
    if (found != holders_.end() && bytes <= had) {
      spooled_ -= had - bytes;
      found->second.bytes = bytes;
      grown = true;
    } else if (make_room_locked(stream.get(), peer, bytes - had, false, false, Clock::now(), to_close, true)) {
      if (found == holders_.end()) {
        // Ended meanwhile, or the first: a place of its own.
        place = Hold(this, add_holder_locked(Holder{stream, peer, bytes, false, {}, true}));
      } else {
        spooled_ += bytes - had;
        found->second.bytes = bytes;
      }
      grown = true;
    }
  }
  close_for_room(to_close);
  if (!grown) place = Hold{};
  return grown;
}

ReplyBudget::Hold ReplyBudget::hold_packed(const std::shared_ptr<ServerStreamState>& stream, std::string peer,
                                           std::uint64_t bytes) {
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    make_room_locked(stream.get(), peer, bytes, false, false, Clock::now(), to_close);
    Holder holder{stream, std::move(peer), bytes, false, {}};
    holder.packed = true;
    ticket = add_holder_locked(std::move(holder));
  }
  close_for_room(to_close);
  return Hold(this, ticket);
}

std::shared_ptr<ReplyWriter> ReplyBudget::open_writer(const std::shared_ptr<ServerStreamState>& stream,
                                                      std::function<std::string()> peer,
                                                      std::filesystem::path folder) {
  if (!folder.empty()) {
    std::lock_guard lock(mutex_);
    spool_folder_ = folder;
  }
  auto spooled = std::make_shared<Hold>();
  ReplyPlaces places;
  places.grow_spool = [this, stream, peer, spooled](std::uint64_t bytes) {
    return stream && grow_spooled(stream, peer(), *spooled, bytes);
  };
  places.take_spool = [spooled]() -> std::shared_ptr<void> {
    if (!*spooled) return nullptr;
    return std::make_shared<Hold>(std::move(*spooled));
  };
  places.hold_memory = [this, stream, peer](std::uint64_t bytes) -> std::shared_ptr<void> {
    return std::make_shared<Hold>(hold_packed(stream, peer(), bytes));
  };
  places.note_not_spooled = [this](const std::string& reason) { note_not_spooled(reason); };
  return std::make_shared<ReplyWriter>(std::move(folder), limits_.reply_spool_free_floor_bytes, std::move(places));
}

bool ReplyBudget::known_kind(std::string_view kind) {
  std::lock_guard lock(kinds_mutex_);
  return kind_bytes_.contains(kind);
}

void ReplyBudget::release(std::uint64_t ticket, std::uint64_t at_once) {
  if (ticket == 0) {
    held_at_once_.fetch_sub(at_once);
    return;
  }
  std::lock_guard lock(mutex_);
  auto found = holders_.find(ticket);
  if (found == holders_.end()) return;
  if (!found->second.probe.empty()) probing_.erase(found->second.probe);
  uncount_locked(found->second);
  holders_.erase(found);
}

void ReplyBudget::note_refused(bool crowded) {
  auto now = Clock::now();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    auto& since_log = crowded ? crowded_since_log_ : refused_since_log_;
    ++since_log;
    if (!log_rate_.admit(crowded ? "reply_budget_crowded" : "reply_budget_refused", 0, now)) return;
    count = std::exchange(since_log, 0);
  }
  if (crowded) {
    logging::warn("velmora_pos_backend", "builds of large replies refused, their terminal's builds waiting already",
                  {{"waiting_per_terminal", kWaitingPerPeer}, {"refused", count}});
    return;
  }
  logging::warn("velmora_pos_backend",
                "reply memory budget full, builds of large replies that found no room refused",
                {{"reply_budget_bytes", limit_}, {"refused", count}});
}

void ReplyBudget::note_not_spooled(const std::string& reason) {
  auto now = Clock::now();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    ++not_spooled_since_log_;
    if (!log_rate_.admit("reply_spool", 0, now)) return;
    count = std::exchange(not_spooled_since_log_, 0);
  }
  logging::warn("velmora_pos_backend", "large replies kept in memory, not written to their files",
                {{"reason", reason}, {"reply_spool_bytes", limits_.reply_spool_bytes}, {"kept", count}});
}

void ReplyBudget::note_closed(std::uint64_t closed) {
  auto now = Clock::now();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    closed_since_log_ += closed;
    if (!log_rate_.admit("reply_budget", 0, now)) return;
    count = std::exchange(closed_since_log_, 0);
  }
  logging::warn("velmora_pos_backend",
                "reply memory budget reached, connections of replies whose peers take nothing or hold the most closed",
                {{"reply_budget_bytes", limit_}, {"closed", count}});
}

}  // namespace velmora::app::wire
