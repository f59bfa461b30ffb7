#include "app/startup/listener_bind.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace velmora::app {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
constexpr std::string_view kTarget = "velmora_pos_backend";
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::chrono::milliseconds kRetryStep{50};
constexpr std::chrono::milliseconds kClearStep{5};
// Each table is read this many lines at most.
constexpr int kTableLinesMost = 500'000;
// A peer that connects and sends nothing waits in the kernel, not in the
// listener's backlog, for up to this long: a flood of such connections then
// leaves the backlog to those that speak (a till's head comes with its
// connection), and is taken in after it like any other. Long enough for a
// head whose one segment was lost on a link of 300 ms each way to come
// again (the peer's kernel sends it again after two or three round trips),
// so such a till's connection is taken in with its head, not empty and
// quiet beside a flood that sends nothing (the kernel counts it in
// retransmissions of its answer: 1 s, then 2 s more).
constexpr int kQuietConnectSeconds = 3;

#ifndef IP_LOCAL_PORT_RANGE
#define IP_LOCAL_PORT_RANGE 51
#endif
// A connect of the port to itself on loopback completes at once; bound anyway.
constexpr int kSelfConnectMs = 100;

// The kernel's states, as the tables print them.
constexpr unsigned kTimeWait = 0x06;
constexpr unsigned kListen = 0x0A;

bool parse_hex(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

// "ADDR:PORT" of a table: the address's 32-bit words as the kernel keeps
// them in memory (so an address compares with its in-memory words), the
// port in host order.
bool parse_endpoint(std::string_view text, std::array<std::uint32_t, 4>& words, std::size_t& count,
                    std::uint32_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon % 8 != 0 || colon / 8 > words.size()) return false;
  count = colon / 8;
  for (std::size_t i = 0; i < count; ++i) {
    if (!parse_hex(text.substr(i * 8, 8), words[i])) return false;
  }
  return parse_hex(text.substr(colon + 1), port) && port <= 0xFFFF;
}

struct Wanted {
  std::uint32_t v4 = 0;  // in memory order
  unsigned short port = 0;
};

// The IPv4 form of a table's address: itself, or an IPv6 one mapped from it.
bool v4_of(const std::array<std::uint32_t, 4>& words, std::size_t count, std::uint32_t& v4) {
  if (count == 1) {
    v4 = words[0];
    return true;
  }
  in6_addr mapped{};
  std::memcpy(&mapped, words.data(), sizeof mapped);
  if (IN6_IS_ADDR_UNSPECIFIED(&mapped)) {
    v4 = 0;
    return true;
  }
  if (!IN6_IS_ADDR_V4MAPPED(&mapped)) return false;
  v4 = words[3];
  return true;
}

std::string endpoint_text(std::uint32_t v4, std::uint32_t port) {
  in_addr raw{};
  raw.s_addr = v4;
  return net::ip::make_address_v4(ntohl(raw.s_addr)).to_string() + ":" + std::to_string(port);
}

void read_table(std::istream& table, const Wanted& wanted, PortHolders& holders) {
  std::string line;
  std::getline(table, line);  // the heading
  for (int n = 0; n < kTableLinesMost && std::getline(table, line); ++n) {
    std::istringstream words(line);
    // sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::string slot, local, remote, state_text, queues, timer, retransmits, uid, timeout, inode;
    if (!(words >> slot >> local >> remote >> state_text >> queues >> timer >> retransmits >> uid >> timeout >>
          inode)) {
      continue;
    }
    std::array<std::uint32_t, 4> local_words{}, remote_words{};
    std::size_t local_count = 0, remote_count = 0;
    std::uint32_t local_port = 0, remote_port = 0, state = 0;
    if (!parse_endpoint(local, local_words, local_count, local_port) ||
        !parse_endpoint(remote, remote_words, remote_count, remote_port) || !parse_hex(state_text, state)) {
      continue;
    }
    std::uint32_t local_v4 = 0, remote_v4 = 0;
    if (local_port != wanted.port || !v4_of(local_words, local_count, local_v4)) continue;
    if (local_v4 != wanted.v4 && local_v4 != 0) continue;
    if (state == kListen) {
      holders.listener = true;
      continue;
    }
    const bool self = v4_of(remote_words, remote_count, remote_v4) && remote_v4 == local_v4 &&
                      remote_port == local_port;
    if (state == kTimeWait) {
      holders.closing_connection = true;
      holders.closed_self_connection = holders.closed_self_connection || self;
      continue;
    }
    // Inode 0: no process holds the socket any longer (one it closed that
    // the kernel still ends).
    if (inode == "0") {
      holders.closing_connection = true;
      continue;
    }
    holders.open_connection = true;
    holders.self_connection = holders.self_connection || self;
    if (holders.peer.empty()) holders.peer = endpoint_text(remote_v4, remote_port);
  }
}

