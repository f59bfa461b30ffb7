/*
 * Matches a request path against a table of patterns and runs the chosen route, checking the head
 * and reading the body in between. Routes enter through add_route, which also fills an index of
 * capture-free patterns. match_route tries that index first and falls back to scanning every
 * pattern. dispatch turns the match into a 404, a 405, a 400 or the handler's reply. A match holds
 * a pointer into the router's route vector, so the table must not grow or go away while a request
 * is being answered; router_service keeps it const and shared for that reason.
 */
#include "app/http/router.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <memory>

#include "app/process/fatal_stop.hpp"
#include "base/reply.hpp"
#include "base/text.hpp"

namespace velmora::app {
namespace {

// The numeric order is the precedence: match_route compares whole vectors of kinds
// lexicographically and the smallest wins. For /api/items/list, the pattern /api/items/list gives
// {0,0,0} and beats /api/items/:id with {0,0,1}.
enum class SegmentKind { Literal = 0, Capture = 1, Rest = 2 };

// Drops one leading slash, then cuts at each remaining one and keeps empty parts, so "/a/" gives
// "a" and "" and differs from "/a". The result has at least one part: "/" and "" both give a
// single empty one. The views point into `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

namespace {

// Matches one pattern; fills the kinds used per path segment and the captures.
bool match_pattern(std::string_view pattern, std::string_view path, std::vector<SegmentKind>& kinds,
                   std::vector<std::pair<std::string, std::string>>& raw_params) {
  if (path.empty() || path.front() != '/') return false;
  auto pattern_parts = split_path(pattern);
  auto path_parts = split_path(path);
  kinds.clear();
  raw_params.clear();
  std::size_t offset = 1;  // position of the current path segment in `path`
  for (std::size_t i = 0; i < pattern_parts.size(); ++i) {
    std::string_view want = pattern_parts[i];
    if (!want.empty() && want.front() == '*') {
      std::string_view rest = offset <= path.size() ? path.substr(offset) : std::string_view{};
      if (rest.empty()) return false;
      raw_params.emplace_back(std::string(want.substr(1)), std::string(rest));
      kinds.push_back(SegmentKind::Rest);
      return true;
    }
    if (i >= path_parts.size()) return false;
    std::string_view have = path_parts[i];
    if (!want.empty() && want.front() == ':') {
      if (have.empty()) return false;
      // Captures stay percent-encoded here; match_route decodes them only for the winner. An
      // encoded slash therefore never splits a segment.
      raw_params.emplace_back(std::string(want.substr(1)), std::string(have));
      kinds.push_back(SegmentKind::Capture);
    } else {
      // Literals are compared with the raw path, so a percent-encoded spelling of the same segment
      // does not match.
      if (want != have) return false;
      kinds.push_back(SegmentKind::Literal);
    }
    offset += have.size() + 1;
  }
  // The loop ends with the pattern, so a path with segments left over is rejected here.
  return pattern_parts.size() == path_parts.size();
}

// The path a pattern without captures matches ("/" added in front when missing);
// nothing for a pattern with a capture or a rest wildcard.
std::optional<std::string> literal_path(std::string_view pattern) {
  for (auto part : split_path(pattern)) {
    if (!part.empty() && (part.front() == ':' || part.front() == '*')) return std::nullopt;
  }
  std::string path = "/";
  // split_path ignores one leading slash, so "api/bare" and "/api/bare" match the same path and
  // must share one index key.
  path += pattern.starts_with('/') ? pattern.substr(1) : pattern;
  return path;
}

// Sorting makes the header independent of registration order and puts equal names side by side, as
// std::unique needs: POST, GET, HEAD becomes "GET,HEAD,POST".
std::string allow_header(std::vector<http::verb> methods) {
  std::vector<std::string> names;
  for (auto m : methods) names.emplace_back(http::to_string(m));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

HttpResponse empty_response(http::status status) {
  HttpResponse response{status, 11};
  response.prepare_payload();
  return response;
}

}  // namespace

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only when two hex digits follow; otherwise the "%" is copied as it
    // stands, so "100%" and "%zz" come out unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // Checked on the whole result, because one character may be spread over several escapes.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = percent_decode_utf8(pair.substr(0, eq));
    // A key that does not decode is skipped and the search goes on, whereas a matching key whose
    // value does not decode ends it with nothing.
    if (!key || *key != name) continue;
    // A name without "=" counts as present with an empty value, distinct from an absent one.
    if (eq == std::string_view::npos) return std::string();
    return percent_decode_utf8(pair.substr(eq + 1));
  }
  return std::nullopt;
}

void add_route(Router& router, http::verb method, std::string pattern, Handler handler,
               std::uint64_t body_limit) {
  // Compares the pattern text, so "/x" and "x" are not duplicates even though they match the same
  // path.
  for (const auto& route : router.routes) {
    if (route.method == method && route.pattern == pattern) {
      fatal_stop("route assembly failed: " + std::string(http::to_string(method)) + " " + pattern +
                 " is registered twice");
    }
  }
  router.routes.push_back(Route{method, std::move(pattern), std::move(handler), body_limit});
  // The index grows only while it covers every earlier row. If rows were put into `routes`
  // directly, `indexed` stays behind and match_literal leaves the work to the scan.
  if (router.indexed + 1 == router.routes.size()) {
    if (auto path = literal_path(router.routes.back().pattern)) {
      router.literal_paths[*path].push_back(router.routes.size() - 1);
    }
    router.indexed = router.routes.size();
  }
}

void add_routes(Router& router, std::vector<Route> routes) {
  for (auto& route : routes) {
    add_route(router, route.method, std::move(route.pattern), std::move(route.handler), route.body_limit);
    // add_route takes only the method, pattern, handler and limit, so the other fields are copied
    // onto the row it just appended. A new field of Route has to be added here too, or it is lost
    // in add_routes and merge_router.
    router.routes.back().body_too_large = std::move(route.body_too_large);
    router.routes.back().before_body = route.before_body;
    router.routes.back().credentials_from_head = route.credentials_from_head;
    router.routes.back().notes_credentials = route.notes_credentials;
    router.routes.back().streams_body = route.streams_body;
  }
}

// Rows are added again one by one, which gives them fresh index positions in `into` and applies
// the duplicate check across both tables.
void merge_router(Router& into, Router other) { add_routes(into, std::move(other.routes)); }

namespace {

// A pattern without captures that equals the path beats every other match,
// and the first one registered names the path's routes: one hash look-up.
std::optional<RouteMatch> match_literal(const Router& router, http::verb method, std::string_view path) {
  // A partial index could miss a literal route, so it is used only when it covers the whole table.
  if (router.indexed != router.routes.size() || path.empty() || path.front() != '/') return std::nullopt;
  auto found = router.literal_paths.find(path);
  if (found == router.literal_paths.end()) return std::nullopt;
  RouteMatch result;
  result.path_matched = true;
  http::verb wanted = method == http::verb::head ? http::verb::get : method;
  const std::string& best_pattern = router.routes[found->second.front()].pattern;
  for (std::size_t at : found->second) {
    const Route& route = router.routes[at];
    // One key can hold both "/x" and "x"; just the routes spelled like the first registered one
    // count, as in the scan.
    if (route.pattern != best_pattern) continue;
    result.allowed.push_back(route.method);
    if (route.method == http::verb::get) result.allowed.push_back(http::verb::head);
    if (route.method == wanted && !result.route) result.route = &route;
  }
  return result;
}

}  // namespace

// The path is settled before the method: the best pattern is chosen from all routes, and only
// routes with that exact pattern are then searched for the method. A wrong method thus gives 405
// rather than falling through to a less specific pattern.
RouteMatch match_route(const Router& router, http::verb method, std::string_view path) {
  if (auto literal = match_literal(router, method, path)) return std::move(*literal);
  RouteMatch result;
  std::optional<std::vector<SegmentKind>> best_kinds;
  std::string_view best_pattern;
  std::vector<std::pair<std::string, std::string>> best_params;
  std::vector<SegmentKind> kinds;
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& route : router.routes) {
    if (!match_pattern(route.pattern, path, kinds, params)) continue;
    // The strict comparison keeps the earliest registered pattern on a tie.
    if (!best_kinds || kinds < *best_kinds) {
      best_kinds = kinds;
      best_pattern = route.pattern;
      best_params = params;
    }
  }
  if (!best_kinds) return result;
  result.path_matched = true;
  http::verb wanted = method == http::verb::head ? http::verb::get : method;
  for (const auto& route : router.routes) {
    if (route.pattern != best_pattern) continue;
    result.allowed.push_back(route.method);
    if (route.method == http::verb::get) result.allowed.push_back(http::verb::head);
    if (route.method == wanted && !result.route) result.route = &route;
  }
  // Decoding waits until a route is found, so a badly encoded capture with a wrong method is
  // answered 405, not 400.
  if (result.route) {
    for (auto& [name, raw] : best_params) {
      auto decoded = percent_decode_utf8(raw);
      if (!decoded) {
        result.bad_encoding = true;
        break;
      }
      result.params.emplace_back(std::move(name), std::move(*decoded));
    }
  }
  return result;
}

