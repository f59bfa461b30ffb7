/*
 * Keeps a permit count and a first-come queue under one mutex. An acquire either settles at once
 * or joins the queue; releases, expired limits and closing take waiters off it. Waiters leave the
 * queue while the lock is held, and their handlers are completed only after it is dropped. Since a
 * waiter is taken out before it completes, a release, its timer and a close racing for it cannot
 * complete it twice.
 */
#include "base/async_semaphore.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <optional>

namespace velmora {
namespace asio = boost::asio;

namespace {

// Queues the handler on its executor; it never runs inside this call.
void complete(const asio::any_io_executor& executor, AsyncSemaphore::Handover handler, bool value) {
  asio::require(executor, asio::execution::blocking.never)
      .execute([h = std::move(handler), value]() mutable { std::move(h)(value); });
}

}  // namespace

void AsyncSemaphore::initiate(std::size_t count, asio::any_io_executor executor, Handover handler, bool handover,
                              std::optional<std::chrono::steady_clock::duration> limit) {
  bool result;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      result = false;
    } else if (waiters_.empty() && available_ >= count) {
      available_ -= count;
      result = true;
    } else {
      const std::uint64_t id = ++next_id_;
      if (limit) {
        // Fires once even when the waiter was served: giving up then finds nothing.
        auto timer = std::make_shared<asio::steady_timer>(executor, *limit);
        // The handler's copy of the pointer keeps the timer alive, while the weak pointer lets the
        // semaphore go before the limit passes. If the timer fires on another thread already,
        // give_up blocks on the mutex until the waiter below is in the list.
        timer->async_wait([timer, self = weak_from_this(), id](const boost::system::error_code&) {
          if (auto sem = self.lock()) sem->give_up(id);
        });
      }
      waiters_.emplace_back(count, std::move(executor), std::move(handler), handover, id);
      return;
    }
  }
  complete(executor, std::move(handler), result);
}

void AsyncSemaphore::give_up(std::uint64_t id) {
  Waiters gone;
  Waiters ready;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
    if (it == waiters_.end()) return;
    gone.splice(gone.end(), waiters_, it);
    // The one leaving may have been holding others back: with 1 permit free, a front waiter for 2
    // that gives up lets a following waiter for 1 go now.
    take_ready(ready);
  }
  complete(gone.front().executor, std::move(gone.front().handler), false);
  for (auto& w : ready) complete(w.executor, std::move(w.handler), true);
}

bool AsyncSemaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (closed_ || !waiters_.empty() || available_ < count) return false;
  available_ -= count;
  return true;
}

void AsyncSemaphore::queue_handover(asio::any_io_executor fallback, Handover work) {
  initiate(1, std::move(fallback), std::move(work), true);
}

void AsyncSemaphore::release(std::size_t count) { (void)release_permits(count, false); }

std::optional<AsyncSemaphore::Handover> AsyncSemaphore::release_handing_over(std::size_t count) {
  return release_permits(count, true);
}

std::optional<AsyncSemaphore::Handover> AsyncSemaphore::release_permits(std::size_t count, bool hand_over) {
  Waiters ready;
  {
    std::lock_guard lock(mutex_);
    available_ += count;
    take_ready(ready);
  }
  std::optional<Handover> handed;
  for (auto& w : ready) {
    // Only the first waiter served can be returned. If two permits reach two pieces of handover
    // work, the second starts on its own executor.
    if (hand_over && w.handover && &w == &ready.front()) {
      handed.emplace(std::move(w.handler));
    } else {
      complete(w.executor, std::move(w.handler), true);
    }
  }
  return handed;
}

void AsyncSemaphore::take_ready(Waiters& ready) {
  // Stops at the first waiter that does not fit, even if a later one would. After closing nothing
  // is served, though released permits still add to the count.
  while (!closed_ && !waiters_.empty() && waiters_.front().count <= available_) {
    available_ -= waiters_.front().count;
    ready.splice(ready.end(), waiters_, waiters_.begin());
  }
}

void AsyncSemaphore::close() {
  Waiters failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.swap(waiters_);
  }
  for (auto& w : failed) complete(w.executor, std::move(w.handler), false);
}

bool AsyncSemaphore::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace velmora
