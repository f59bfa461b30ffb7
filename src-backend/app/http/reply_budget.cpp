#include "app/http/reply_budget.hpp"

#include <utility>
#include <vector>

#include "base/log.hpp"

namespace velmora::app::wire {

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

ReplyBudget::Hold ReplyBudget::hold(const std::shared_ptr<ServerStreamState>& stream, std::uint64_t bytes) {
  std::vector<std::shared_ptr<ServerStreamState>> to_close;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    while (!holders_.empty() && held_ + bytes > limit_) {
      auto oldest = holders_.begin();
      held_ -= oldest->second.bytes;
      if (auto peer = oldest->second.stream.lock()) to_close.push_back(std::move(peer));
      holders_.erase(oldest);
    }
    ticket = next_ticket_++;
    holders_.emplace(ticket, Holder{stream, bytes});
    held_ += bytes;
  }
  // Closed outside the budget's lock: each write waiting on them fails now.
  std::uint64_t closed = 0;
  for (auto& peer : to_close) closed += peer->evict_now() ? 1 : 0;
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
  auto now = std::chrono::steady_clock::now();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    closed_since_log_ += closed;
    if (last_log_ && now - *last_log_ < std::chrono::seconds(1)) return;
    count = std::exchange(closed_since_log_, 0);
    last_log_ = now;
  }
  logging::warn("velmora_pos_backend", "reply memory budget reached, connections holding their replies longest are closed",
                {{"reply_budget_bytes", limit_}, {"closed", count}});
}

}  // namespace velmora::app::wire
