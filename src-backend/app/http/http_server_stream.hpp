#pragma once

// A server connection's socket with one deadline for its reads and writes.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "app/http/head_keys.hpp"

namespace velmora::app::wire {

namespace net = boost::asio;
namespace beast = boost::beast;

// A terminal's id as the connection table counts it.
inline std::uint64_t terminal_room_key(std::string_view terminal_id) {
  return std::hash<std::string_view>{}(terminal_id);
}

// What a connection is doing, for a listener that must make room or drain.
enum class ConnectionPhase : std::uint8_t {
  Accepted,   // accepted, not read from yet
  KeptAlive,  // answered; waiting for the first byte of the next request
  Head,       // reading a request's headers (from accepting, for the first)
  Body,       // headers read, the body not yet whole
  Busy,       // the request is whole: served and answered
  Writing,    // a reply's bytes wait for the peer to take them
  Lingering,  // answered with its body unread: the rest is read and dropped, then it closes
};

// What a connection is doing, as the listener sees it when making room.
struct ConnectionLook {
  ConnectionPhase phase = ConnectionPhase::Head;
  std::chrono::steady_clock::time_point since;
  // Body, Writing and KeptAlive: the peer's last byte of this request as
  // last seen (min: none yet); whether the connection waits on the peer now
  // and since when.
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::time_point::min();
  bool waiting = false;
  std::chrono::steady_clock::time_point waiting_since;
  // KeptAlive: the socket still holds bytes of the last reply for the peer,
  // or the peer's window is shut.
  bool reply_left = false;
  // A request on the connection showed the credentials its route needs;
  // the terminal they named last (terminal_room_key). Also a head still
  // coming whose lines so far name credentials that held lately (KnownKeys).
  bool credentialed = false;
  std::uint64_t terminal = 0;
  // Writing, and KeptAlive with reply bytes left: the peer's receive window
  // was full, while it answered the kernel's probes, at a look since it last
  // took a byte (socket_acked.hpp).
  bool window_full = false;
  // Writing, and KeptAlive with reply bytes left: the peer has taken, beyond
  // its first full window, the floor rate on average since its request was
  // whole (ServerStreamState::floor_kept_until_locked).
  bool keeps_floor = false;
  // Writing, and KeptAlive with reply bytes left: the peer has taken the
  // floor rate on average since its request was whole, its first window
  // counted (as the stall rule counts it).
  bool floor_on_average = false;
  // The last answer on the connection was a refusal (a status of 400 or more).
  bool refused = false;
  // Head: the socket holds bytes from the peer the server has not read yet
  // (the server owes the next step, not the peer).
  bool unread = false;
  // Head, begun lately: when its kernel last received a byte from the
  // peer (also while bytes wait unread: the head's last so far), or the
  // connection's start when none came yet (the time of the look when not
  // asked or the kernel does not tell; max: not known, as heard now).
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::time_point::max();
  // KeptAlive with reply bytes left: some of the reply's bytes are on their
  // way, sent and not yet acknowledged, while the peer's kernel answers (a
  // round trip or a resend over a long or lossy link; a close now would
  // drop the answer before it arrives), and the peer's window has room: a
  // peer that leaves its window full holds the reply itself.
  bool landing = false;
  // Head, begun lately: its peer's bytes came past a gap and the lost one
  // is being sent again (heard counts as now meanwhile).
  bool resending = false;
};

// The send buffers a listener raised for credentialed peers whose replies
// move (ServerLimits::credentialed_send_buffer_bytes), within one total of
// what was asked beyond the fixed size.
struct SendRaise {
  std::uint64_t fixed = 0;   // SO_SNDBUF asked at accept
  std::uint64_t raised = 0;  // asked while raised
  std::uint64_t total = 0;   // of (raised - fixed) over the listener's connections
  std::atomic<std::uint64_t> used{0};
};

// The connection task is the only one that starts reads and writes; the
// deadline's timer and the listener (draining, or closing a connection to
// make room) reach the socket from other threads, so every call on the
// socket and the timer is made under `mutex`.
// One timer per connection: it wakes at the deadline or one `step` after it
// was armed, whichever comes first, and re-arms itself while the deadline
// lies ahead, so moving the deadline costs no timer operation.
struct ServerStreamState : std::enable_shared_from_this<ServerStreamState> {
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;
  net::ip::tcp::socket socket;
  net::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  const Clock::duration step;
  // The longest a reply's write, or its last bytes in the socket, may wait
  // for the peer to take a byte; longer while the peer, its kernel
  // answering, has taken `floor_rate` bytes a second on average since the
  // request was whole (0: no such allowance).
  const Clock::duration write_stall;
  const std::uint64_t floor_rate;
  bool armed = false;
  bool timed_out = false;
  // Since when: the accept (Accepted), the end of the last answer
  // (KeptAlive), the request's start (Head, Body: its first byte, or the
  // accept for the first request), the start of the write waiting for the
  // peer (Writing), the end of the answer (Lingering).
  ConnectionPhase phase = ConnectionPhase::Accepted;
  Clock::time_point since;
  // When the listener gave it a place in its table (min: not yet). Its wait
  // in the listener's line is not the peer's: at the cap its first head's
  // age counts from here (`room_since_locked`).
  Clock::time_point admitted = Clock::time_point::min();
  // The peer's progress in the current request: when it last sent a body
  // byte (Body) or acknowledged a reply byte (Writing, and KeptAlive after
  // the reply), as last seen (min: not since the request began); in Body,
  // whether a read waits on the peer and since when (a Writing connection
  // always waits, since `since`).
  Clock::time_point moved = Clock::time_point::min();
  bool reading = false;
  Clock::time_point reading_since;
  // The bytes the peer had acknowledged at the last sample (taken when the
  // request turned whole, `acked_base` at `baseline_at`, and at each look or timer wake
  // since), whether the socket then still held bytes for it and whether its
  // window was seen full since it last took a byte; `window_fill`: what it
  // had acknowledged when its window
  // was first seen full with none of the bytes sent to it in flight since
  // the baseline (`filled`), bytes its reader may not have taken.
  std::uint64_t acked_seen = 0;
  bool reply_left = false;
  bool window_full = false;
  std::uint64_t acked_base = 0;
  Clock::time_point baseline_at;
  std::uint64_t window_fill = 0;
  bool filled = false;
  // At the last sample the peer's kernel answered (PeerTake::answering),
  // and the bytes sent to it not yet acknowledged (PeerTake::in_flight).
  bool answering = true;
  std::uint64_t in_flight_seen = 0;
  // At the last sample the peer could take nothing more: it reset the
  // connection, or closed its side with its window shut.
  bool peer_gone = false;
  // KeptAlive: the idle limit, which starts once the reply's last bytes
  // have left the socket (until then the stall limit runs).
  Clock::duration idle_limit = Clock::duration::max();
  // The timer's pending wake and its round (a wake of an earlier round,
  // moved on, is stale).
  Clock::time_point armed_until = Clock::time_point::max();
  std::uint64_t timer_round = 0;
  // A draining listener stopped the reads while waiting for headers.
  bool interrupted = false;
  // Answered once: a later head's segments are not counted from the connection's start.
  bool answered_once = false;
  // Closed by the listener to make room for a new connection.
  bool evicted = false;
  bool closed = false;
  // A request on the connection showed the credentials its route needs;
  // kept for the connection's life, with the terminal they named last.
  bool credentialed = false;
  std::uint64_t terminal = 0;
  // The last answer written was a refusal (ServerStream::note_answer).
  bool refused = false;
  // What the socket held for the peer at the baseline (max: not known),
  // and the send buffer the kernel gave it, less its own book-keeping.
  std::uint64_t queued_at_baseline = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t send_room = 0;
  // The listener's raised send buffers (none: every buffer stays as
  // accepted) and what this connection holds of their total while raised.
  std::shared_ptr<SendRaise> send_raise;
  std::uint64_t raised = 0;
  // The listener's credentials that held lately (none: no head is looked
  // at), the credential lines of the head being read so far (not looked
  // for once the connection's requests showed credentials), and once both
  // came whole and the connection is looked at, their digest: looked up in
  // `known_keys` each time the connection is looked at, so credentials that
  // hold again after a revocation count from then on.
  struct HeadKey {
    KeyDigest digest{};
    std::uint64_t room_key = 0;  // terminal_room_key
  };
  std::shared_ptr<KnownKeys> known_keys;
  HeadKeyLines head_keys;
  bool head_keys_looked = false;
  std::optional<HeadKey> head_key;
  // The digest of the credentials last shown on the connection.
  KeyMemo key_memo;

