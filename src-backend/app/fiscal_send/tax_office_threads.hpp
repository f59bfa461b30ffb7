#pragma once

// Threads of their own for the tax offices' exchanges. An exchange may wait
// on its agency for its whole deadline, so none runs on the blocking pool
// the page files, the imports and the certificate import share, and the
// identity checks and the fiscal sends never wait for each other: the sends
// take one thread (the send lock lets one run at a time), the identity
// checks at most kIdentityCheckThreads at once, a check past them refused
// at once instead of queued behind a silent agency.

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <optional>

namespace velmora::app {

inline constexpr std::size_t kFiscalSendThreads = 1;
inline constexpr std::size_t kIdentityCheckThreads = 4;

// A pool that never queues: work is taken only while one of its threads is free.
class ExchangeThreads {
 public:
  explicit ExchangeThreads(std::size_t threads) : limit_(threads), pool_(threads) {}
  ExchangeThreads(const ExchangeThreads&) = delete;
  ExchangeThreads& operator=(const ExchangeThreads&) = delete;

  // One thread held for one exchange, given back as the place ends.
  class Place {
   public:
    explicit Place(ExchangeThreads& owner) : owner_(&owner) {}
    Place(Place&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_) owner_->taken_.fetch_sub(1);
    }

   private:
    ExchangeThreads* owner_;
  };

  // A place, or none while every thread is taken.
  std::optional<Place> try_take();
  boost::asio::thread_pool& pool() { return pool_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
  boost::asio::thread_pool pool_;
};

// Both created on first use and kept to the process's end.
boost::asio::thread_pool& fiscal_send_threads();
ExchangeThreads& identity_check_threads();

}  // namespace velmora::app
