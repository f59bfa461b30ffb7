/*
 * Keeps one close request per open socket under a mutex and runs these requests at shutdown.
 * close_all raises the closing flag and copies the requests in one locked step, so a socket is
 * either in the copy or sees the flag in add.
 */
#include "app/open_channels.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace velmora::app {

std::uint64_t OpenChannels::add(std::function<void()> go_away) {
  std::unique_lock lock(mutex_);
  auto id = next_id_++;
  if (closing_) {
    // The request runs unlocked, because the mutex is not recursive and the callback may come back
    // to this set.
    lock.unlock();
    go_away();
    lock.lock();
  }
  open_.emplace(id, std::move(go_away));
  return id;
}

void OpenChannels::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

std::size_t OpenChannels::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

boost::asio::awaitable<void> OpenChannels::close_all(std::chrono::milliseconds limit) {
  namespace net = boost::asio;
  std::vector<std::function<void()>> requests;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, go_away] : open_) requests.push_back(go_away);
  }
  for (auto& go_away : requests) go_away();
  auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer pause(co_await net::this_coro::executor);
  // Polls every 10 ms: with a limit of 25 ms it looks again after about 10, 20 and 30 ms and then
  // gives up, so the limit can be overrun by one pause.
  while (size() > 0 && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  }
}

}  // namespace velmora::app