  // Bytes the server read of a request head (Accepted, KeptAlive, Head):
  // its credential lines looked for, until they came whole.
  void note_head_bytes_locked(std::string_view bytes);
  // Whether the connection counts as credentialed at the cap, and for which
  // terminal: its requests', or its head's still coming (head_key, while
  // its credentials hold in known_keys).
  std::pair<bool, std::uint64_t> shown_locked();

  // A credentialed connection's reply that had to wait and moved: its send
  // buffer raised while the total allows, for the connection's life (its
  // later replies start raised); its share of the total given back as it
  // closes.
  void raise_send_buffer_locked();
  void lower_send_buffer_locked();

  // A connection accepted at `accepted`, not read from yet.
  ServerStreamState(net::ip::tcp::socket s, Clock::duration check_step, Clock::time_point accepted,
                    Clock::duration write_stall_limit = Clock::duration::max(), std::uint64_t reply_floor_rate = 0);

  // From any thread: when waiting for headers (Accepted, KeptAlive or Head),
  // stops the read in progress and every later one until the request is read (operation_aborted).
  void interrupt_if_idle();
  // From any thread: what the connection is doing now, nothing once it is
  // closed; a Writing connection's socket is looked at for bytes the peer took,
  // a head begun within `heard_within` for when the peer last sent a byte.
  std::optional<ConnectionLook> look(Clock::time_point now, Clock::duration heard_within = Clock::duration::zero());
  // From any thread, before the connection is read from: when its peer last
  // sent a byte, its wait in the listener's backlog counted (the connection's
  // start when none came); time_point::max() while bytes wait unread, then
  // whether they are a head not yet whole `slow_after` or more after the
  // connection's start (not while a lost segment of it is being sent again).
  struct BeforeRead {
    Clock::time_point heard;
    bool slow = false;
  };
  BeforeRead heard_before_read(Clock::time_point now, Clock::duration slow_after);
  // From any thread: closes the connection when it is still as `expected`,
  // dropping what its socket still holds for the peer; every operation then
  // fails (operation_aborted).
  bool evict_if(const ConnectionLook& expected);
  // From any thread: closes the connection whatever it is doing (the reply
  // budget's room); false when it was closed already.
  bool evict_now();
  // From any thread: a request on the connection showed the credentials its
  // route needs, those of the terminal keyed `terminal_key`.
  void note_credentials(std::uint64_t terminal_key);
  // From any thread: the listener gave the connection a place at `now`.
  void note_admitted(Clock::time_point now);
  // From any thread, while a request is served: whether its peer has gone,
  // so no answer will reach it: the connection closed (its deadline, the
  // listener), or reset by the peer. A peer that shut its sending side, its
  // request sent whole, still waits for the answer.
  bool peer_left();
  // From any thread: whether a reply of `bytes` fits in the send buffer
  // beside what the socket held for the peer at the request's baseline, so
  // its write is taken at once (false once closed).
  bool takes_at_once(std::uint64_t bytes);

