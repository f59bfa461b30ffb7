#pragma once

// Taking the backend's ports at its start: bound at once, listened on only
// when serving begins (a connect meanwhile is refused, as with no backend),
// so no client is given the port as its own while the start runs. A port
// held only for a moment is waited for; a client's connection of the port
// to itself that has closed (TIME_WAIT, which a client reconnecting in a
// loop keeps renewing) is cleared; a listener, or a hold that stays, refuses
// the start saying by what where the kernel's socket tables tell.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::app {

// How long a port held by connections only is waited for.
inline constexpr std::chrono::milliseconds kPortHoldWait{5000};

// What holds a loopback port besides us, from /proc/net/tcp and tcp6.
struct PortHolders {
  bool listener = false;
  // A connection from the port that a process still holds open, and
  // whether one connects the port to itself.
  bool open_connection = false;
  bool self_connection = false;
  // A connection its process has closed (TIME_WAIT, or one still closing
  // that no process holds: an ended backend's own connections, say), and
  // whether one in TIME_WAIT is of the port to itself. Such leftovers are
  // not named as holders, except a closed connection of the port to itself
  // where nothing else is known to hold it.
  bool closing_connection = false;
  bool closed_self_connection = false;
  // The first open connection's peer, "ip:port".
  std::string peer;
  // Another backend's start has bound it and not yet listened (its claim,
  // which reserve_listener tells; the tables do not show a bound port).
  bool starting_backend = false;
};

PortHolders port_holders(const boost::asio::ip::address_v4& address, unsigned short port);
// What a table's lines, as /proc/net/tcp or tcp6 prints them (its heading
// first), tell of address:port's holders, added to `holders`.
void read_port_table(std::istream& table, const boost::asio::ip::address_v4& address, unsigned short port,
                     PortHolders& holders);

// "another backend's start", "a connection of the port to itself", "a
// connection to 127.0.0.1:5432", or empty (no holder known).
std::string holder_text(const PortHolders& holders);
// " (held by " + holder_text + ")", empty without a holder.
std::string held_by_text(const PortHolders& holders);

// Binds "ip:port" (SO_REUSEADDR) without listening, and claims it from
// there to its listen (start_listening) against other backends' starts,
// which could bind it too meanwhile (a claim that cannot be made refuses
// the start, saying why); while the port is held by connections
// only or claimed by another start, tries again for `wait`, saying once in
// the log that it waits, and clears a closed connection of the port to
// itself where the kernel lets it (clear_closed_self_connection). The
// refusal's text is the system's ("Address already in use"), then
// held_by_text where no listener holds the port. The wait ends, refused,
// when `stop` (when set) completes.
boost::asio::awaitable<TextResult<boost::asio::ip::tcp::acceptor>> reserve_listener(
    boost::asio::any_io_executor executor, std::string_view address,
    std::chrono::milliseconds wait, const std::function<boost::asio::awaitable<void>()>& stop);

// A connection from 127.0.0.1:port to itself takes the place of a closed
// one (the kernel hands a loopback TIME_WAIT pair on to a new connect once
// a second has passed) and is reset at once, which frees the port. Needs a
// connect confined to one port (IP_LOCAL_PORT_RANGE, Linux 6.3); false
// where it could not be tried.
bool clear_closed_self_connection(const boost::asio::ip::address_v4& address, unsigned short port);

// Listens on a reserved acceptor, and lets its claim go; the system error
// text otherwise.
TextResult<void> start_listening(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace velmora::app
