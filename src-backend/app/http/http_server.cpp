#include "app/http/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/http/connection_room.hpp"
#include "app/http/http_server_shared.hpp"
#include "app/http/http_wire.hpp"
#include "app/process/runtime.hpp"
#include "base/environment_setting.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

using server::Admission;
using server::NewcomerWait;
using server::ServerShared;

constexpr std::string_view kTarget = "velmora_pos_backend";

// A newcomer is held back, at most `newcomer_wait`, before a connection that
// waits on the server, a fresh one or a till's connection at work is closed
// to make room for it (then for `quiet_head_age` more not one of a head
// begun lately, server::past_wait_choice), or it is refused when every
// connection is being served; not while places come back within that time. Newcomers wait in
// turn, at most ServerLimits::newcomer_line in the listener's line; while it is full the
// listener accepts none, leaving them in the kernel's backlog. The line is
// looked at every `kWaitStep`.
constexpr std::chrono::milliseconds kWaitStep{1};

// At the cap, a newcomer in the line whose bytes wait unread is looked at
// this often, once past the quiet head age, for a head not yet whole
// (ServerLimits::quiet_head_age).
constexpr std::chrono::milliseconds kLineLook{100};

// The line's bounds, and the descriptors it leaves beside the table for the
// rest (the channels take what the line leaves: configured_channel_bounds).
constexpr std::size_t kFewestWaiting = 64;
constexpr std::size_t kMostWaitingAtAll = 4096;
constexpr std::uint64_t kLineReserve = 256;

// A look at every connection to make room also keeps the next `kMostNext`
// in the order that no newcomer waits for: the next newcomers close them in
// turn, each only if still as seen, for `kNextLife` after the look. A flood
// of newcomers costs one look for many, not one each.
constexpr std::size_t kMostNext = 32;
constexpr std::chrono::milliseconds kNextLife{5};

// How long a drain waits for the requests in progress.
constexpr std::chrono::milliseconds kDrainLimit{1000};

}  // namespace

namespace server {

ServerShared::ServerShared(net::any_io_executor executor, ServerLimits server_limits, FastAnswer fast_answer)
    : drained(executor, 1), limits(server_limits), fast(fast_answer), step(wire::deadline_step(limits)),
      reply_budget(limits), send_raise(std::make_shared<wire::SendRaise>()),
      known_keys(std::make_shared<wire::KnownKeys>()) {
  send_raise->fixed = limits.send_buffer_bytes;
  send_raise->raised = std::max(limits.send_buffer_bytes, limits.credentialed_send_buffer_bytes);
  send_raise->total = limits.raised_send_total_bytes;
  this->executor = std::move(executor);
}

Admission ServerShared::admit(std::shared_ptr<wire::ServerStreamState> stream, NewcomerWait wait) {
  std::lock_guard lock(mutex);
  return admit_locked(std::move(stream), wait);
}

Admission ServerShared::admit_locked(std::shared_ptr<wire::ServerStreamState> stream, NewcomerWait wait) {
  // A newcomer that waited for room past the start of a drain is not served.
  if (draining.load()) return Admission{};
  // Upgraded connections are bounded by their channels (OpenChannels), not here.
  if (connections.size() >= limits.max_connections) {
    bool spared = false;
    if (!evict_one_locked(wait, spared)) {
      if (spared) return Admission{std::nullopt, true};
      ++refused_since_log;
      return Admission{};
    }
  }
  auto id = next_id++;
  stream->note_admitted(std::chrono::steady_clock::now());
  connections.emplace(id, std::move(stream));
  return Admission{id, false};
}

bool ServerShared::evict_one_locked(NewcomerWait wait, bool& spared) {
  if (evict_next_locked()) return true;
  const bool spare = wait == NewcomerWait::Spare;
  // A connection may move on between the look and the close: look again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto now = std::chrono::steady_clock::now();
    looked.clear();
    looks.clear();
    for (auto& [id, stream] : connections) {
      looked.push_back(id);
      looks.push_back(stream->look(now, limits.fresh_request_age));
    }
    auto order = order_for_room(looks, now, limits, spare ? kMostNext + 1 : looks.size());
    if (order.empty()) {
      // Every one is being served: one may be done shortly.
      spared = wait != NewcomerWait::Over;
      return false;
    }
    if (spare && worth_a_wait(order.front().place)) {
      spared = true;
      return false;
    }
    auto chosen = order.begin();
    if (wait == NewcomerWait::Over) chosen += static_cast<std::ptrdiff_t>(over_wait_choice(order));
    if (wait == NewcomerWait::Past) {
      auto past = past_wait_choice(order, now, limits);
      if (!past) {
        // Heads begun lately, perhaps a till's still coming: they turn
        // quiet or are served within quiet_head_age.
        spared = true;
        return false;
      }
      chosen += static_cast<std::ptrdiff_t>(*past);
    }
    auto victim = connections.find(looked[chosen->index]);
    if (!victim->second->evict_if(*looks[chosen->index])) continue;
    connections.erase(victim);
    ++closed_since_log;
    next_to_go.clear();
    if (chosen != order.begin()) return true;
    // Those after it up to the first a newcomer waits for go next, the next
    // last in the list.
    auto end = std::find_if(order.begin() + 1, order.end(), [](const RoomChoice& c) { return worth_a_wait(c.place); });
    for (auto it = end; it != order.begin() + 1;) {
      --it;
      next_to_go.emplace_back(looked[it->index], *looks[it->index]);
    }
    next_looked_at = now;
    return true;
  }
  // Each one chosen moved on before its close (peers whose requests come
  // in a run flip between answers): not a table with no room, so the
  // newcomer is asked again at the next look; past its whole wait it is
  // refused, as when every one is being served, so no such peer keeps it
  // in the line.
  spared = wait != NewcomerWait::Over;
  return false;
}