TextResult<tcp::acceptor> bind_once(net::any_io_executor executor, const tcp::endpoint& endpoint, int& error) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec) || acceptor.set_option(tcp::acceptor::reuse_address(true), ec) ||
      acceptor.bind(endpoint, ec)) {
    error = ec.value();
    return ec.message();
  }
  error = 0;
  return acceptor;
}

// A start's claim on a port from its bind to its listen: an abstract socket
// name, which one process of the network holds at a time and which goes with
// it. Two starts may both bind a port that none listens on (SO_REUSEADDR):
// the claim keeps the second from going on to a listen that would refuse it
// once it has made and written its folder. A claim that cannot be made
// (Failed, errno in `claim_error`) refuses the start, saying why.
enum class Claim { Taken, HeldByAnother, Failed };

std::mutex claims_mutex;
std::vector<std::pair<unsigned short, int>> claims;  // the port, the claim's socket

Claim claim_port(const net::ip::address_v4& address, unsigned short port, int& claim_error) {
  std::lock_guard lock(claims_mutex);
  if (std::any_of(claims.begin(), claims.end(), [port](const auto& claim) { return claim.first == port; })) {
    return Claim::Taken;
  }
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    claim_error = errno;
    return Claim::Failed;
  }
  // Abstract: a leading NUL, no file.
  const std::string text = "velmora-pos-backend-start " + address.to_string() + ":" + std::to_string(port);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const std::size_t size = std::min(text.size(), sizeof name.sun_path - 1);
  std::memcpy(name.sun_path + 1, text.data(), size);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  if (::bind(s, reinterpret_cast<sockaddr*>(&name), length) == 0) {
    claims.emplace_back(port, s);
    return Claim::Taken;
  }
  claim_error = errno;
  ::close(s);
  return claim_error == EADDRINUSE ? Claim::HeldByAnother : Claim::Failed;
}

// Once listening, the listener itself keeps every other start out.
void release_claim(unsigned short port) {
  std::lock_guard lock(claims_mutex);
  for (auto it = claims.begin(); it != claims.end(); ++it) {
    if (it->first == port) {
      ::close(it->second);
      claims.erase(it);
      return;
    }
  }
}

}  // namespace

void read_port_table(std::istream& table, const net::ip::address_v4& address, unsigned short port,
                     PortHolders& holders) {
  read_table(table, Wanted{htonl(address.to_uint()), port}, holders);
}

PortHolders port_holders(const net::ip::address_v4& address, unsigned short port) {
  PortHolders holders;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    read_port_table(table, address, port, holders);
  }
  return holders;
}

std::string holder_text(const PortHolders& holders) {
  if (holders.starting_backend) return "another backend's start";
  if (holders.self_connection) return "a connection of the port to itself";
  if (!holders.peer.empty()) return "a connection to " + holders.peer;
  // A client's closed connection of the port to itself (its own bind, no
  // SO_REUSEADDR) holds it until the kernel ends it.
  if (holders.closed_self_connection) return "a connection of the port to itself";
  return {};
}

std::string held_by_text(const PortHolders& holders) {
  const std::string holder = holder_text(holders);
  return holder.empty() ? holder : " (held by " + holder + ")";
}

