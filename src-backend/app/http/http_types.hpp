#pragma once

// HTTP request, reply and handler types shared by the server and the routes.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reply.hpp"

namespace velmora::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;

struct AppState;

// The caller a request's head showed (app/pipeline/head_credentials.hpp).
struct HeadCaller;

// A connection handed over by the HTTP server after an upgrade answer
// (app/http/http_upgrade.hpp; only its users read Beast's stream).
struct UpgradedConnection;

// An open file a reply's body is read from (app/http/reply_file.hpp).
struct ReplyFile;
class ReplyWriter;

// What a handler answers. Plain replies only fill `message`.
struct Reply {
  HttpResponse message;
  // When set, the body is this file's bytes, read and written a piece at a
  // time as the peer takes them, with the file's size as its length;
  // `message` holds only the head. A file changed meanwhile cuts the connection.
  std::shared_ptr<const ReplyFile> body_file;
  // When set, the body is sent piece by piece as pulled; nothing ends it, and a
  // text failure cuts the connection.
  std::function<net::awaitable<TextResult<std::optional<std::string>>>()> body_stream;
  // When set, the connection leaves the HTTP server: it is handed over after
  // `message` is written, or instead of writing it when !write_message_first.
  std::function<net::awaitable<void>(UpgradedConnection)> upgrade;
  bool write_message_first = true;
  // The connection ends after this reply ("Connection: close"), whatever
  // the request asked.
  bool close = false;
  // The body's place in the listener's reply budget, when it was taken as
  // the body was built (RouteRequest::hold_reply_bytes); kept until the write ends.
  std::shared_ptr<void> held;

  Reply() = default;
  Reply(HttpResponse response) : message(std::move(response)) {}
};

// A writer that keeps a large reply as it is built (ReplyWriter), in a file
// of its own in the folder given or packed in memory, counted until the
// reply ends (RouteRequest::open_reply_writer).
using OpenReplyWriter = std::function<std::shared_ptr<ReplyWriter>(const std::filesystem::path& folder)>;

// Outcome of reading a request body.
enum class BodyRead {
  Read,      // the whole body is in the request
  TooLarge,  // longer than the limit; nothing of it was kept
  Failed,    // the connection failed or the framing is bad; it is dropped
};

// Takes one piece of a streamed request body (the piece lasts until it
// answers); false stops the reading.
using BodyChunkSink = std::function<boost::asio::awaitable<bool>(std::string_view chunk)>;

// Largest request body a route takes unless it declares its own limit.
inline constexpr std::uint64_t kDefaultBodyLimit = 2 * 1024 * 1024;

// Notes that a request showed the credentials its route needs, with the id
// of the terminal they belong to (RouteRequest::credentials_shown).
using CredentialsShown = std::function<void(std::string_view terminal_id)>;

// One request as a handler sees it.
// How a build's wait for room in the reply budget ended: it may start, its
// connection closed meanwhile (nothing is to be built), no room came within
// the wait's limit, or its terminal has as many builds waiting as it may.
enum class BuildRoom { Go, Gone, Refused, Crowded };

// What the reply budget knows of a kind of reply: nothing yet, its last
// reply small, or large (its build counted).
enum class ReplyKindSize { Unknown, Small, Large };

struct RouteRequest {
  HttpRequest& http;
  std::string_view path;   // raw path, without the query
  std::string_view query;  // without "?"
  std::vector<std::pair<std::string, std::string>> params;  // percent-decoded captures
  std::shared_ptr<AppState> state;                          // null on the page listener
  // Set by the HTTP server while the body is still on the connection: reads
  // it into `http.body()`, refusing a longer one before keeping any of it.
  // The router calls it with the matched route's limit.
  std::function<net::awaitable<BodyRead>(std::uint64_t limit)> read_body;
  // The same body handed piece by piece to the sink as it arrives, never held
  // whole; for routes that stream their body (Route::streams_body). Read
  // once: a sink that stops leaves the rest unread (the connection closes).
  std::function<net::awaitable<BodyRead>(std::uint64_t limit, const BodyChunkSink& sink)> stream_body = nullptr;
  // Set by the route's check of the head (Route::credentials_from_head) when
  // the credentials held: whom they name, for this request's own entry only.
  std::shared_ptr<const HeadCaller> head_caller = nullptr;
  // Set by the HTTP server: the body has yet to come from the peer (it is not
  // whole in what arrived with the head), and its declared length.
  bool body_pending = false;
  std::optional<std::uint64_t> body_length = std::nullopt;
  // Set by the HTTP server: notes, from any thread, that the request showed
  // the credentials its route needs, those of the terminal named; its
  // connection then goes after every connection whose requests have not
  // when room is made at the cap, within that terminal's share.
  CredentialsShown credentials_shown = nullptr;
  // Set by the HTTP server: counts, from any thread, `bytes` of the reply
  // being built in the listener's reply budget (wire::ReplyBudget), for the
  // terminal whose credentials were shown so far; the place goes in Reply::held.
  // After reserve_reply_build, it ends the build's place and keeps the size
  // as its kind's last, and `build_peak`, the most the build held at once
  // (take_thread_peak; 0: not told), as what its next build counts.
  // With `kept`, the reply is kept by its writer (open_reply_writer), so
  // much of it in memory: nothing more is held.
  std::function<std::shared_ptr<void>(std::uint64_t bytes, std::uint64_t build_peak,
                                      std::optional<std::uint64_t> kept)>
      hold_reply_bytes = nullptr;
  // Set by the HTTP server: what the reply budget knows of `kind` (its build
  // counted when its last reply was large), and the wait
  // before a build: for such a kind, once the request's credentials were
  // shown, until the budget has room for it, counted for their terminal
  // until hold_reply_bytes; for a kind not known yet, while another build
  // of it runs, and the first until the budget has room for the largest
  // build known; refused when no room came within its limit; Gone when the
  // caller left meanwhile (wire::ReplyBudget).
  std::function<ReplyKindSize(std::string_view kind)> reply_kind_size = nullptr;
  std::function<net::awaitable<BuildRoom>(std::string_view kind)> reserve_reply_build = nullptr;
  // Set by the HTTP server: from any thread, a writer that keeps a large
  // reply as it is built, counted in the listener's spool or reply budget
  // for the terminal whose credentials were shown by then, so neither its
  // build nor its reader's pace holds the whole reply in memory
  // (wire::ReplyBudget::open_writer).
  OpenReplyWriter open_reply_writer = nullptr;
  // Set by the HTTP server: from any thread, whether the request's peer has
  // gone, its connection closed or reset, so no answer reaches it (a peer
  // that only shut its sending side has not: wire::ServerStreamState::peer_left);
  // unset, it never goes.
  std::function<bool()> caller_left = nullptr;
  // Set by the HTTP server: the cut of the request's large build, set once
  // its peer is seen gone (caller_left) from when the build has its place
  // in the reply budget (reserve_reply_build), so the read building it ends
  // at its next cut point (db::ReadSpec::caller_cut) and the connection
  // leaves the table at once; unset, it is never cut.
  std::shared_ptr<const std::atomic<bool>> caller_cut = nullptr;

  std::string_view param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return {};
  }
};

using Handler = std::function<net::awaitable<Reply>(RouteRequest&)>;
// A whole request service (router plus layers).
using Service = Handler;

}  // namespace velmora::app