bool ServerShared::evict_next_locked() {
  const auto now = std::chrono::steady_clock::now();
  if (now - next_looked_at >= kNextLife) next_to_go.clear();
  while (!next_to_go.empty()) {
    auto [id, look] = std::move(next_to_go.back());
    next_to_go.pop_back();
    auto victim = connections.find(id);
    if (victim == connections.end() || !victim->second->evict_if(look)) continue;
    connections.erase(victim);
    ++closed_since_log;
    return true;
  }
  return false;
}

std::size_t newcomer_line_for(std::uint64_t descriptor_limit, std::size_t max_connections) {
  const std::uint64_t taken = std::uint64_t{max_connections} + kLineReserve;
  if (descriptor_limit <= taken) return kFewestWaiting;
  const std::uint64_t line = (descriptor_limit - taken) / 3 * 2;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(line, kFewestWaiting, kMostWaitingAtAll));
}

bool ServerShared::quiet_newcomer_locked(WaitingNewcomer& newcomer, std::chrono::steady_clock::time_point now) {
  if (draining.load() || connections.size() < limits.max_connections) return false;
  const auto seen = newcomer.stream->heard_before_read(now, limits.quiet_head_age);
  if (seen.slow) return true;
  if (seen.heard == std::chrono::steady_clock::time_point::max()) {
    // Bytes wait unread: looked at once the head may have taken too long, then again as more come.
    newcomer.quiet_at = std::max(newcomer.since + limits.quiet_head_age, now + kLineLook);
    return false;
  }
  newcomer.quiet_at = seen.heard + limits.quiet_head_age;
  return newcomer.quiet_at <= now;
}

bool ServerShared::enter(WaitingNewcomer newcomer) {
  std::vector<std::pair<WaitingNewcomer, Admission>> admitted;
  std::optional<WaitingNewcomer> gone;
  bool look_again = false;
  {
    std::lock_guard lock(mutex);
    newcomer.entered_at_look = looks_done;
    newcomer.quiet_at = newcomer.since + limits.quiet_head_age;
    // Waited in the backlog sending nothing: it gives way before it lines up.
    if (quiet_newcomer_locked(newcomer, newcomer.since)) {
      newcomer.stream->evict_now();
      ++closed_since_log;
      gone = std::move(newcomer);
      return false;
    }
    waiting.push_back(std::move(newcomer));
    // Alone in the line: asked at once, as it would have been.
    admit_waiting_locked(waiting.size() == 1, admitted);
    look_again = !waiting.empty() && !std::exchange(looking, true);
  }
  for (auto& [one, admission] : admitted) one.start(std::move(one.stream), admission);
  return look_again;
}

bool ServerShared::admit_waiting() {
  std::vector<std::pair<WaitingNewcomer, Admission>> admitted;
  std::vector<WaitingNewcomer> gone;
  bool left = false;
  {
    std::lock_guard lock(mutex);
    ++looks_done;
    admit_waiting_locked(true, admitted, &gone);
    left = !waiting.empty();
    looking = left;
  }
  for (auto& [one, admission] : admitted) one.start(std::move(one.stream), admission);
  return left;
}

