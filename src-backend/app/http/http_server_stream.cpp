#include "app/http/http_server_stream.hpp"

#include "app/http/http_upgrade.hpp"
#include "app/http/socket_acked.hpp"
#include "base/socket_unsent.hpp"
#include "database/revocation_mark.hpp"

#include <boost/asio/strand.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::app::wire {
namespace {

using tcp = net::ip::tcp;
using Clock = ServerStreamState::Clock;

// How often the peer's progress is sampled while it is.
constexpr Clock::duration kProgressStep = std::chrono::milliseconds(100);

// A peer whose kernel sent bytes past one lost on the way is still sending:
// the lost one comes again within this, over a link of 300 ms each way.
constexpr std::chrono::milliseconds kResendWait{2'000};

// The peer of `sent` sent bytes past a gap, its last within kResendWait.
bool resending(const std::optional<PeerSent>& sent) { return sent && sent->past_gap && sent->quiet < kResendWait; }

// The most of a head the listener looks for its end in: beyond it the
// parser refuses the head anyway.
constexpr std::size_t kHeadLook = 8192;

// What the bytes `fd` holds unread show: they begin with a whole request
// head, or their credential lines name credentials `known` holds (none: not
// looked for).
struct UnreadHead {
  bool whole = false;
  bool keyed = false;
};
UnreadHead unread_head(int fd, const KnownKeys* known, Clock::time_point now) {
  std::array<char, kHeadLook> bytes;
  const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return {};
  const std::string_view head(bytes.data(), static_cast<std::size_t>(n));
  UnreadHead seen{head.find("\r\n\r\n") != std::string_view::npos};
  if (!seen.whole && known) {
    HeadKeyLines lines;
    lines.take(head);
    seen.keyed = lines.whole() && known->match(lines.terminal_id(), lines.api_key(), now, db::revocation_mark());
  }
  return seen;
}

// When the kernel last received a byte from the peer of `sent`, or the
// connection's start when none came yet (it counts from there, the wait in
// the listener's backlog included); `now` when it does not tell, or while
// the peer is resending.
Clock::time_point last_heard(const std::optional<PeerSent>& sent, Clock::time_point now) {
  if (!sent || resending(sent)) return now;
  return now - sent->quiet;
}

void arm_locked(const std::shared_ptr<ServerStreamState>& state, Clock::time_point now);

void on_timer(const std::shared_ptr<ServerStreamState>& state, std::uint64_t round,
              const boost::system::error_code& ec) {
  std::lock_guard lock(state->mutex);
  if (round != state->timer_round) return;
  state->armed = false;
  if (ec || state->closed || state->deadline == Clock::time_point::max()) return;
  auto now = Clock::now();
  if (state->sampling_locked()) state->note_progress_locked(now);
  if (now < state->deadline) return arm_locked(state, now);
  state->timed_out = true;
  boost::system::error_code ignored;
  // A reply its peer stopped taking ends here: what the kernel still holds
  // of it is dropped at the close, not sent on after the end.
  if (state->phase == ConnectionPhase::Writing) {
    state->socket.set_option(net::socket_base::linger(true, 0), ignored);
  } else if (state->phase == ConnectionPhase::KeptAlive) {
    state->drop_at_close_locked();
  }
  state->socket.cancel(ignored);
}

// The next wake: the deadline, one step on, or one sampling step on.
Clock::time_point next_wake(const ServerStreamState& state, Clock::time_point now) {
  auto at = std::min(state.deadline, now + state.step);
  return state.sampling_locked() ? std::min(at, now + kProgressStep) : at;
}

void arm_locked(const std::shared_ptr<ServerStreamState>& state, Clock::time_point now) {
  state->armed_until = next_wake(*state, now);
  state->timer.expires_at(state->armed_until);
  state->armed = true;
  state->timer.async_wait(
      [state, round = ++state->timer_round](const boost::system::error_code& ec) { on_timer(state, round, ec); });
}

}  // namespace

ServerStreamState::ServerStreamState(tcp::socket s, Clock::duration check_step, Clock::time_point accepted,
                                     Clock::duration write_stall_limit, std::uint64_t reply_floor_rate)
    : socket(std::move(s)), timer(socket.get_executor()), step(check_step), write_stall(write_stall_limit),
      floor_rate(reply_floor_rate), since(accepted) {
  // Reads and writes are tried at once; would_block sends them to the reactor.
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  // The kernel doubles what was asked for its book-keeping.
  net::socket_base::send_buffer_size given;
  socket.get_option(given, ignored);
  if (!ignored && given.value() > 0) send_room = static_cast<std::uint64_t>(given.value()) / 2;
}

void ServerStreamState::interrupt_if_idle() {
  std::lock_guard lock(mutex);
  const bool idle =
      phase == ConnectionPhase::Accepted || phase == ConnectionPhase::KeptAlive || phase == ConnectionPhase::Head;
  if (!idle || closed) return;
  interrupted = true;
  boost::system::error_code ignored;
  socket.cancel(ignored);
}

int ServerStreamState::queued_now_locked() { return std::max(0, unsent_bytes(socket.native_handle())); }

void ServerStreamState::drop_at_close_locked() { drop_unsent_at_close(socket.native_handle()); }

void ServerStreamState::take_baseline_locked() {
  auto take = peer_take(socket.native_handle());
  acked_seen = take ? take->acked : 0;
  queued_at_baseline = take ? take->queued : std::numeric_limits<std::uint64_t>::max();
  acked_base = acked_seen;
  baseline_at = Clock::now();
  answering = true;
  in_flight_seen = 0;
  moved = Clock::time_point::min();
  reply_left = false;
  window_full = false;
  filled = false;
  window_fill = 0;
}

void ServerStreamState::note_progress_locked(Clock::time_point now) {
  auto take = peer_take(socket.native_handle());
  if (take) {
    // Full at a sample since its last byte taken: a window that reopens
    // shows only once the bytes it lets through are acknowledged.
    if (take->acked > acked_seen) {
      moved = now;
      window_full = take->window_full;
    } else {
      window_full = window_full || take->window_full;
    }
    acked_seen = take->acked;
    answering = take->answering;
    in_flight_seen = take->in_flight;
    // Its first window filled: all sent taken in by its kernel, no room for more.
    if (take->window_full && take->in_flight == 0 && !filled) {
      filled = true;
      window_fill = acked_seen;
    }
  }
  // Its end would not reach a peer whose window is shut: closed then, the
  // connection would be reset, and the peer lose what it has yet to read.
  const bool left = take && (take->queued > 0 || take->window_shut);
  // Nothing more reaches a peer that reset the connection, nor one that
  // closed its side and shut its window: what the socket holds stays there.
  peer_gone = take && (take->reset || (take->peer_closed && take->window_shut));
  if (write_stall != Clock::duration::max()) {
    if (phase == ConnectionPhase::Writing || (phase == ConnectionPhase::KeptAlive && left)) {
      deadline = stall_deadline_locked();
    } else if (phase == ConnectionPhase::KeptAlive && reply_left) {
      since = now;
      deadline = idle_limit == Clock::duration::max() ? Clock::time_point::max() : now + idle_limit;
    }
  }
  reply_left = left;
}

Clock::time_point ServerStreamState::floor_kept_until_locked() const {
  // Counted once as much again as the first window has gone: a kernel that
  // compacts what it holds makes some room without its reader taking a byte.
  const std::uint64_t first = window_fill - acked_base;
  if (floor_rate == 0 || !filled || acked_seen <= window_fill + first) return Clock::time_point::min();
  // Kept to a day past the baseline, whatever was taken.
  const std::uint64_t taken = std::min<std::uint64_t>(acked_seen - window_fill - first, floor_rate * 24 * 3600);
  return baseline_at + std::chrono::milliseconds(taken * 1000 / floor_rate);
}

Clock::time_point ServerStreamState::floor_average_until_locked() const {
  if (floor_rate == 0 || !answering || acked_seen <= acked_base) return Clock::time_point::min();
  // Kept to a day past the baseline, whatever was taken.
  const std::uint64_t taken = std::min<std::uint64_t>(acked_seen - acked_base, floor_rate * 24 * 3600);
  return baseline_at + std::chrono::milliseconds(taken * 1000 / floor_rate);
}

Clock::time_point ServerStreamState::stall_deadline_locked() const {
  return std::max(std::max(since, moved) + write_stall, floor_average_until_locked());
}

bool ServerStreamState::sampling_locked() const {
  return phase == ConnectionPhase::Writing || (phase == ConnectionPhase::KeptAlive && reply_left);
}

void ServerStreamState::watch_progress_locked(Clock::time_point now) {
  note_progress_locked(now);
  if (closed || (armed && armed_until <= next_wake(*this, now))) return;
  arm_locked(shared_from_this(), now);
}

void ServerStreamState::note_head_bytes_locked(std::string_view bytes) {
  head_keys.take(bytes);
  if (head_keys.whole()) head_keys_looked = true;
}

std::pair<bool, std::uint64_t> ServerStreamState::shown_locked() {
  if (credentialed) return {true, terminal};
  if (phase != ConnectionPhase::Head || !head_keys_looked) return {false, terminal};
  if (!head_key) {
    const auto digest = key_digest(head_keys.terminal_id(), head_keys.api_key());
    if (!digest) return {false, terminal};
    head_key = HeadKey{*digest, terminal_room_key(head_keys.terminal_id())};
  }
  if (known_keys->holds(head_keys.terminal_id(), head_key->digest, Clock::now(), db::revocation_mark())) {
    return {true, head_key->room_key};
  }
  return {false, terminal};
}

std::optional<ConnectionLook> ServerStreamState::look(Clock::time_point now, Clock::duration heard_within) {
  std::lock_guard lock(mutex);
  if (closed || evicted) return std::nullopt;
  // Refused without credentials it gives way first whatever its peer takes:
  // no sample (one per connection at each look at the cap).
  const bool resting_refusal = phase == ConnectionPhase::KeptAlive && refused && !credentialed;
  if (phase == ConnectionPhase::Writing || (phase == ConnectionPhase::KeptAlive && !resting_refusal)) {
    note_progress_locked(now);
  }
  const bool writing = phase == ConnectionPhase::Writing;
  const bool kept_sending = phase == ConnectionPhase::KeptAlive && reply_left;
  bool unread = false;
  Clock::time_point heard = now;
  std::optional<PeerSent> sent;
  if (phase == ConnectionPhase::Head && room_since_locked() > now - heard_within) {
    boost::system::error_code ec;
    unread = socket.available(ec) > 0 && !ec;
    sent = peer_sent(socket.native_handle());
    heard = last_heard(sent, now);
  } else if (phase == ConnectionPhase::Head) {
    boost::system::error_code ec;
    unread = socket.available(ec) > 0 && !ec;
  }
  const auto [shown, shown_terminal] = shown_locked();
  return ConnectionLook{phase,
                        room_since_locked(),
                        moved,
                        writing || reading,
                        writing ? since : reading_since,
                        kept_sending,
                        shown,
                        shown_terminal,
                        (writing || kept_sending) && window_full,
                        (writing || kept_sending) && floor_kept_until_locked() > now,
                        (writing || kept_sending) && floor_average_until_locked() > now,
                        refused,
                        unread,
                        heard,
                        kept_sending && answering && in_flight_seen > 0 && !window_full,
                        resending(sent)};
}

ServerStreamState::BeforeRead ServerStreamState::heard_before_read(Clock::time_point now,
                                                                   Clock::duration slow_after) {
  std::lock_guard lock(mutex);
  if (closed || evicted) return {Clock::time_point::min()};
  const auto sent = peer_sent(socket.native_handle());
  boost::system::error_code ec;
  if (socket.available(ec) == 0 || ec) return {last_heard(sent, now)};
  if (now - since < slow_after || resending(sent)) return {Clock::time_point::max()};
  const auto head = unread_head(socket.native_handle(), known_keys.get(), now);
  return {Clock::time_point::max(), !head.whole && !head.keyed};
}

bool ServerStreamState::evict_if(const ConnectionLook& expected) {
  std::lock_guard lock(mutex);
  if (phase != expected.phase || room_since_locked() != expected.since || moved != expected.moved ||
      shown_locked().first != expected.credentialed) {
    return false;
  }
  return evict_locked();
}

bool ServerStreamState::evict_now() {
  std::lock_guard lock(mutex);
  return evict_locked();
}

bool ServerStreamState::evict_locked() {
  if (closed || evicted) return false;
  evicted = true;
  // Closed at once: the peer sees the end now and the descriptor is free
  // before the connection task has run again. What the socket holds for the
  // peer goes with it, not on to the peer from a socket no longer counted.
  drop_at_close_locked();
  boost::system::error_code ignored;
  socket.close(ignored);
  return true;
}

bool ServerStreamState::takes_at_once(std::uint64_t bytes) {
  std::lock_guard lock(mutex);
  if (closed || evicted || phase == ConnectionPhase::Writing) return false;
  return queued_at_baseline <= send_room && bytes <= send_room - queued_at_baseline;
}

void ServerStreamState::raise_send_buffer_locked() {
  if (!send_raise || raised > 0 || closed || send_raise->raised <= send_raise->fixed) return;
  const std::uint64_t extra = send_raise->raised - send_raise->fixed;
  std::uint64_t used = send_raise->used.load();
  do {
    if (used > send_raise->total || extra > send_raise->total - used) return;
  } while (!send_raise->used.compare_exchange_weak(used, used + extra));
  boost::system::error_code ec;
  socket.set_option(net::socket_base::send_buffer_size(static_cast<int>(send_raise->raised)), ec);
  if (ec) {
    send_raise->used.fetch_sub(extra);
    return;
  }
  raised = extra;
  net::socket_base::send_buffer_size given;
  socket.get_option(given, ec);
  if (!ec && given.value() > 0) send_room = static_cast<std::uint64_t>(given.value()) / 2;
}

void ServerStreamState::lower_send_buffer_locked() {
  if (raised == 0) return;
  boost::system::error_code ec;
  if (!closed) {
    socket.set_option(net::socket_base::send_buffer_size(static_cast<int>(send_raise->fixed)), ec);
    net::socket_base::send_buffer_size given;
    socket.get_option(given, ec);
    if (!ec && given.value() > 0) send_room = static_cast<std::uint64_t>(given.value()) / 2;
  }
  send_raise->used.fetch_sub(raised);
  raised = 0;
}

void ServerStreamState::note_admitted(Clock::time_point now) {
  std::lock_guard lock(mutex);
  admitted = now;
}

bool ServerStreamState::peer_left() {
  std::lock_guard lock(mutex);
  if (closed || evicted || timed_out) return true;
  // A FIN says nothing of the answer: a peer that shut only its sending
  // side still reads it, and one that closed its socket whole sent the same
  // FIN. Gone is what the kernel knows can take nothing more: the connection
  // reset or otherwise over (TCP_CLOSE, as POLLHUP tells it), or, for a peer
  // on this host, its socket let go by its process.
  auto take = peer_take(socket.native_handle());
  if (!take) return false;
  if (take->reset) return true;
  return take->peer_closed && peer_socket_released(socket.native_handle()).value_or(false);
}

void ServerStreamState::note_credentials(std::uint64_t terminal_key) {
  std::lock_guard lock(mutex);
  credentialed = true;
  terminal = terminal_key;
}

ServerStream::ServerStream(std::shared_ptr<ServerStreamState> state)
    : state_(std::move(state)), executor_(state_->socket.get_executor()) {}

ServerStream::~ServerStream() {
  std::lock_guard lock(state_->mutex);
  state_->lower_send_buffer_locked();
  state_->closed = true;
  state_->timer.cancel();
  boost::system::error_code ignored;
  state_->socket.close(ignored);
}

void ServerStream::expires_after(Clock::duration timeout) {
  auto now = Clock::now();
  std::lock_guard lock(state_->mutex);
  state_->deadline = now + timeout;
  if (!state_->armed && !state_->closed) arm_locked(state_, now);
}

void ServerStream::expires_at(Clock::time_point deadline) {
  auto now = Clock::now();
  std::lock_guard lock(state_->mutex);
  state_->deadline = deadline;
  if (!state_->armed && !state_->closed) arm_locked(state_, now);
}

void ServerStream::expires_never() {
  std::lock_guard lock(state_->mutex);
  state_->deadline = Clock::time_point::max();
}

bool ServerStream::timed_out() {
  std::lock_guard lock(state_->mutex);
  return state_->timed_out;
}

void ServerStream::begin(ConnectionPhase phase, Clock::time_point since, Clock::time_point deadline) {
  auto now = Clock::now();
  std::lock_guard lock(state_->mutex);
  state_->phase = phase;
  state_->since = since;
  state_->deadline = deadline;
  state_->reading = false;
  if (phase == ConnectionPhase::KeptAlive) {
    state_->answered_once = true;
    // Idle from the first sample that finds the socket empty.
    state_->idle_limit = deadline - since;
    state_->reply_left = true;
    return state_->watch_progress_locked(now);
  }
  state_->moved = Clock::time_point::min();
  state_->reply_left = false;
  if (!state_->armed && !state_->closed) arm_locked(state_, now);
}

void ServerStream::settle(ConnectionPhase phase, Clock::time_point since) {
  std::lock_guard lock(state_->mutex);
  state_->phase = phase;
  state_->since = since;
  // The head is whole: the next one's lines are looked for from its start.
  state_->head_keys.reset();
  state_->head_keys_looked = false;
  state_->head_key.reset();
  state_->take_baseline_locked();
  state_->reading = false;
  state_->interrupted = false;
  state_->deadline = Clock::time_point::max();
}

Clock::time_point ServerStream::since() {
  std::lock_guard lock(state_->mutex);
  return state_->since;
}

std::function<void(std::string_view)> ServerStream::credentials_note() const {
  return [state = state_](std::string_view terminal_id) { state->note_credentials(terminal_room_key(terminal_id)); };
}

void ServerStream::note_answer(unsigned status) {
  std::lock_guard lock(state_->mutex);
  state_->refused = status >= 400;
}

void ServerStream::shutdown_send() {
  std::lock_guard lock(state_->mutex);
  boost::system::error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

bool ServerStream::reply_left() {
  auto now = Clock::now();
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->evicted || state_->timed_out) return false;
  state_->note_progress_locked(now);
  return !state_->peer_gone && state_->queued_now_locked() > 0;
}

void ServerStream::drop_at_close() {
  std::lock_guard lock(state_->mutex);
  if (!state_->closed && !state_->evicted) state_->drop_at_close_locked();
}

tcp::socket ServerStream::release_to_strand() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->timer.cancel();
  return move_socket(state_->socket, net::make_strand(executor_));
}