  // Since when, as the listener sees it at the cap: `since`, though not
  // before the admission.
  Clock::time_point room_since_locked() const { return std::max(since, admitted); }
  // Closes the socket unless it is closed or evicted already.
  bool evict_locked();
  // The peer's acknowledged bytes now, the start of the request's count.
  void take_baseline_locked();
  // While Writing or KeptAlive: a sample of the peer's progress; bytes it
  // acknowledged since the last one move `moved` to `now` and, while
  // Writing or while reply bytes are left, the stall deadline on. A
  // KeptAlive connection whose socket has just been seen empty, its peer's
  // window open, is idle from `now`, the idle limit its deadline.
  void note_progress_locked(Clock::time_point now);
  // The end of a wait on the peer (Writing since `since`, or KeptAlive with
  // reply bytes left): the stall limit after its start or the peer's last
  // byte taken, or later while the bytes it took keep the floor rate on
  // average since the baseline.
  Clock::time_point stall_deadline_locked() const;
  // Until when the bytes the peer took since the baseline keep the floor
  // rate on average, while its kernel answers (min: none taken).
  Clock::time_point floor_average_until_locked() const;
  // Until when the bytes the peer took beyond its first full window, and
  // as much again, keep the floor rate on average since the baseline (min:
  // none taken): its rank at the cap.
  Clock::time_point floor_kept_until_locked() const;
  // Whether the peer's progress is sampled: a reply waiting for it, or its
  // last bytes still in the socket.
  bool sampling_locked() const;
  // Samples, and has the timer wake within a sampling step while sampling.
  void watch_progress_locked(Clock::time_point now);
  // The bytes the socket holds that the peer has not taken (0 when unknown).
  int queued_now_locked();
  // Has the close drop what the socket still holds for the peer (a reset).
  void drop_at_close_locked();
};

// The AsyncReadStream and AsyncWriteStream Beast's HTTP operations run on.
// The operation running when the deadline passes fails with beast::error::timeout;
// the socket stays open until the connection closes it.
class ServerStream {
 public:
  using executor_type = net::any_io_executor;
  using Clock = ServerStreamState::Clock;

