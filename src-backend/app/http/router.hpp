#pragma once

// The route table: patterns, matching by path then method, and dispatch.

#include <boost/beast/http/verb.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/http/http_types.hpp"
#include "base/error.hpp"

namespace velmora::app {

// One row of a route table. Patterns: literal segments, ":name" for one
// non-empty segment, a final "*name" for the non-empty rest of the path.
struct Route {
  http::verb method;
  std::string pattern;
  Handler handler;
  std::uint64_t body_limit = kDefaultBodyLimit;  // longest request body taken
  // The route's own answer to a longer body; INVALID_BODY otherwise.
  std::optional<AppError> body_too_large = std::nullopt;
  // A check of the request head that answers before the body is read; null for none.
  std::optional<AppError> (*before_body)(const RouteRequest& request) = nullptr;
  // The credentials the route needs, checked on the head alone (through the
  // database gates) when the body has yet to come: the error the route
  // answers a request without valid ones, answered then with the body unread;
  // null for none.
  net::awaitable<std::optional<AppError>> (*credentials_from_head)(RouteRequest& request) = nullptr;
  // For a route that needs no credentials: the ones a request carries all
  // the same, checked before the handler runs to mark its connection
  // (RouteRequest::credentials_shown); the answer stays whatever they are.
  net::awaitable<void> (*notes_credentials)(RouteRequest& request) = nullptr;
  // The handler reads the body itself, piece by piece (stream_request_body).
  bool streams_body = false;
};

// Hash of paths that also takes string views.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Routes in registration order; matching is by path first, then method.
struct Router {
  std::vector<Route> routes;
  // Positions of the routes whose pattern has no capture, by the path they
  // match, in registration order; kept by add_route for the first `indexed` routes.
  std::unordered_map<std::string, std::vector<std::size_t>, PathHash, std::equal_to<>> literal_paths;
  std::size_t indexed = 0;
};

// Adds a route; the same method and pattern twice is an assembly error that
// stops the process.
void add_route(Router& router, http::verb method, std::string pattern, Handler handler,
               std::uint64_t body_limit = kDefaultBodyLimit);
void add_routes(Router& router, std::vector<Route> routes);
void merge_router(Router& into, Router other);

// Result of matching a path and method against the table.
struct RouteMatch {
  const Route* route = nullptr;  // set when path and method match
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<http::verb> allowed;  // methods of the matched path otherwise
  bool path_matched = false;
  bool bad_encoding = false;  // a capture is not valid percent-encoded UTF-8
};

// HEAD is served by a GET route. A literal segment wins over a capture,
// a capture over the rest-of-path wildcard.
RouteMatch match_route(const Router& router, http::verb method, std::string_view path);

// Runs the route's check of the head and, while its body has yet to come
// and is within the route's limit, its credentials (or notes the ones a
// request to a route that needs none carries); reads the body within
// the matched route's limit (INVALID_BODY envelope beyond it), then runs the
// handler; 405 with Allow, or 404, both with empty bodies and the body left unread.
net::awaitable<Reply> dispatch(const Router& router, RouteRequest& request);

// A streamed body to `sink` within `limit`: over the connection when the
// server gives it (RouteRequest::stream_body), else the body already in the
// request as one piece.
net::awaitable<BodyRead> stream_request_body(RouteRequest& request, std::uint64_t limit, const BodyChunkSink& sink);

// The router as a service.
Service router_service(Router router);

// The percent-decoded value of the first query parameter with that name
// ("+" stays "+"); nothing when absent or not valid UTF-8 once decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Percent-decodes text; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace velmora::app
