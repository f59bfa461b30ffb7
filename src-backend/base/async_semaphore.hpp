#pragma once

// A counting semaphore for coroutines and the permits held on it.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace velmora {

// Counting semaphore for coroutines: waiters are served in arrival order
// (a waiter for several permits holds back later ones), and closing fails
// every waiting and later acquire. A waiter always resumes through its own
// executor, never inside the call that gave it its permits.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}

  // Completes with true once `count` permits are taken, false when closed.
  template <class Token>
  auto async_acquire(std::size_t count, Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [this](auto handler, std::size_t n) {
          // Taken from the handler itself: a type-erased handler does not
          // carry its executor's never-blocking property.
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
          initiate(n, std::move(executor), std::move(handler));
        },
        token, count);
  }
  bool try_acquire(std::size_t count);
  void release(std::size_t count);
  void close();
  bool closed() const;
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::size_t count;
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void(bool)> handler;
  };
  void initiate(std::size_t count, boost::asio::any_io_executor executor,
                boost::asio::any_completion_handler<void(bool)> handler);

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<Waiter> waiters_;
};

// Permits held on a semaphore; given back when dropped.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<AsyncSemaphore> sem, std::size_t count) : sem_(std::move(sem)), count_(count) {}
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::move(o.sem_)), count_(o.count_) { o.count_ = 0; }
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept {
    if (this != &o) {
      release();
      sem_ = std::move(o.sem_);
      count_ = o.count_;
      o.count_ = 0;
    }
    return *this;
  }
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit() { release(); }
  void release() {
    if (sem_ && count_ > 0) sem_->release(count_);
    sem_.reset();
    count_ = 0;
  }
  std::size_t count() const { return count_; }

 private:
  std::shared_ptr<AsyncSemaphore> sem_;
  std::size_t count_ = 0;
};

}  // namespace velmora
