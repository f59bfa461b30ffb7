#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "app/http/http_server_shared.hpp"
#include "app/http/http_upgrade.hpp"
#include "app/http/http_wire.hpp"
#include "base/log.hpp"
#include "base/reply.hpp"
#include "base/task_boundary.hpp"
#include "database/revocation_mark.hpp"

namespace velmora::app::server {
namespace {

using tcp = net::ip::tcp;
using wire::BodyReader;
using wire::Parser;
using wire::ServerStream;

// The longest pause between looks at a closing connection's socket.
constexpr std::chrono::milliseconds kLeavingStep{100};


struct RemoveOnExit {
  std::shared_ptr<ServerShared> shared;
  std::uint64_t id;
  bool active = true;
  void release() {
    if (active) shared->remove(id);
    active = false;
  }
  ~RemoveOnExit() { release(); }
};

// The upgraded connection runs on a strand of its own, as its users run
// more than one task on it.
net::awaitable<void> hand_over(std::shared_ptr<ServerShared> shared, Reply& reply, ServerStream& stream,
                               beast::flat_buffer& buffer, Parser& parser) {
  UpgradedPlace place(std::move(shared));
  tcp::socket socket = stream.release_to_strand();
  auto strand = socket.get_executor();
  UpgradedConnection upgraded{beast::tcp_stream(std::move(socket)), std::move(buffer), parser.release()};
  co_await net::co_spawn(strand, reply.upgrade(std::move(upgraded)), net::use_awaitable);
}

// What the head of a request leads to.
enum class HeadStep {
  Serve,     // the service answers it
  Answered,  // answered before the service; the next request may follow
  Close,     // the connection ends
};

// Reads the next request's head and answers what needs no service: a
// malformed head, a body framed by the end of the connection, the fast answer.
net::awaitable<HeadStep> read_request(ServerShared& shared, ServerStream& stream, beast::flat_buffer& buffer,
                                      Parser& parser, bool first_request,
                                      ServerStream::Clock::time_point& request_start) {
  parser.body_limit(boost::none);  // bodies are measured against their route's limit
  auto head_ec = co_await wire::read_headers(stream, buffer, parser, shared.limits, first_request, request_start);
  if (head_ec) {
    if (wire::is_framing_error(head_ec)) co_await wire::write_bad_request(stream);
    co_return HeadStep::Close;
  }
  // A body whose length only the end of the connection would tell.
  if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    co_await wire::write_bad_request(stream);
    co_return HeadStep::Close;
  }
  if (!shared.fast || !parser.is_done()) co_return HeadStep::Serve;
  HttpRequest& request = parser.get();
  bool keep_alive = request.keep_alive() && !shared.is_draining();
  const std::string* answer = shared.fast(request, keep_alive);
  if (!answer) co_return HeadStep::Serve;
  if (!co_await wire::write_bytes(stream, *answer) || !keep_alive) co_return HeadStep::Close;
  co_return HeadStep::Answered;
}

// The first values of the request's X-Terminal-ID and X-API-Key fields
// (empty without one), in one pass over its fields.
std::pair<std::string_view, std::string_view> credential_values(const HttpRequest& request) {
  constexpr std::string_view kTerminalId = "X-Terminal-ID";
  constexpr std::string_view kApiKey = "X-API-Key";
  std::optional<std::string_view> terminal_id;
  std::optional<std::string_view> api_key;
  for (const auto& field : request) {
    const auto name = field.name_string();
    const auto value = [&] { return std::string_view(field.value().data(), field.value().size()); };
    if (!terminal_id && name.size() == kTerminalId.size() && boost::beast::iequals(name, kTerminalId)) {
      terminal_id = value();
    } else if (!api_key && name.size() == kApiKey.size() && boost::beast::iequals(name, kApiKey)) {
      api_key = value();
    }
    if (terminal_id && api_key) break;
  }
  return {terminal_id.value_or(std::string_view{}), api_key.value_or(std::string_view{})};
}

// The terminal whose credentials a request showed, noted from any thread;
// none yet: its replies count for the connection alone.
struct ShownTerminal {
  std::mutex mutex;
  std::string id;

