#pragma once

// Threads of their own for the tax offices' exchanges. An exchange may wait
// on its agency for its whole deadline, so none runs on the blocking pool
// the page files, the imports and the certificate import share, and the
// identity checks and the fiscal sends never wait for each other: the sends
// take one thread (the send lock lets one run at a time), the identity
// checks at most kIdentityCheckThreads at once. Each check's callers (its
// terminal and its worker) hold at most kIdentityCheckShare of those places
// together, so one till's checks never take them all; a check waits for a
// place in its callers' shares and then among the threads, in arrival
// order, at most kIdentityCheckWait, and is refused past it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async_semaphore.hpp"

namespace velmora::app {

inline constexpr std::size_t kFiscalSendThreads = 1;
inline constexpr std::size_t kIdentityCheckThreads = 4;
inline constexpr std::size_t kIdentityCheckShare = 2;
inline constexpr std::chrono::milliseconds kIdentityCheckWait{2000};

// A pool whose work is taken only with one of its places, each caller
// within its share of them; the pool never queues work of its own.
class ExchangeThreads {
 public:
  ExchangeThreads(std::size_t threads, std::size_t share);
  ExchangeThreads(const ExchangeThreads&) = delete;
  ExchangeThreads& operator=(const ExchangeThreads&) = delete;

  // One thread held for one exchange, and its place in each caller's share;
  // all given back as the place ends.
  class Place {
   public:
    Place() = default;
    Place(Place&&) noexcept = default;
    Place& operator=(Place&&) noexcept = default;
    ~Place() { reset(); }
    // Gives the thread back first, then the callers' shares.
    void reset();

   private:
    friend class ExchangeThreads;
    std::vector<SemaphorePermit> shares_;
    SemaphorePermit thread_;
  };

  // How a wait for a place ended.
  enum class Wait { Taken, Busy, Left };
  struct Taken {
    Wait outcome = Wait::Busy;
    std::optional<Place> place;  // when Taken
  };

  // A place for work of `callers` (each a caller's key: its terminal, its
  // worker): first one in each caller's share, then a thread, each wait in
  // arrival order and all of them within `wait`; Busy past it, Left when
  // `caller_left` answers true as a wait ends (nothing is held then).
  boost::asio::awaitable<Taken> take(std::vector<std::string> callers, std::chrono::steady_clock::duration wait,
                                     std::function<bool()> caller_left = nullptr);
  boost::asio::thread_pool& pool() { return pool_; }
  std::size_t limit() const { return limit_; }
  std::size_t share() const { return share_; }
  // Places held now, and checks waiting in take().
  std::size_t taken() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<AsyncSemaphore> share_of(const std::string& caller);

  std::size_t limit_;
  std::size_t share_;
  std::shared_ptr<AsyncSemaphore> threads_;
  std::atomic<std::size_t> waiting_{0};
  std::mutex mutex_;
  // Each caller's share while some work of it holds or waits for a place.
  std::map<std::string, std::weak_ptr<AsyncSemaphore>> shares_;
  boost::asio::thread_pool pool_;
};

// Both created on first use and kept to the process's end.
boost::asio::thread_pool& fiscal_send_threads();
ExchangeThreads& identity_check_threads();

}  // namespace velmora::app
