#include "app/startup/listener_bind.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora::app {
namespace {

// Put before each case's lines, also where a case has none, because the reader expects a table to
// start with its heading.
constexpr std::string_view kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr std::string_view kHeading6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// A line of /proc/net/tcp for 127.0.0.1:41888 (A3A0): its peer's port, its
// state, its inode (0 once no process holds it).
std::string line(std::string_view peer_port, std::string_view state, std::string_view inode) {
  return "   1: 0100007F:A3A0 0100007F:" + std::string(peer_port) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}
// Three TIME_WAIT connections (state 06) that no process holds, to ports 60892, 60894 and 60896.
// Alone they set closing_connection and leave the holder text empty.
const std::string kLeftovers = line("EDDC", "06", "0") + line("EDDE", "06", "0") + line("EDE0", "06", "0");

// The part of PortHolders that the cases compare. self_connection has no field here and shows only
// through the text.
struct Seen {
  bool listener;
  bool open_connection;
  bool closing_connection;
  bool closed_self_connection;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets a failed EXPECT_EQ print both values readably.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "listener " << s.listener << ", open " << s.open_connection << ", closing " << s.closing_connection
             << ", closed self " << s.closed_self_connection << ", \"" << s.text << "\"";
}

// The holders of 127.0.0.1:41888 as the tables tell them: a leftover of the
// port's closed connections (TIME_WAIT, or closing with no process holding
// it) is never the one named; a listener, an open connection, or else a
// closed connection of the port to itself, is.
TEST(ListenerBind, ThePortsHolderIsAnOpenConnectionNotALeftover) {
  struct Case {
    const char* name;
    std::string table;
    std::string table6;
    Seen seen;
  };
  // The state alone does not decide: FIN_WAIT2 (05) with inode 0 counts as closing, but with inode
  // 99 a process still holds it and it counts as open. Peer ports are hex as well, so 1388 is 5000
  // and 138A is 5002.
  const Case cases[] = {
      {"the shop's closed connections beside an open one to :5000",
       kLeftovers + line("1388", "01", "84213") + line("EDE2", "06", "0"), "",
       {false, true, true, false, "a connection to 127.0.0.1:5000"}},
      {"closed connections only", kLeftovers, "", {false, false, true, false, ""}},
      {"an ended process's connections still closing (FIN_WAIT1, FIN_WAIT2, LAST_ACK, CLOSING)",
       line("EDDC", "04", "0") + line("EDDE", "05", "0") + line("EDE0", "09", "0") + line("EDE2", "0B", "0") +
           line("1388", "01", "84213"),
       "",
       {false, true, true, false, "a connection to 127.0.0.1:5000"}},
      {"a connection its process holds after the peer closed (CLOSE_WAIT)", kLeftovers + line("1389", "08", "7"), "",
       {false, true, true, false, "a connection to 127.0.0.1:5001"}},
      {"a connection its process half-closed (FIN_WAIT2, held)", line("138A", "05", "99"), "",
       {false, true, false, false, "a connection to 127.0.0.1:5002"}},
      {"an open connection of the port to itself", kLeftovers + line("A3A0", "01", "501"), "",
       {false, true, true, false, "a connection of the port to itself"}},
      {"a closed connection of the port to itself, nothing else",
       kLeftovers + line("A3A0", "06", "0"), "",
       {false, false, true, true, "a connection of the port to itself"}},
      {"a closed connection of the port to itself beside an open one to :5000",
       line("A3A0", "06", "0") + line("1388", "01", "84213"), "",
       {false, true, true, true, "a connection to 127.0.0.1:5000"}},
      {"a listener", kLeftovers + line("0000", "0A", "12"), "", {true, false, true, false, ""}},
      {"an open connection through the IPv6 table", kLeftovers,
       "   0: 0000000000000000FFFF00000100007F:A3A0 0000000000000000FFFF00000100007F:1388 01 "
       "00000000:00000000 00:00000000 00000000  1000        0 4242 1 0000000000000000 20 4 30 10 -1\n",
       {false, true, true, false, "a connection to 127.0.0.1:5000"}},
      {"other ports and addresses",
       "   1: 0100007F:A3A1 0100007F:1388 01 00000000:00000000 00:00000000 00000000  1000        0 9 1 0\n"
       "   2: 0200007F:A3A0 0100007F:1388 01 00000000:00000000 00:00000000 00000000  1000        0 9 1 0\n",
       "", {false, false, false, false, ""}},
      {"a line cut short", "   1: 0100007F:A3A0 0100007F:1388 01 00000000:00000000\n", "",
       {false, false, false, false, ""}},
  };
  const auto address = boost::asio::ip::make_address_v4("127.0.0.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One object takes both tables, so the second read must add to what the first found: in the
    // IPv6 case closing comes from the first table and the open connection from the second.
    PortHolders holders;
    std::istringstream table(std::string(kHeading) + c.table);
    read_port_table(table, address, 41888, holders);
    std::istringstream table6(std::string(kHeading6) + c.table6);
    read_port_table(table6, address, 41888, holders);
    const Seen seen{holders.listener, holders.open_connection, holders.closing_connection,
                    holders.closed_self_connection, holder_text(holders)};
    EXPECT_EQ(seen, c.seen);
    // An empty holder text must give an empty string here too, not empty brackets.
    EXPECT_EQ(held_by_text(holders), c.seen.text.empty() ? "" : " (held by " + c.seen.text + ")");
  }
}

}  // namespace
}  // namespace velmora::app