bool ServerStream::begin_waiting_write_locked(ServerStreamState& state) {
  if (state.phase != ConnectionPhase::Busy && state.phase != ConnectionPhase::Writing) return false;
  if (state.write_stall == Clock::duration::max()) return false;
  auto now = Clock::now();
  state.phase = ConnectionPhase::Writing;
  state.since = now;
  state.watch_progress_locked(now);
  return true;
}

void ServerStream::end_waiting_write(ServerStreamState& state, const beast::error_code& ec, std::size_t n) {
  std::lock_guard lock(state.mutex);
  if (state.phase != ConnectionPhase::Writing) return;
  if (!ec && n > 0) {
    state.moved = Clock::now();
    if (state.credentialed) state.raise_send_buffer_locked();
  }
  state.phase = ConnectionPhase::Busy;
  state.deadline = Clock::time_point::max();
}

void ServerStream::end_body_read(ServerStreamState& state, const beast::error_code& ec, std::size_t n) {
  std::lock_guard lock(state.mutex);
  state.reading = false;
  if (!ec && n > 0 && state.phase == ConnectionPhase::Body) state.moved = Clock::now();
}

beast::error_code ServerStream::refusal(const ServerStreamState& state, bool read) {
  if (state.evicted) return net::error::operation_aborted;
  if (state.timed_out) return beast::error::timeout;
  if (read && state.interrupted) return net::error::operation_aborted;
  if (state.closed) return net::error::bad_descriptor;
  return {};
}

}  // namespace velmora::app::wire
