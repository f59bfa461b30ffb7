#include "base/async_semaphore.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <optional>
#include <vector>

namespace velmora {
namespace asio = boost::asio;

namespace {

// Queues the handler on its executor; it never runs inside this call.
void complete(const asio::any_io_executor& executor, asio::any_completion_handler<void(bool)> handler, bool value) {
  asio::require(executor, asio::execution::blocking.never)
      .execute([h = std::move(handler), value]() mutable { std::move(h)(value); });
}

}  // namespace

void AsyncSemaphore::initiate(std::size_t count, asio::any_io_executor executor,
                              asio::any_completion_handler<void(bool)> handler) {
  bool result;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      result = false;
    } else if (waiters_.empty() && available_ >= count) {
      available_ -= count;
      result = true;
    } else {
      waiters_.push_back(Waiter{count, std::move(executor), std::move(handler)});
      return;
    }
  }
  complete(executor, std::move(handler), result);
}

bool AsyncSemaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (closed_ || !waiters_.empty() || available_ < count) return false;
  available_ -= count;
  return true;
}

void AsyncSemaphore::release(std::size_t count) {
  std::optional<Waiter> first;  // the usual single hand-off needs no list
  std::vector<Waiter> more;
  {
    std::lock_guard lock(mutex_);
    available_ += count;
    while (!closed_ && !waiters_.empty() && waiters_.front().count <= available_) {
      available_ -= waiters_.front().count;
      if (!first) {
        first.emplace(std::move(waiters_.front()));
      } else {
        more.push_back(std::move(waiters_.front()));
      }
      waiters_.pop_front();
    }
  }
  if (first) complete(first->executor, std::move(first->handler), true);
  for (auto& w : more) complete(w.executor, std::move(w.handler), true);
}

void AsyncSemaphore::close() {
  std::deque<Waiter> failed;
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
