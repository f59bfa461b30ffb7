#include "app/fiscal_send/tax_office_threads.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

// One permit of `semaphore`, waited for in arrival order until `until`.
boost::asio::awaitable<std::optional<SemaphorePermit>> permit_until(std::shared_ptr<AsyncSemaphore> semaphore,
                                                                   Clock::time_point until) {
  bool taken = semaphore->try_acquire(1);
  if (!taken) {
    const auto now = Clock::now();
    if (now >= until) co_return std::nullopt;
    taken = co_await semaphore->async_acquire_for(1, until - now, boost::asio::use_awaitable);
  }
  if (!taken) co_return std::nullopt;
  co_return SemaphorePermit(std::move(semaphore), 1);
}

}  // namespace

void ExchangeThreads::Place::reset() {
  thread_.release();
  shares_.clear();
}

ExchangeThreads::ExchangeThreads(std::size_t threads, std::size_t share)
    : limit_(threads), share_(share), threads_(std::make_shared<AsyncSemaphore>(threads)), pool_(threads) {}

std::size_t ExchangeThreads::taken() const { return limit_ - threads_->available(); }

std::size_t ExchangeThreads::waiting() const { return waiting_.load(); }

std::shared_ptr<AsyncSemaphore> ExchangeThreads::share_of(const std::string& caller) {
  std::lock_guard lock(mutex_);
  std::erase_if(shares_, [](const auto& entry) { return entry.second.expired(); });
  auto& kept = shares_[caller];
  auto share = kept.lock();
  if (!share) {
    share = std::make_shared<AsyncSemaphore>(share_);
    kept = share;
  }
  return share;
}

boost::asio::awaitable<ExchangeThreads::Taken> ExchangeThreads::take(std::vector<std::string> callers,
                                                                    Clock::duration wait,
                                                                    std::function<bool()> caller_left) {
  const auto until = Clock::now() + wait;
  const auto left = [&] { return caller_left && caller_left(); };
  // Every check takes its callers' shares in one order: no two wait on each other.
  std::sort(callers.begin(), callers.end());
  callers.erase(std::unique(callers.begin(), callers.end()), callers.end());
  waiting_.fetch_add(1);
  struct Done {
    std::atomic<std::size_t>& count;
    ~Done() { count.fetch_sub(1); }
  } done{waiting_};
  // A caller gone while it waited gives up what it took at once, its turn
  // passing on to the next.
  Place place;
  for (const auto& caller : callers) {
    auto permit = co_await permit_until(share_of(caller), until);
    if (left()) co_return Taken{Wait::Left, std::nullopt};
    if (!permit) co_return Taken{Wait::Busy, std::nullopt};
    place.shares_.push_back(std::move(*permit));
  }
  auto thread = co_await permit_until(threads_, until);
  if (left()) co_return Taken{Wait::Left, std::nullopt};
  if (!thread) co_return Taken{Wait::Busy, std::nullopt};
  place.thread_ = std::move(*thread);
  co_return Taken{Wait::Taken, std::move(place)};
}

// Never destroyed: an exchange still waiting on its agency at the process's
// end holds its thread to the end.
boost::asio::thread_pool& fiscal_send_threads() {
  static auto* pool = new boost::asio::thread_pool(kFiscalSendThreads);
  return *pool;
}

ExchangeThreads& identity_check_threads() {
  static auto* threads = new ExchangeThreads(kIdentityCheckThreads, kIdentityCheckShare);
  return *threads;
}

}  // namespace velmora::app
