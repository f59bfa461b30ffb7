#pragma once

// The terminals' ids and key digests in memory, so that a WebSocket open
// whose id and key name no terminal is told so without database work; trusted
// only while the process's revocation mark stands where it stood, with none
// under way, when they were read.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "database/revocation_mark.hpp"
#include "shop/terminal_key_digests.hpp"

namespace velmora::app {

class TerminalDirectory {
 public:
  // What the directory tells of an id and key.
  enum class Verdict : std::uint8_t {
    Unknown,   // not from memory: not read yet, or a revocation since (or under way at) the read
    Stranger,  // no terminal has that id and key
    Terminal,  // a terminal has them (active or not)
  };
  using Digests = std::vector<db::TerminalKeyDigest>;
  using Reader = std::function<boost::asio::awaitable<Result<Digests>>()>;

  // From memory, with `now` the revocation mark as it stands.
  Verdict lookup(std::string_view terminal_id, std::string_view api_key, db::RevocationMark now) const;
  // From memory when it holds; otherwise after one read by `read` (those who
  // ask while it runs wait for it and read nothing), Unknown when that read
  // fails or a revocation began meanwhile.
  boost::asio::awaitable<Verdict> find(std::string_view terminal_id, std::string_view api_key, Reader read);
  // Whether the last read found a terminal with this id and key, whatever
  // began since: no verdict, but enough to spare an open the strangers'
  // budget (its check reads the database all the same) without waiting for
  // a read after each write to the terminals.
  bool read_as_terminal(std::string_view terminal_id, std::string_view api_key) const;
  // Whether a read has found anything yet.
  bool read_once() const;
  // What a read begun at `mark` found.
  void install(const Digests& digests, db::RevocationMark mark);
  // Reads run so far.
  std::uint64_t reads() const;

 private:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  bool holds_locked(std::string_view terminal_id, const std::string& digest) const;
  // Runs the read, or waits for the one running.
  boost::asio::awaitable<void> reload(const Reader& read);

  mutable std::mutex mutex_;
  bool loaded_ = false;
  db::RevocationMark mark_ = 0;
  // Terminal id -> its keys' digests (one id may be in several tenants).
  std::unordered_map<std::string, std::vector<std::string>> digests_;
  bool reading_ = false;
  std::uint64_t reads_ = 0;
  std::vector<std::shared_ptr<Wake>> waiting_;
};

}  // namespace velmora::app
