#pragma once

// What an HTTP listener shares with its connections; the listener
// (http_server.cpp) and the connection loop (http_server_connection.cpp) are
// compiled apart.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/http/http_limits.hpp"
#include "app/http/http_server_stream.hpp"
#include "app/http/reply_budget.hpp"
#include "base/log_rate.hpp"

namespace velmora::app::server {

// A newcomer's entry in the connection table.
struct Admission {
  std::optional<std::uint64_t> id;  // nothing: refused
  // Refused to spare a connection that waits on the server or a till's at
  // work (server::worth_a_wait), the one that would give way, or past the
  // newcomer's wait a head begun lately (server::past_wait_choice), or,
  // within its whole wait, while every one is being served or when each one
  // chosen moved on before its close: asked again, it may be admitted.
  bool spared = false;
};

// How long a newcomer at the cap has waited: within its wait
// (ServerLimits::newcomer_wait, or while places come back), past it by less
// than ServerLimits::quiet_head_age, or past that too.
enum class NewcomerWait : std::uint8_t { Spare, Past, Over };

// A newcomer waiting for room at the cap, and what serves it once admitted
// (or lets it go, refused).
struct WaitingNewcomer {
  std::shared_ptr<wire::ServerStreamState> stream;
  std::chrono::steady_clock::time_point since;
  std::function<void(std::shared_ptr<wire::ServerStreamState>, const Admission&)> start;
  // The line's looks done when it came (ServerShared::looks_done).
  std::uint64_t entered_at_look = 0;
  // When it gives way in the line unless its peer sends meanwhile (max:
  // its bytes wait unread, it never does).
  std::chrono::steady_clock::time_point quiet_at = std::chrono::steady_clock::time_point::max();
};

// The listener's line (ServerLimits::newcomer_line) under a descriptor limit
// of `descriptor_limit`: two thirds of what is left beside `max_connections`
// and a reserve, from 64 to 4,096.
std::size_t newcomer_line_for(std::uint64_t descriptor_limit, std::size_t max_connections);

// Book-keeping shared by a listener and its connections.
struct ServerShared : std::enable_shared_from_this<ServerShared> {
  // Guards the connection table; a connection's phase is its stream's own
  // (taken under the table's lock, never the other way round).
  std::mutex mutex;
  std::atomic<bool> draining{false};
  std::uint64_t next_id = 0;
  // The HTTP connections; one closed to make room or upgraded leaves at once.
  std::unordered_map<std::uint64_t, std::shared_ptr<wire::ServerStreamState>> connections;
  // Receives one message when draining and no connection is left.
  net::experimental::concurrent_channel<void(boost::system::error_code)> drained;
  const ServerLimits limits;
  const FastAnswer fast;
  // The longest sleep of a connection's deadline timer (wire::deadline_step).
  const std::chrono::steady_clock::duration step;
  // The reply bytes held for the listener's peers (ServerLimits::reply_budget_bytes).
  wire::ReplyBudget reply_budget;
  // The send buffers raised for credentialed peers' replies that move.
  const std::shared_ptr<wire::SendRaise> send_raise;
  // The credentials that held on its requests lately: a head still coming
  // that shows them keeps its place at the cap as a till's.
  const std::shared_ptr<wire::KnownKeys> known_keys;
  // Upgraded connections still open.
  std::atomic<std::size_t> upgraded{0};
  // At the cap since the last log line: connections closed to make room and
  // new ones refused; touched under `mutex` and by the accept loop only.
  std::uint64_t closed_since_log = 0;
  std::uint64_t refused_since_log = 0;
  // One cap line a second.
  logging::LineRate cap_log{logging::RateLimits{.lines_per_kind = 1}};

  ServerShared(net::any_io_executor executor, ServerLimits server_limits, FastAnswer fast_answer);