bool ServerShared::line_full() {
  std::lock_guard lock(mutex);
  return waiting.size() >= limits.newcomer_line;
}

void ServerShared::admit_waiting_locked(bool look, std::vector<std::pair<WaitingNewcomer, Admission>>& admitted,
                                        std::vector<WaitingNewcomer>* gone) {
  const auto now = std::chrono::steady_clock::now();
  // Those whose peers have sent nothing for quiet_head_age give way, oldest
  // first, the line's order kept for the rest.
  if (gone && connections.size() >= limits.max_connections && !draining.load()) {
    auto kept = waiting.begin();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->quiet_at <= now && quiet_newcomer_locked(*it, now)) {
        it->stream->evict_now();
        ++closed_since_log;
        gone->push_back(std::move(*it));
        continue;
      }
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    waiting.erase(kept, waiting.end());
  }
  const bool moving = now - given_back < limits.newcomer_wait;
  // A wait is as long as its time and as many pauses, however late a busy machine wakes them.
  const auto waited_less = [&](const WaitingNewcomer& one, std::chrono::milliseconds wait) {
    return now - one.since < wait ||
           looks_done - one.entered_at_look < static_cast<std::uint64_t>(wait / kWaitStep);
  };
  while (!waiting.empty()) {
    // Below the cap, or draining, no look is needed.
    if (!look && !draining.load() && connections.size() >= limits.max_connections) return;
    auto& first = waiting.front();
    NewcomerWait wait = NewcomerWait::Over;
    if (moving || waited_less(first, limits.newcomer_wait)) {
      wait = NewcomerWait::Spare;
    } else if (waited_less(first, limits.newcomer_wait + limits.quiet_head_age)) {
      wait = NewcomerWait::Past;
    }
    auto admission = admit_locked(first.stream, wait);
    if (admission.spared) return;
    admitted.emplace_back(std::move(first), admission);
    waiting.pop_front();
  }
}

void ServerShared::signal_if_drained_locked() {
  if (draining && connections.empty()) drained.try_send(boost::system::error_code{});
}

void ServerShared::give_back_locked(std::span<const std::uint64_t> ids,
                                    std::vector<std::pair<WaitingNewcomer, Admission>>& admitted) {
  bool gave = false;
  for (auto id : ids) gave = connections.erase(id) > 0 || gave;
  if (gave) given_back = std::chrono::steady_clock::now();
  admit_waiting_locked(false, admitted);
  signal_if_drained_locked();
}

void ServerShared::remove(std::uint64_t id) {
  std::vector<std::pair<WaitingNewcomer, Admission>> admitted;
  {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock) {
      bool first = false;
      {
        std::lock_guard noted(returned_mutex);
        first = returned.empty();
        returned.push_back(id);
      }
      // One pending take-off serves every place noted before it runs.
      if (first) net::post(executor, [self = shared_from_this()] { self->take_returned(); });
      return;
    }
    give_back_locked(std::span(&id, 1), admitted);
  }
  for (auto& [one, admission] : admitted) one.start(std::move(one.stream), admission);
}

void ServerShared::take_returned() {
  std::vector<std::pair<WaitingNewcomer, Admission>> admitted;
  {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard noted(returned_mutex);
      ids.swap(returned);
    }
    give_back_locked(ids, admitted);
  }
  for (auto& [one, admission] : admitted) one.start(std::move(one.stream), admission);
}

void ServerShared::begin_drain() {
  // Set before the table is read: a connection that turns idle after its
  // look below sees the drain itself.
  draining.store(true);
  std::lock_guard lock(mutex);
  for (auto& [id, stream] : connections) stream->interrupt_if_idle();
  signal_if_drained_locked();
}

void ServerShared::close_all() {
  std::lock_guard lock(mutex);
  for (auto& [id, stream] : connections) stream->evict_now();
}

void ServerShared::note_cap() {
  auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock || (closed_since_log == 0 && refused_since_log == 0)) return;
  if (!cap_log.admit("connection_cap", 0, now)) return;
  logging::warn(kTarget, "connection limit reached, idle or slow connections are closed for new ones",
                {{"max_connections", limits.max_connections},
                 {"closed", closed_since_log},
                 {"refused", refused_since_log}});
  closed_since_log = 0;
  refused_since_log = 0;
}

}  // namespace server

