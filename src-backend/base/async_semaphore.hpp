#pragma once

// A counting semaphore for coroutines and the permits held on it.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora {

// A type-erased completion handler that moves only by construction. Asio
// 1.81's any_completion_handler move-assignment wraps its source in itself
// again and again until the stack ends, so assigning one is refused here at
// compile time (and with it std::optional's assignment, std::swap and a
// container's erase or insert in the middle).
template <class Signature>
class OnceHandler {
 public:
  OnceHandler() = default;
  // From any handler; a type-erased one only when its holder gives it up,
  // since an lvalue of one would be wrapped in a new one.
  template <class H, class D = std::remove_cvref_t<H>>
    requires(!std::is_same_v<D, OnceHandler> &&
             !(std::is_same_v<D, boost::asio::any_completion_handler<Signature>> && std::is_lvalue_reference_v<H>))
  OnceHandler(H&& handler) : inner_(std::forward<H>(handler)) {}
  OnceHandler(OnceHandler&& other) noexcept : inner_(std::move(other.inner_)) {}
  OnceHandler(const OnceHandler&) = delete;
  OnceHandler& operator=(OnceHandler&&) = delete;
  OnceHandler& operator=(const OnceHandler&) = delete;

  template <class... Args>
  void operator()(Args&&... args) && {
    std::move(inner_)(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return static_cast<bool>(inner_); }

 private:
  boost::asio::any_completion_handler<Signature> inner_;
};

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
  // As async_acquire, but a waiter still queued after `limit` gives its
  // place up and completes with false (later waiters it held back may then
  // go). Only on a semaphore owned by a shared_ptr.
  template <class Token>
  auto async_acquire_for(std::size_t count, std::chrono::steady_clock::duration limit, Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [this](auto handler, std::size_t n, std::chrono::steady_clock::duration within) {
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
          initiate(n, std::move(executor), std::move(handler), false, within);
        },
        token, count, limit);
  }
  bool try_acquire(std::size_t count);
  void release(std::size_t count);

  // Work waiting for one permit in the same queue, to be started by whoever
  // gives the permit back through release_handing_over; a plain release, a
  // free permit or closing runs it on `fallback` (with false when closed).
  using Handover = OnceHandler<void(bool)>;
  void queue_handover(boost::asio::any_io_executor fallback, Handover work);
  // release(), except that queued work reached first is not started but
  // returned: the caller runs it, holding the permit it was given.
  std::optional<Handover> release_handing_over(std::size_t count);
  void close();
  bool closed() const;
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  // Built in its list node and never moved: waiters leave the queue by
  // splicing their node out, so no other waiter's handler is touched.
  struct Waiter {
    Waiter(std::size_t n, boost::asio::any_io_executor ex, Handover h, bool hands_over, std::uint64_t key)
        : count(n), executor(std::move(ex)), handler(std::move(h)), handover(hands_over), id(key) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    Waiter& operator=(Waiter&&) = delete;

    std::size_t count;
    boost::asio::any_io_executor executor;
    Handover handler;
    bool handover;
    std::uint64_t id;
  };
  using Waiters = std::list<Waiter>;
  std::optional<Handover> release_permits(std::size_t count, bool hand_over);
  // Under the lock: moves the waiters at the front the free permits now cover to `ready`.
  void take_ready(Waiters& ready);
  void give_up(std::uint64_t id);
  void initiate(std::size_t count, boost::asio::any_io_executor executor, Handover handler, bool handover = false,
                std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::uint64_t next_id_ = 0;
  Waiters waiters_;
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
  // release(), returning queued work the permit went to (AsyncSemaphore::release_handing_over).
  std::optional<AsyncSemaphore::Handover> release_handing_over() {
    auto sem = std::move(sem_);
    const std::size_t count = std::exchange(count_, 0);
    if (!sem || count == 0) return std::nullopt;
    return sem->release_handing_over(count);
  }
  std::size_t count() const { return count_; }

 private:
  std::shared_ptr<AsyncSemaphore> sem_;
  std::size_t count_ = 0;
};

}  // namespace velmora