  // Over a state made with the connection's socket; its `step`: no deadline
  // is ever set closer than this.
  explicit ServerStream(std::shared_ptr<ServerStreamState> state);
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;
  ~ServerStream();

  executor_type get_executor() noexcept { return executor_; }
  // The state the listener sees, for what closes the connection from elsewhere.
  const std::shared_ptr<ServerStreamState>& state() const noexcept { return state_; }

  void expires_after(Clock::duration timeout);
  void expires_at(Clock::time_point deadline);
  void expires_never();
  bool timed_out();

  // Enters a phase that waits for bytes (KeptAlive, Head, Lingering) since
  // `since`, with its deadline; KeptAlive keeps the answered request's
  // progress, and while the socket holds reply bytes for the peer its
  // deadline is the stall limit's: the idle limit (`deadline` - `since`)
  // starts once they have left and the peer's window is open.
  void begin(ConnectionPhase phase, Clock::time_point since, Clock::time_point deadline);
  // Enters Body or Busy of the request that started at `since`; no deadline.
  // The peer's progress is counted from here.
  void settle(ConnectionPhase phase, Clock::time_point since);
  // When the connection was accepted or last entered a phase.
  Clock::time_point since();
  // Notes, from any thread and as long as it is kept, that a request on the
  // connection showed the credentials its route needs, and their terminal's
  // id (note_credentials, under terminal_room_key).
  std::function<void(std::string_view)> credentials_note() const;

  void shutdown_send();
  // The status of the answer about to be written (ConnectionLook::refused).
  void note_answer(unsigned status);
  // Whether the socket still holds bytes for the peer, the connection
  // still open and within its deadline and the peer able to take them (not
  // reset, nor closed with its window shut); a sample of the peer's progress.
  bool reply_left();
  // Has the close drop what the socket still holds for the peer (a reset).
  void drop_at_close();
  // Ends the deadline and hands the socket over, its executor now a strand
  // of its own. The stream is closed afterwards.
  net::ip::tcp::socket release_to_strand();

  // Reads what the socket holds now, without waiting: the bytes read, 0
  // with no error when it holds none.
  template <class MutableBuffers>
  std::size_t read_now(const MutableBuffers& buffers, beast::error_code& ec) {
    std::lock_guard lock(state_->mutex);
    ec = refusal(*state_, true);
    if (ec) return 0;
    std::size_t n = state_->socket.read_some(buffers, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
    if (looks_at_head_locked(*state_)) note_head_read_locked(*state_, buffers, n);
    return n;
  }

  // Writes what the socket takes now, without waiting: the bytes written,
  // 0 with no error when it would block (then the async write goes on).
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, beast::error_code& ec) {
    std::lock_guard lock(state_->mutex);
    ec = refusal(*state_, false);
    if (ec) return 0;
    std::size_t n = state_->socket.write_some(buffers, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
    return n;
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [state = state_.get()](auto handler, const MutableBuffers& b) {
          std::unique_lock lock(state->mutex);
          if (auto ec = refusal(*state, true)) {
            lock.unlock();
            return fail(*state, std::move(handler), ec);
          }
          if (looks_at_head_locked(*state)) {
            return state->socket.async_read_some(b, after_head_read(*state, b, std::move(handler)));
          }
          if (state->phase != ConnectionPhase::Body) return state->socket.async_read_some(b, std::move(handler));
          state->reading = true;
          state->reading_since = Clock::now();
          state->socket.async_read_some(b, after(*state, std::move(handler), end_body_read));
        },
        token, buffers);
  }