namespace {

// Serves an admitted connection; a refused one closes with its last reference.
void serve_admitted(const std::shared_ptr<ServerShared>& shared, const Service& service,
                    const std::shared_ptr<AppState>& state, std::shared_ptr<wire::ServerStreamState> stream,
                    const Admission& admitted) {
  shared->note_cap();
  if (!admitted.id) return;
  auto executor = stream->socket.get_executor();
  net::co_spawn(executor, server::serve_connection(shared, service, state, std::move(stream), *admitted.id),
                LogEscapes{"http connection"});
}

// Asks for the waiting newcomers each pause until none is left.
net::awaitable<void> admit_in_turn(std::shared_ptr<ServerShared> shared) {
  net::steady_timer later(co_await net::this_coro::executor);
  do {
    later.expires_after(kWaitStep);
    co_await later.async_wait(kTuple);
  } while (shared->admit_waiting());
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ServerShared> shared, Service service,
                                 std::shared_ptr<AppState> state) {
  auto start = [shared, service, state](std::shared_ptr<wire::ServerStreamState> stream, const Admission& admitted) {
    serve_admitted(shared, service, state, std::move(stream), admitted);
  };
  net::steady_timer later(acceptor.get_executor());
  for (;;) {
    // A full line: the next newcomers wait in the kernel's backlog, delayed, not refused.
    while (shared->line_full()) {
      later.expires_after(kWaitStep);
      co_await later.async_wait(kTuple);
    }
    // On the next lane of the runtime, or on the listener's own executor.
    auto lane = next_connection_lane();
    auto [ec, socket] = co_await acceptor.async_accept(lane ? *lane : acceptor.get_executor(), kTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Transient accept failures (e.g. too many open files): pause, then go on.
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(net::socket_base::send_buffer_size(static_cast<int>(shared->limits.send_buffer_bytes)), ignored);
    auto stream = std::make_shared<wire::ServerStreamState>(std::move(socket), shared->step,
                                                            std::chrono::steady_clock::now(),
                                                            shared->limits.reply_stall_timeout,
                                                            shared->limits.body_floor_rate);
    stream->send_raise = shared->send_raise;
    stream->known_keys = shared->known_keys;
    // While only a connection that waits on the server or a till's at work
    // could make room, or none could, a newcomer waits a while for it, in
    // turn with those before it: a place given back goes to the first.
    const auto since = std::chrono::steady_clock::now();
    if (shared->enter(server::WaitingNewcomer{std::move(stream), since, start})) {
      net::co_spawn(acceptor.get_executor(), admit_in_turn(shared), LogEscapes{"http admission"});
    }
  }
}

// The times' bound: a day.
constexpr std::uint64_t kMostMilliseconds = 86'400'000;
constexpr WholeSetting kHeaderTimeout{"VELMORA_HTTP_HEADER_TIMEOUT_MS", 1, kMostMilliseconds};
constexpr WholeSetting kIdleTimeout{"VELMORA_HTTP_IDLE_TIMEOUT_MS", 1, kMostMilliseconds};
constexpr WholeSetting kRequestTimeout{"VELMORA_HTTP_REQUEST_TIMEOUT_MS", 1, kMostMilliseconds};
constexpr WholeSetting kReplyStallTimeout{"VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS", 1, kMostMilliseconds};
constexpr WholeSetting kBodyTimeCap{"VELMORA_HTTP_BODY_TIME_CAP_MS", 1, kMostMilliseconds};
constexpr WholeSetting kFullWindowAge{"VELMORA_HTTP_FULL_WINDOW_AGE_MS", 1, kMostMilliseconds};
constexpr WholeSetting kReplyBuildWait{"VELMORA_HTTP_REPLY_BUILD_WAIT_MS", 1, kMostMilliseconds};
constexpr WholeSetting kMaxConnections{"VELMORA_HTTP_MAX_CONNECTIONS", 1, std::uint64_t{1} << 20};
constexpr WholeSetting kReplyBudgetBytes{"VELMORA_HTTP_REPLY_BUDGET_BYTES", 1, std::uint64_t{1} << 40};
// The kernel takes at least a few KiB and at most its own ceiling.
constexpr WholeSetting kSendBufferBytes{"VELMORA_HTTP_SEND_BUFFER_BYTES", 1, std::uint64_t{1} << 30};
// At most 4 GiB/s: the times reckoned from it stay far within 64 bits.
constexpr WholeSetting kCredentialedSendBufferBytes{"VELMORA_HTTP_CREDENTIALED_SEND_BUFFER_BYTES", 1,
                                                   std::uint64_t{1} << 30};
constexpr WholeSetting kRaisedSendTotalBytes{"VELMORA_HTTP_RAISED_SEND_TOTAL_BYTES", 0, std::uint64_t{1} << 40};
constexpr WholeSetting kBodyFloorRate{"VELMORA_HTTP_BODY_FLOOR_RATE", 1, std::uint64_t{1} << 32};
constexpr WholeSetting kTerminalSharePercent{"VELMORA_HTTP_TERMINAL_SHARE_PERCENT", 1, 100};

constexpr std::array kServerSettings{kHeaderTimeout,  kIdleTimeout,     kRequestTimeout,   kReplyStallTimeout,
                                     kBodyTimeCap,    kFullWindowAge,   kReplyBuildWait,   kMaxConnections,
                                     kReplyBudgetBytes, kSendBufferBytes, kCredentialedSendBufferBytes,
                                     kRaisedSendTotalBytes, kBodyFloorRate, kTerminalSharePercent};

ServerLimits limits_from_environment() {
  ServerLimits limits;
  auto time = [](const WholeSetting& setting, std::chrono::milliseconds& into) {
    into = std::chrono::milliseconds(whole_setting_or(setting, static_cast<std::uint64_t>(into.count())));
  };
  time(kHeaderTimeout, limits.header_timeout);
  time(kIdleTimeout, limits.idle_timeout);
  time(kRequestTimeout, limits.request_timeout);
  time(kReplyStallTimeout, limits.reply_stall_timeout);
  time(kBodyTimeCap, limits.body_time_cap);
  time(kFullWindowAge, limits.full_window_age);
  time(kReplyBuildWait, limits.reply_build_wait);
  limits.max_connections = whole_setting_or(kMaxConnections, limits.max_connections);
  limits.reply_budget_bytes = whole_setting_or(kReplyBudgetBytes, limits.reply_budget_bytes);
  limits.send_buffer_bytes = whole_setting_or(kSendBufferBytes, limits.send_buffer_bytes);
  limits.credentialed_send_buffer_bytes =
      whole_setting_or(kCredentialedSendBufferBytes, limits.credentialed_send_buffer_bytes);
  limits.raised_send_total_bytes = whole_setting_or(kRaisedSendTotalBytes, limits.raised_send_total_bytes);
  limits.body_floor_rate = whole_setting_or(kBodyFloorRate, limits.body_floor_rate);
  limits.terminal_share_percent =
      static_cast<std::uint32_t>(whole_setting_or(kTerminalSharePercent, limits.terminal_share_percent));
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const std::uint64_t descriptors = files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : files.rlim_cur;
    limits.newcomer_line = server::newcomer_line_for(descriptors, limits.max_connections);
  }
  return limits;
}

}  // namespace