  void note(std::string_view terminal_id) {
    std::lock_guard lock(mutex);
    id = terminal_id;
  }
  std::string peer() {
    std::lock_guard lock(mutex);
    return id;
  }
};

// A large reply's build, counted in the reply budget until its reply is held.
struct BuildPlace {
  std::mutex mutex;
  std::string kind;
  wire::ReplyBudget::Hold reservation;
};

// How often a large build's caller is looked at while its request is served.
constexpr std::chrono::milliseconds kCallerLook{50};

// A large build's watch on its caller, from its place in the reply budget
// to its request's answer: once the peer is seen gone (peer_left: reset, or
// closed and its socket let go; not a half-close), the build is cut
// (RouteRequest::caller_cut) and the connection closes and leaves the
// table, its place going to the next newcomer.
struct CallerWatch {
  std::shared_ptr<ServerShared> shared;
  std::shared_ptr<wire::ServerStreamState> stream;
  std::uint64_t id = 0;
  std::atomic<bool> cut{false};
  std::atomic<bool> watching{false};
  std::atomic<bool> answered{false};

  void leave() {
    cut.store(true);
    stream->evict_now();
    shared->remove(id);
  }
};

net::awaitable<void> watch_caller(std::shared_ptr<CallerWatch> watch) {
  net::steady_timer pause(co_await net::this_coro::executor);
  while (!watch->answered.load()) {
    if (watch->stream->peer_left()) {
      watch->leave();
      co_return;
    }
    pause.expires_after(kCallerLook);
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  }
}

net::awaitable<BuildRoom> reserve_build(std::shared_ptr<ServerShared> shared, std::shared_ptr<CallerWatch> watch,
                                        std::string peer, std::shared_ptr<BuildPlace> place, std::string kind) {
  auto reserved = co_await shared->reply_budget.reserve(watch->stream, std::move(peer), kind);
  if (reserved.crowded) co_return BuildRoom::Crowded;
  if (reserved.refused) co_return BuildRoom::Refused;
  // Its caller gone as it waited, it builds nothing and its place goes now.
  if (reserved.gone || !watch->stream->look(ServerStream::Clock::now()) || watch->stream->peer_left()) {
    watch->leave();
    co_return BuildRoom::Gone;
  }
  {
    std::lock_guard lock(place->mutex);
    place->kind = std::move(kind);
    place->reservation = std::move(reserved.hold);
  }
  if (!watch->watching.exchange(true)) {
    net::co_spawn(co_await net::this_coro::executor, watch_caller(watch), LogEscapes{"http caller watch"});
  }
  co_return BuildRoom::Go;
}

// What a request whose large build was cut for its gone caller answers:
// nothing, as nothing reaches it.
Reply caller_gone() {
  logging::emit_limited("http_build_caller_left", logging::Level::Info, "velmora_pos_backend",
                        "large reply's build cut: its caller left", {}, logging::RateShare::Credentialed);
  Reply none;
  none.close = true;
  return none;
}

// The service's reply to the request, its body read through `body`. The
// last catch of every route and action: the request answers UNKNOWN_ERROR,
// logged with the exception's text, and the server goes on.
net::awaitable<Reply> answer_request(const std::shared_ptr<ServerShared>& shared, const Service& service,
                                     const std::shared_ptr<AppState>& state, HttpRequest& request,
                                     BodyReader& body, std::uint64_t id) {
  std::string_view target = request.target();
  auto question = target.find('?');
  RouteRequest route_request{
      request, target.substr(0, question),
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1),
      {}, state, [&body](std::uint64_t limit) { return wire::read_body(body, limit); },
      [&body](std::uint64_t limit, const BodyChunkSink& sink) { return wire::stream_body(body, limit, sink); }};
  route_request.body_pending = wire::body_pending(body);
  if (auto length = body.parser.content_length()) route_request.body_length = *length;
  // A reply counts for the terminal whose credentials the request showed;
  // those it sent, once they hold, let a later head showing them keep its
  // place while it comes, until a revocation begins after this mark, taken
  // before the route checks them.
  auto shown = std::make_shared<ShownTerminal>();
  auto stream_state = body.stream.state();
  const auto [terminal_id_value, api_key_value] = credential_values(request);
  auto sent = stream_state->key_memo.shown(terminal_id_value, api_key_value);
  route_request.credentials_shown = [note = body.stream.credentials_note(), shown, known = shared->known_keys,
                                     sent = std::move(sent), mark = db::revocation_mark()](std::string_view terminal_id) {
    note(terminal_id);
    shown->note(terminal_id);
    if (sent && sent->terminal_id == terminal_id) known->note(terminal_id, sent->digest, ServerStream::Clock::now(), mark);
  };
  auto building = std::make_shared<BuildPlace>();
  route_request.hold_reply_bytes = [shared, stream = body.stream.state(), shown, building](
                                       std::uint64_t bytes, std::uint64_t build_peak, std::optional<std::uint64_t> kept) {
    std::lock_guard lock(building->mutex);
    building->reservation = {};
    return std::make_shared<wire::ReplyBudget::Hold>(shared->reply_budget.hold(
        stream, shown->peer(), bytes, std::exchange(building->kind, {}), build_peak, kept));
  };
  route_request.reply_kind_size = [shared](std::string_view kind) {
    return shared->reply_budget.kind_size(kind);
  };
  auto watch = std::make_shared<CallerWatch>();
  watch->shared = shared;
  watch->stream = body.stream.state();
  watch->id = id;
  // The cut lives in the watch: one allocation for both.
  route_request.caller_cut = std::shared_ptr<const std::atomic<bool>>(watch, &watch->cut);
  // The watch ends with the answer, however it ends.
  struct EndWatch {
    CallerWatch& watch;
    ~EndWatch() { watch.answered.store(true); }
  } end_watch{*watch};
  route_request.reserve_reply_build = [shared, watch, shown, building](std::string_view kind) {
    return reserve_build(shared, watch, shown->peer(), building, std::string(kind));
  };
  route_request.open_reply_writer = [shared, stream = body.stream.state(), shown](const std::filesystem::path& folder) {
    return shared->reply_budget.open_writer(stream, [shown] { return shown->peer(); }, folder);
  };
  route_request.caller_left = [stream = body.stream.state()] { return stream->peer_left(); };
  std::exception_ptr failure;
  try {
    Reply reply = co_await service(route_request);
    if (watch->cut.load()) co_return caller_gone();
    // Counted from here when the service did not count it as it was built.
    if (!reply.held && !reply.body_file && !reply.body_stream && !reply.message.body().empty()) {
      // A refusal's size says nothing of its kind's builds: a refused caller
      // sets none.
      if (reply.message.result_int() >= 300) {
        std::lock_guard lock(building->mutex);
        building->kind.clear();
      }
      reply.held = route_request.hold_reply_bytes(reply.message.body().size(), 0, std::nullopt);
    }
    co_return reply;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Reply(app_error_into_response(
      new_app_error(errc::UNKNOWN_ERROR, "request handler failed: " + exception_text(failure))));
}

// What follows a reply.
enum class ReplyStep {
  NextRequest,
  Close,  // the sending side is ended here
  Left,   // upgraded, or ended while reading the unread body
};

// Writes the reply, or hands the connection over for an upgrade; the
// reply's place in the budget ends with its write.
net::awaitable<ReplyStep> send_reply(const std::shared_ptr<ServerShared>& shared, ServerStream& stream,
                                     beast::flat_buffer& buffer, Parser& parser, const BodyReader& body,
                                     Reply& reply, RemoveOnExit& registration) {
  if (body.outcome == BodyRead::Failed) {
    if (wire::is_framing_error(body.error)) co_await wire::write_bad_request(stream);
    co_return ReplyStep::Close;
  }
  HttpRequest& request = parser.get();
  bool body_left = !parser.is_done();
  bool head_only = request.method() == http::verb::head;
  if (reply.upgrade && !reply.write_message_first) {
    registration.release();
    co_await hand_over(shared, reply, stream, buffer, parser);
    co_return ReplyStep::Left;
  }
  bool keep_alive = !reply.upgrade && !reply.close && !body_left && request.keep_alive() && !shared->is_draining();
  if (!reply.upgrade) reply.message.keep_alive(keep_alive);
  const bool written = co_await wire::write_reply(stream, reply, head_only);
  // Written or failed: the body is let go with its place.
  std::string().swap(reply.message.body());
  reply.held.reset();
  if (!written) co_return ReplyStep::Close;
  if (reply.upgrade) {
    registration.release();
    co_await hand_over(shared, reply, stream, buffer, parser);
    co_return ReplyStep::Left;
  }
  if (body_left) {
    co_await wire::discard_rest(stream);
    co_return ReplyStep::Left;
  }
  co_return keep_alive ? ReplyStep::NextRequest : ReplyStep::Close;
}

// Once its sending side is ended, a connection stays in the table while its
// socket holds bytes for the peer, under the stall rule as a kept-alive one
// (wire::ServerStream::begin): a peer taking them gets them whole, and none
// is left to the kernel beyond the cap. The stall rule's end, or a close to
// make room, drops them, as does any other end that finds bytes held. Not
// while draining: the listener's end waits on no peer.
net::awaitable<void> let_reply_leave(ServerShared& shared, ServerStream& stream) {
  if (shared.is_draining()) co_return;
  if (stream.reply_left()) {
    const auto now = ServerStream::Clock::now();
    stream.begin(wire::ConnectionPhase::KeptAlive, now, now + shared.limits.idle_timeout);
    net::steady_timer pause(co_await net::this_coro::executor);
    for (auto wait = std::chrono::milliseconds(2); stream.reply_left() && !shared.is_draining();
         wait = std::min(wait * 2, kLeavingStep)) {
      pause.expires_after(wait);
      co_await pause.async_wait(net::as_tuple(net::use_awaitable));
    }
    if (shared.is_draining()) co_return;
  }
  // Ended by a deadline with bytes still held.
  stream.drop_at_close();
}

}  // namespace