  // A write of a request being served that has to wait for the peer puts
  // the connection in Writing, with the stall limit as its deadline, until
  // the write ends; any byte the peer acknowledges meanwhile (sampled by the
  // timer and at each look) starts the limit again
  // (ServerStreamState::stall_deadline_locked).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [state = state_.get()](auto handler, const ConstBuffers& b) {
          std::unique_lock lock(state->mutex);
          if (auto ec = refusal(*state, false)) {
            lock.unlock();
            return fail(*state, std::move(handler), ec);
          }
          if (!begin_waiting_write_locked(*state)) return state->socket.async_write_some(b, std::move(handler));
          state->socket.async_write_some(b, after(*state, std::move(handler), end_waiting_write));
        },
        token, buffers);
  }

 private:
  // Why an operation may not start: the deadline passed, the listener closed
  // the connection, or a drain stopped idle reads.
  static beast::error_code refusal(const ServerStreamState& state, bool read);
  // Busy -> Writing since now, its deadline the stall limit; false when the
  // connection is in another phase (its deadline stays).
  static bool begin_waiting_write_locked(ServerStreamState& state);
  // Writing -> Busy, no deadline; bytes written are the peer's progress.
  static void end_waiting_write(ServerStreamState& state, const beast::error_code& ec, std::size_t n);
  // A body read ended: bytes are the peer's progress.
  static void end_body_read(ServerStreamState& state, const beast::error_code& ec, std::size_t n);
  // The handler, on its own executor, after `done` (which takes the state's lock).
  template <class Handler>
  static auto after(ServerStreamState& state, Handler handler,
                    void (*done)(ServerStreamState&, const beast::error_code&, std::size_t)) {
    auto executor = net::get_associated_executor(handler, state.socket.get_executor());
    return net::bind_executor(executor, [state = &state, done, handler = std::move(handler)](beast::error_code ec,
                                                                                            std::size_t n) mutable {
      done(*state, ec, n);
      std::move(handler)(ec, n);
    });
  }
  // Reading a request's head whose credential lines are still looked for
  // (ServerStreamState::note_head_bytes_locked); not on a connection whose
  // requests showed credentials already, which counts as a till's whatever
  // its head shows (shown_locked).
  static bool looks_at_head_locked(const ServerStreamState& state) {
    const bool head = state.phase == ConnectionPhase::Accepted || state.phase == ConnectionPhase::KeptAlive ||
                      state.phase == ConnectionPhase::Head;
    return head && state.known_keys && !state.head_keys_looked && !state.credentialed;
  }
  // The first `n` bytes of `buffers`, read of a head, looked at.
  template <class MutableBuffers>
  static void note_head_read_locked(ServerStreamState& state, const MutableBuffers& buffers, std::size_t n) {
    for (auto it = net::buffer_sequence_begin(buffers); n > 0 && it != net::buffer_sequence_end(buffers); ++it) {
      const net::const_buffer piece(*it);
      const std::size_t taken = std::min(n, piece.size());
      state.note_head_bytes_locked(std::string_view(static_cast<const char*>(piece.data()), taken));
      n -= taken;
    }
  }
  // The handler, on its own executor, after the bytes read into `buffers` are looked at.
  template <class MutableBuffers, class Handler>
  static auto after_head_read(ServerStreamState& state, const MutableBuffers& buffers, Handler handler) {
    auto executor = net::get_associated_executor(handler, state.socket.get_executor());
    return net::bind_executor(executor, [state = &state, buffers, handler = std::move(handler)](
                                            beast::error_code ec, std::size_t n) mutable {
      {
        std::lock_guard lock(state->mutex);
        if (looks_at_head_locked(*state)) note_head_read_locked(*state, buffers, n);
      }
      std::move(handler)(ec, n);
    });
  }
  template <class Handler>
  static void fail(ServerStreamState& state, Handler handler, beast::error_code ec) {
    net::post(state.socket.get_executor(), beast::bind_front_handler(std::move(handler), ec, std::size_t{0}));
  }

  std::shared_ptr<ServerStreamState> state_;
  executor_type executor_;
};

}  // namespace velmora::app::wire
