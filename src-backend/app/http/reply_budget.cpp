#include "app/http/reply_budget.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace velmora::app::wire {

using Clock = std::chrono::steady_clock;

ReplyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), ticket_(other.ticket_) {}

ReplyBudget::Hold& ReplyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->release(ticket_);
    budget_ = std::exchange(other.budget_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

ReplyBudget::Hold::~Hold() {
  if (budget_) budget_->release(ticket_);
}

std::map<std::uint64_t, ReplyBudget::Holder>::iterator ReplyBudget::first_to_give_way_locked(
    const ServerStreamState* asking, const std::string& peer, std::uint64_t bytes, Clock::time_point now) {
  std::map<std::string, std::uint64_t> peer_totals;
  if (!peer.empty()) peer_totals[peer] = bytes;
  for (const auto& [ticket, holder] : holders_) {
    if (!holder.peer.empty()) peer_totals[holder.peer] += holder.bytes;
  }
  // Gives way first: quiet, then the larger peer total, then quiet the
  // longest, then held the longest (the lower ticket).
  using Place = std::tuple<bool, std::uint64_t, Clock::duration>;
  auto chosen = holders_.end();
  Place best{};
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    auto stream = it->second.stream.lock();
    // The connection asking for room keeps what it already holds.
    if (stream && stream.get() == asking) continue;
    auto look = stream ? stream->look(now) : std::nullopt;
    // Ended already: its bytes are on their way back.
    if (!look) return it;
    // Quiet since the peer's last byte of the waiting write, or since that
    // write began; a reply not waiting on its peer is the server's to move.
    Clock::duration quiet{0};
    if (look->phase == ConnectionPhase::Writing) {
      auto quiet_since = look->moved == Clock::time_point::min() ? look->waiting_since
                                                                 : std::max(look->moved, look->waiting_since);
      quiet = now - quiet_since;
    }
    const std::uint64_t total = it->second.peer.empty() ? it->second.bytes : peer_totals[it->second.peer];
    Place place{quiet >= quiet_age_, total, quiet};
    if (chosen == holders_.end() || place > best) {
      chosen = it;
      best = place;
    }
  }
  return chosen;
}

ReplyBudget::Hold ReplyBudget::hold(const std::shared_ptr<ServerStreamState>& stream, std::string peer,
                                    std::uint64_t bytes) {
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (held_ + bytes > limit_) {
      auto gives_way = first_to_give_way_locked(stream.get(), peer, bytes, now);
      if (gives_way == holders_.end()) break;
      held_ -= gives_way->second.bytes;
      if (auto other = gives_way->second.stream.lock()) to_close.push_back(std::move(other));
      holders_.erase(gives_way);
    }
    ticket = next_ticket_++;
    holders_.emplace(ticket, Holder{stream, std::move(peer), bytes});
    held_ += bytes;
  }
  // Closed outside the budget's lock: each write waiting on them fails now.
  std::uint64_t closed = 0;
  for (auto& other : to_close) closed += other->evict_now() ? 1 : 0;
  if (closed > 0) note_closed(closed);
  return Hold(this, ticket);
}

void ReplyBudget::release(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto found = holders_.find(ticket);
  if (found == holders_.end()) return;
  held_ -= found->second.bytes;
  holders_.erase(found);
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