// The order of steps lets each refusal come before the cost of the next: match, head check,
// credentials, body, handler. Router and request are held by reference and must outlive the
// coroutine.
net::awaitable<Reply> dispatch(const Router& router, RouteRequest& request) {
  RouteMatch match = match_route(router, request.http.method(), request.path);
  if (!match.path_matched) co_return Reply(empty_response(http::status::not_found));
  if (!match.route) {
    HttpResponse response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, allow_header(match.allowed));
    co_return Reply(std::move(response));
  }
  if (match.bad_encoding) {
    HttpResponse response{http::status::bad_request, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Invalid URL";
    response.prepare_payload();
    co_return Reply(std::move(response));
  }
  if (match.route->before_body) {
    if (auto refused = match.route->before_body(request)) co_return Reply(app_error_into_response(std::move(*refused)));
  }
  // A body over the limit is refused first, as its read would.
  const bool within_limit = !request.body_length || *request.body_length <= match.route->body_limit;
  if (match.route->credentials_from_head && request.body_pending && within_limit) {
    if (auto refused = co_await match.route->credentials_from_head(request)) {
      co_return Reply(app_error_into_response(std::move(*refused)));
    }
  }
  if (match.route->notes_credentials && request.credentials_shown) co_await match.route->notes_credentials(request);
  if (request.read_body && !match.route->streams_body) {
    BodyRead read = co_await request.read_body(match.route->body_limit);
    if (read == BodyRead::TooLarge) {
      if (match.route->body_too_large) co_return Reply(app_error_into_response(*match.route->body_too_large));
      co_return Reply(app_error_into_response(new_app_error(
          errc::INVALID_BODY, "length limit exceeded: body over " + std::to_string(match.route->body_limit) + " bytes")));
    }
    // No answer is built for a body that could not be read; the caller gets a default Reply.
    if (read == BodyRead::Failed) co_return Reply{};
  }
  // Set just before the handler, so the earlier hooks do not see the captures.
  request.params = std::move(match.params);
  co_return co_await match.route->handler(request);
}

net::awaitable<BodyRead> stream_request_body(RouteRequest& request, std::uint64_t limit, const BodyChunkSink& sink) {
  if (request.stream_body) co_return co_await request.stream_body(limit, sink);
  auto& body = request.http.body();
  // The size is checked before the sink is called, so an oversized body in memory reaches it not
  // even in part.
  if (body.size() > limit) co_return BodyRead::TooLarge;
  // A sink that returns false also ends in Read; a caller that needs to know it stopped must
  // record that itself.
  if (!body.empty() && !co_await sink(body)) co_return BodyRead::Read;
  co_return BodyRead::Read;
}

Service router_service(Router router) {
  auto shared = std::make_shared<const Router>(std::move(router));
  // The captured pointer lives in the lambda object, not in the coroutine frame, so the service
  // must outlive each reply it is still producing.
  return [shared](RouteRequest& request) -> net::awaitable<Reply> { co_return co_await dispatch(*shared, request); };
}

}  // namespace velmora::app
