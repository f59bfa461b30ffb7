/*
 * Answers from memory whether a terminal id and key belong together, and refreshes that memory
 * when it cannot tell. find tries lookup first; on Unknown it goes through reload, where one
 * caller runs the reader and the others wait on channels, and then looks up once more. install
 * stores the digests with the mark taken before the read, and lookup compares that mark with the
 * current one. The shared fields are guarded by mutex_, which is released before a read, a wait or
 * a wake-up.
 */
#include "app/state/terminal_directory.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace velmora::app {

namespace net = boost::asio;

TerminalDirectory::Verdict TerminalDirectory::lookup(std::string_view terminal_id, std::string_view api_key,
                                                     db::RevocationMark now) const {
  {
    // Checked first so that no key is hashed when memory cannot answer; the hashing runs between
    // the two locks and so holds up no other caller.
    std::lock_guard lock(mutex_);
    if (!loaded_ || !db::caller_still_holds(mark_, now)) return Verdict::Unknown;
  }
  const std::string digest = db::api_key_digest(api_key);
  std::lock_guard lock(mutex_);
  // Installed again meanwhile: still a read of its own mark.
  if (!loaded_ || !db::caller_still_holds(mark_, now)) return Verdict::Unknown;
  return holds_locked(terminal_id, digest) ? Verdict::Terminal : Verdict::Stranger;
}

// The caller must hold mutex_, which is not recursive. With KEY1 under T1 and KEY2 under T2,
// asking for T1 with KEY2 gives false.
bool TerminalDirectory::holds_locked(std::string_view terminal_id, const std::string& digest) const {
  auto at = digests_.find(std::string(terminal_id));
  return at != digests_.end() && std::find(at->second.begin(), at->second.end(), digest) != at->second.end();
}

bool TerminalDirectory::read_as_terminal(std::string_view terminal_id, std::string_view api_key) const {
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) return false;
  }
  const std::string digest = db::api_key_digest(api_key);
  std::lock_guard lock(mutex_);
  return loaded_ && holds_locked(terminal_id, digest);
}

void TerminalDirectory::install(const Digests& digests, db::RevocationMark mark) {
  std::unordered_map<std::string, std::vector<std::string>> by_id;
  for (const auto& d : digests) by_id[d.terminal_id].push_back(d.key_digest);
  std::lock_guard lock(mutex_);
  digests_ = std::move(by_id);
  mark_ = mark;
  // An empty list counts as loaded too: lookups then answer Stranger while the mark holds.
  loaded_ = true;
}

bool TerminalDirectory::read_once() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::uint64_t TerminalDirectory::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

net::awaitable<void> TerminalDirectory::reload(const Reader& read) {
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(mutex_);
    if (reading_) {
      // The capacity of one keeps a wake-up sent before the receive starts, so it is not lost.
      wake = std::make_shared<Wake>(co_await net::this_coro::executor, 1);
      waiting_.push_back(wake);
    } else {
      reading_ = true;
      ++reads_;
    }
  }
  if (wake) {
    co_await wake->async_receive(net::as_tuple(net::use_awaitable));
    co_return;
  }
  // Taken before the read: a revocation that commits after it moves the mark.
  const auto mark = db::revocation_mark();
  std::vector<std::shared_ptr<Wake>> woken;
  try {
    auto digests = co_await read();
    if (digests) install(*digests, mark);
  } catch (...) {
    // Left unread: the opens waiting go on without it.
  }
  {
    // Both under one lock: a caller that still saw reading_ set after the swap would queue with
    // nobody left to wake it.
    std::lock_guard lock(mutex_);
    reading_ = false;
    woken.swap(waiting_);
  }
  for (auto& w : woken) w->try_send(boost::system::error_code{});
}

net::awaitable<TerminalDirectory::Verdict> TerminalDirectory::find(std::string_view terminal_id,
                                                                    std::string_view api_key, Reader read) {
  // Copied: the caller's text may not outlive a wait.
  std::string id(terminal_id);
  std::string key(api_key);
  if (auto verdict = lookup(id, key, db::revocation_mark()); verdict != Verdict::Unknown) co_return verdict;
  co_await reload(read);
  co_return lookup(id, key, db::revocation_mark());
}

}  // namespace velmora::app
