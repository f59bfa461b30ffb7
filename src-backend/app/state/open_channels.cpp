#include "app/state/open_channels.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace velmora::app {

std::uint64_t OpenChannels::add(ChannelOwner owner, ChannelGoAway go_away) {
  std::unique_lock lock(mutex_);
  auto id = next_id_++;
  if (closing_) {
    lock.unlock();
    go_away(ws_channel::kCloseGoingAway);
    lock.lock();
  }
  open_.emplace(id, Entry{std::move(owner), std::move(go_away)});
  return id;
}

std::size_t OpenChannels::close_terminal(std::string_view tax_id, std::string_view terminal_id, std::uint16_t code) {
  std::vector<ChannelGoAway> requests;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : open_) {
      if (entry.owner.tax_id == tax_id && entry.owner.terminal_id == terminal_id) requests.push_back(entry.go_away);
    }
  }
  for (auto& go_away : requests) go_away(code);
  return requests.size();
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
  std::vector<ChannelGoAway> requests;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, entry] : open_) requests.push_back(entry.go_away);
  }
  for (auto& go_away : requests) go_away(ws_channel::kCloseGoingAway);
  auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer pause(co_await net::this_coro::executor);
  while (size() > 0 && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  }
}

}  // namespace velmora::app