HttpResponse plain_text_response(http::status status, std::string_view text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  response.prepare_payload();
  return response;
}

std::span<const WholeSetting> server_settings() { return kServerSettings; }

const ServerLimits& configured_server_limits() {
  static const ServerLimits limits = limits_from_environment();
  return limits;
}

net::awaitable<TextResult<void>> serve_listener(tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown,
                                                ServerLimits limits, FastAnswer fast) {
  using namespace net::experimental::awaitable_operators;
  auto shared = std::make_shared<ServerShared>(acceptor.get_executor(), limits, fast);
  auto finished = co_await (accept_loop(acceptor, shared, std::move(service), std::move(state)) || shutdown());
  beast::error_code ignored;
  if (finished.index() == 0) {
    // Abandoned: close the listener, leave the connections running.
    acceptor.close(ignored);
    co_return TextResult<void>{};
  }
  // Mark the drain before the listener closes, so no answer sent after the
  // close keeps its connection alive.
  shared->begin_drain();
  acceptor.close(ignored);
  // The requests in progress get a moment to finish; past it the
  // connections still open are closed, whatever they wait on (a slow
  // reader, a body, a build waiting for room), and left to end on their own.
  net::steady_timer limit(acceptor.get_executor(), kDrainLimit);
  const auto ended = co_await (shared->drained.async_receive(kTuple) || limit.async_wait(kTuple));
  if (ended.index() == 1) shared->close_all();
  co_return TextResult<void>{};
}

}  // namespace velmora::app