net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state,
                                      std::shared_ptr<wire::ServerStreamState> stream_state, std::uint64_t id) {
  ServerStream stream(std::move(stream_state));
  beast::flat_buffer buffer;
  RemoveOnExit registration{shared, id};
  for (bool first_request = true;; first_request = false) {
    // The first request's headers are read from the accept on.
    if (!first_request) {
      auto now = ServerStream::Clock::now();
      stream.begin(wire::ConnectionPhase::KeptAlive, now, now + shared->limits.idle_timeout);
    }
    if (shared->is_draining()) break;
    Parser parser;
    ServerStream::Clock::time_point request_start;
    auto head = co_await read_request(*shared, stream, buffer, parser, first_request, request_start);
    if (head == HeadStep::Close) break;
    if (head == HeadStep::Answered) continue;
    BodyReader body{stream, buffer, parser, request_start, shared->limits.request_timeout,
                    shared->limits.body_floor_rate, shared->limits.body_time_cap, {}, {}};
    Reply reply = co_await answer_request(shared, service, state, parser.get(), body, id);
    auto next = co_await send_reply(shared, stream, buffer, parser, body, reply, registration);
    if (next == ReplyStep::Left) {
      // Read to its end past an unread body: its reply may still be leaving.
      if (registration.active) co_await let_reply_leave(*shared, stream);
      co_return;
    }
    if (next == ReplyStep::Close) break;
  }
  stream.shutdown_send();
  co_await let_reply_leave(*shared, stream);
}

}  // namespace velmora::app::server