  // Enters a new connection in the table, making room at the cap
  // (ServerLimits::max_connections); within its wait, a connection that
  // waits on the server or a till's at work is not closed for it, past it
  // the one server::past_wait_choice names; before its wait is over, a
  // newcomer no connection can make room for is not refused yet.
  Admission admit(std::shared_ptr<wire::ServerStreamState> stream, NewcomerWait wait);
  // Admits a newcomer at once, or lines it up behind those waiting before
  // it (a bounded line, line_full); true when the line has to be
  // looked at again (admit_waiting) and no one else does so yet.
  bool enter(WaitingNewcomer newcomer);
  // Admits the waiting newcomers in turn while there is room, one that may
  // give way without a wait, or the first has waited its while; true while
  // some are still waiting.
  bool admit_waiting();
  // Whether the line is full: further newcomers stay in the kernel's backlog.
  bool line_full();
  bool is_draining() const { return draining.load(); }
  // From a connection's lane as it ends: its place goes back, to the first
  // newcomer waiting. While the table is locked (a look at the cap holds it
  // for a while) the lane does not wait: the place is noted in `returned`
  // and the listener's executor takes it off the table (take_returned).
  void remove(std::uint64_t id);
  // Marks the drain and stops the reads of the connections waiting for a request.
  void begin_drain();
  // Closes every connection in the table, whatever it is doing (the end of a drain).
  void close_all();
  // Logs the work done at the cap at most once a second, with its counts
  // (not while the table is locked: a later admission logs them).
  void note_cap();

  // Closes the connection that gives way first (connection_room.hpp), as
  // admit does for a newcomer that waited `wait`: when it may close none,
  // or none can give way before its wait is over, `spared` is set.
  bool evict_one_locked(NewcomerWait wait, bool& spared);
  Admission admit_locked(std::shared_ptr<wire::ServerStreamState> stream, NewcomerWait wait);
  // The table as evict_one_locked last saw it, kept for its next look.
  std::vector<std::uint64_t> looked;
  std::vector<std::optional<wire::ConnectionLook>> looks;
  // Those that look found giving way next, none worth a newcomer's wait,
  // the next last, and when it was: closed in turn, each if still as seen,
  // while the look is recent (http_server.cpp).
  std::vector<std::pair<std::uint64_t, wire::ConnectionLook>> next_to_go;
  std::chrono::steady_clock::time_point next_looked_at{};
  // Closes the next of them still as seen; false when none is left.
  bool evict_next_locked();
  void signal_if_drained_locked();
  // Places given back while the table was locked, and the executor that
  // takes them off (the listener's).
  net::any_io_executor executor;
  std::mutex returned_mutex;
  std::vector<std::uint64_t> returned;
  void take_returned();
  // Takes `ids` off the table: their places go to the line's first.
  void give_back_locked(std::span<const std::uint64_t> ids,
                        std::vector<std::pair<WaitingNewcomer, Admission>>& admitted);
  // Newcomers waiting for room, first come first served; `looking` while
  // one asks for them each pause.
  std::deque<WaitingNewcomer> waiting;
  bool looking = false;
  // The looks at the line so far, one each pause: a newcomer waits as many
  // pauses as its wait holds, however late a busy machine wakes them.
  std::uint64_t looks_done = 0;
  // When a connection last left the table on its own (not closed for room):
  // while places come back, the line moves and no one is closed for it.
  std::chrono::steady_clock::time_point given_back{};
  // Moves into `admitted` those of the line let in now; at the cap, only
  // with `look` (a look at every connection), first closing those of the
  // line whose peers went quiet (moved into `gone`, let go unlocked).
  void admit_waiting_locked(bool look, std::vector<std::pair<WaitingNewcomer, Admission>>& admitted,
                            std::vector<WaitingNewcomer>* gone = nullptr);
  // Whether `newcomer`'s peer has sent nothing for quiet_head_age at `now`,
  // or its head is not yet whole that long after its start
  // (ServerLimits::quiet_head_age), setting when to ask again; only at the cap.
  bool quiet_newcomer_locked(WaitingNewcomer& newcomer, std::chrono::steady_clock::time_point now);
};

// An upgraded connection's place in the count, given back when it ends.
struct UpgradedPlace {
  std::shared_ptr<ServerShared> shared;
  explicit UpgradedPlace(std::shared_ptr<ServerShared> s) : shared(std::move(s)) { ++shared->upgraded; }
  UpgradedPlace(const UpgradedPlace&) = delete;
  UpgradedPlace& operator=(const UpgradedPlace&) = delete;
  ~UpgradedPlace() { --shared->upgraded; }
};

// Serves the requests of one admitted connection (its table entry `id`)
// until it closes or leaves the server by an upgrade.
net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state,
                                      std::shared_ptr<wire::ServerStreamState> stream_state, std::uint64_t id);

}  // namespace velmora::app::server