bool clear_closed_self_connection(const net::ip::address_v4& address, unsigned short port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  const std::uint32_t range = static_cast<std::uint32_t>(port) | (static_cast<std::uint32_t>(port) << 16);
  const bool confined = ::setsockopt(s, IPPROTO_IP, IP_LOCAL_PORT_RANGE, &range, sizeof range) == 0;
  if (confined) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address.to_uint());
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno == EINPROGRESS) {
      pollfd done{s, POLLOUT, 0};
      ::poll(&done, 1, kSelfConnectMs);
    }
    // Reset, not closed: it leaves no TIME_WAIT of its own.
    const linger reset{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(s);
  return confined;
}

net::awaitable<TextResult<tcp::acceptor>> reserve_listener(net::any_io_executor executor, std::string_view address,
                                                           std::chrono::milliseconds wait,
                                                           const std::function<net::awaitable<void>()>& stop) {
  using namespace net::experimental::awaitable_operators;
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) co_return std::string("invalid socket address");
  boost::system::error_code ec;
  const auto ip = net::ip::make_address_v4(std::string(address.substr(0, colon)), ec);
  unsigned short port = 0;
  const auto port_text = address.substr(colon + 1);
  const auto [end, bad] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec || bad != std::errc{} || end != port_text.data() + port_text.size()) {
    co_return std::string("invalid socket address");
  }
  const tcp::endpoint endpoint(ip, port);
  const auto started = std::chrono::steady_clock::now();
  net::steady_timer pause(executor);
  bool said = false;
  for (;;) {
    int error = 0;
    auto bound = bind_once(executor, endpoint, error);
    bool claimed_by_another = false;
    if (bound.ok()) {
      int claim_error = 0;
      const Claim claim = claim_port(ip, port, claim_error);
      if (claim == Claim::Taken) co_return std::move(bound);
      if (claim == Claim::Failed) {
        co_return "could not claim the port against other starts: " +
            std::error_code(claim_error, std::generic_category()).message();
      }
      // Bound beside another start that has not listened yet: let go, as for a hold.
      claimed_by_another = true;
      error = EADDRINUSE;
      bound = Failure{std::error_code(error, std::generic_category()).message()};
    }
    if (error != EADDRINUSE) co_return std::move(bound);
    PortHolders holders = port_holders(ip, port);
    holders.starting_backend = claimed_by_another;
    // A listener is another server: it does not go away on its own.
    if (holders.listener) co_return std::move(bound);
    if (std::chrono::steady_clock::now() - started >= wait) co_return bound.error() + held_by_text(holders);
    if (!said) {
      logging::warn(kTarget, "listener port held, waiting for it",
                    {{"address", std::string(address)},
                     {"held_by", holder_text(holders).empty() ? std::string("unknown") : holder_text(holders)},
                     {"limit_ms", wait.count()}});
      said = true;
    }
    const bool clearing = holders.closed_self_connection && !holders.open_connection;
    if (clearing && clear_closed_self_connection(ip, port)) {
      auto again = bind_once(executor, endpoint, error);
      if (again.ok()) co_return std::move(again);
    }
    // A client reconnecting in a loop renews a closed connection of the port
    // to itself as soon as the kernel lets it: tried again as often.
    pause.expires_after(clearing ? kClearStep : kRetryStep);
    if (!stop) {
      co_await pause.async_wait(kTuple);
    } else if ((co_await (pause.async_wait(kTuple) || stop())).index() == 1) {
      co_return std::string("the start was stopped while it waited for the port");
    }
  }
}

TextResult<void> start_listening(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  if (acceptor.listen(net::socket_base::max_listen_connections, ec)) return ec.message();
  if (const auto local = acceptor.local_endpoint(ec); !ec) release_claim(local.port());
  // Best effort: without it such peers wait in the backlog, as before.
  const int quiet = kQuietConnectSeconds;
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &quiet, sizeof quiet);
  return TextResult<void>{};
}

}  // namespace velmora::app
