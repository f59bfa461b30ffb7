/*
 * Checks route choice, body limits, the path index and the decoding helpers without a server or a
 * socket. Handlers made by `named` answer with their own name and captures, so a response body
 * tells which route ran and with what. Some tests send requests through dispatch on a local
 * io_context; the index test compares match_route results directly, and the last two call the
 * decoding functions on plain strings.
 */
#include "app/http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace velmora::app {
namespace {

// A handler answering 200 with its own name and the captures.
Handler named(std::string name) {
  // The name is captured by value because the handler outlives this call. Captures are appended as
  // " key=value", so the export route answers "download download_token=abc d".
  return [name](RouteRequest& request) -> net::awaitable<Reply> {
    std::string body = name;
    for (const auto& [key, value] : request.params) body += " " + key + "=" + value;
    HttpResponse response{http::status::ok, 11};
    response.body() = body;
    co_return Reply(std::move(response));
  };
}

Router table() {
  Router router;
  add_routes(router, {
                         {http::verb::get, "/health", named("health")},
                         {http::verb::post, "/api/orders/list", named("orders")},
                         {http::verb::post, "/api/open-orders/photo", named("photo-upload")},
                         {http::verb::get, "/api/open-orders/photo", named("photo-download")},
                         {http::verb::get, "/api/orders/documents-export/:download_token", named("download")},
                         {http::verb::get, "/", named("index")},
                         {http::verb::get, "/*path", named("page")},
                     });
  return router;
}

HttpResponse run(const Router& router, http::verb method, std::string target) {
  net::io_context io;
  HttpRequest http_request{method, target, 11};
  auto question = target.find('?');
  // The path is a view into `target`, cut before any "?"; with no "?" the position is npos and the
  // whole target is taken. The last member, read_body, is left empty, so dispatch goes to the
  // handler without reading a body.
  RouteRequest request{http_request, std::string_view(target).substr(0, question), {}, {}, nullptr, {}};
  HttpResponse out;
  net::co_spawn(io, dispatch(router, request), [&](std::exception_ptr error, Reply reply) {
    // Rethrowing in the completion handler lets the exception leave io.run() and fail the test
    // instead of being lost.
    if (error) std::rethrow_exception(error);
    out = std::move(reply.message);
  });
  // Returns once the coroutine has finished; until then the request and target it refers to must
  // stay alive, which is why they are locals of this function.
  io.run();
  return out;
}

TEST(Router, MatchesPathThenMethod) {
  Router router = table();
  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
    std::string body;
    std::string allow;
  };
  // HEAD on /health expects the body too, as dispatch runs the GET handler and does not strip its
  // output. "/health/" splits into "health" and an empty segment, so the literal route misses it.
  // "//a//b.js" loses just its first slash, and the capture keeps the others.
  const std::vector<Case> cases = {
      {http::verb::get, "/health", 200, "health", ""},
      {http::verb::head, "/health", 200, "health", ""},
      {http::verb::get, "/api/orders/list", 405, "", "POST"},
      {http::verb::delete_, "/api/open-orders/photo", 405, "", "GET,HEAD,POST"},
      {http::verb::get, "/api/open-orders/photo", 200, "photo-download", ""},
      {http::verb::post, "/api/open-orders/photo", 200, "photo-upload", ""},
      {http::verb::get, "/api/orders/documents-export/abc%20d", 200, "download download_token=abc d", ""},
      // An empty token does not reach the download route; the page wildcard takes it.
      {http::verb::get, "/api/orders/documents-export/", 200, "page path=api/orders/documents-export/", ""},
      {http::verb::get, "/health/", 200, "page path=health/", ""},
      {http::verb::get, "/", 200, "index", ""},
      {http::verb::get, "//a//b.js", 200, "page path=/a//b.js", ""},
      {http::verb::post, "/orders", 405, "", "GET,HEAD"},
      {http::verb::get, "/%FF", 400, "Invalid URL", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    HttpResponse response = run(router, c.method, c.target);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    // Beast gives an empty value for an absent field, so "" in a case means no Allow header.
    EXPECT_EQ(response[http::field::allow], c.allow);
  }
}

// Without a catch-all no pattern matches, and the reply is an empty 404 even for "/".
TEST(Router, WithoutWildcardUnknownPathsAre404) {
  Router router;
  add_route(router, http::verb::get, "/health", named("health"));
  HttpResponse response = run(router, http::verb::get, "/nothing");
  EXPECT_EQ(response.result_int(), 404);
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(run(router, http::verb::get, "/").result_int(), 404);
}

TEST(Router, BodyIsReadWithinTheMatchedRoutesLimit) {
  Router small;
  // The fifth value of the first row is its body limit of 10 bytes; /checked keeps the default.
  add_routes(small, {{http::verb::post, "/small", named("small"), 10}, {http::verb::post, "/checked", named("checked")}});
  // A check of the head answers before the body is read, whatever its size.
  small.routes.back().before_body = [](const RouteRequest&) -> std::optional<AppError> {
    return new_app_error(errc::CLIENT_VERSION_MISMATCH, "client version does not match host version");
  };
  Router router;
  // Merging after the hook is set also proves that the limit and before_body survive the copy into
  // another router.
  merge_router(router, std::move(small));
  add_route(router, http::verb::post, "/default", named("default"));
  struct Case {
    std::string target;
    BodyRead outcome;
    std::optional<std::uint64_t> limit_asked;
    unsigned status;
    std::string body_start;
  };
  // The outcomes are scripted and no real body is sent: each case says what the read reports and
  // which limit it should be asked for. An absent limit means that the body must not be read at
  // all, as for the unknown path and the failed head check.
  const std::vector<Case> cases = {
      {"/small", BodyRead::Read, 10, 200, "small"},
      {"/default", BodyRead::Read, kDefaultBodyLimit, 200, "default"},
      {"/small", BodyRead::TooLarge, 10, 400, R"({"data":null,"error":{"code":"INVALID_BODY","message":"请求内容无效"}})"},
      {"/small", BodyRead::Failed, 10, 200, ""},  // the server drops the connection
      {"/nothing", BodyRead::Read, std::nullopt, 404, ""},
      {"/checked", BodyRead::TooLarge, std::nullopt, 426,
       R"({"data":null,"error":{"code":"CLIENT_VERSION_MISMATCH","message":"当前客户端版本与主机不一致，请更新版本"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    net::io_context io;
    HttpRequest http_request{http::verb::post, c.target, 11};
    // Stays empty unless dispatch calls the reader below, so it tells "not read" apart from "read
    // with some limit".
    std::optional<std::uint64_t> asked;
    RouteRequest request{http_request, c.target, {}, {}, nullptr,
                         [&](std::uint64_t limit) -> net::awaitable<BodyRead> {
                           asked = limit;
                           co_return c.outcome;
                         }};
    HttpResponse out;
    net::co_spawn(io, dispatch(router, request), [&](std::exception_ptr error, Reply reply) {
      if (error) std::rethrow_exception(error);
      out = std::move(reply.message);
    });
    io.run();
    EXPECT_EQ(asked, c.limit_asked);
    EXPECT_EQ(out.result_int(), c.status);
    EXPECT_EQ(out.body(), c.body_start);
  }
}

// The path index answers exactly as the scan over every pattern: a router
// filled without add_route has no index and takes the scan.
TEST(Router, PathIndexAgreesWithTheScan) {
  // The rows cover the spots where index and scan could differ: a capture registered before the
  // literal that must beat it, two methods on one pattern, a pattern without its leading slash,
  // one with a trailing slash, and a catch-all.
  std::vector<Route> rows = {
      {http::verb::get, "/health", named("health")},
      {http::verb::post, "/api/items/:id", named("item")},
      {http::verb::post, "/api/items/list", named("list")},
      {http::verb::get, "/api/items/list", named("list-get")},
      {http::verb::post, "api/bare", named("bare")},
      {http::verb::get, "/a/", named("slash")},
      {http::verb::get, "/", named("index")},
      {http::verb::get, "/*path", named("page")},
  };
  Router indexed;
  add_routes(indexed, rows);
  // Without a complete index both routers would scan, and their agreement would prove nothing.
  ASSERT_EQ(indexed.indexed, rows.size());
  Router scanned;
  // Filling the vector directly leaves `indexed` at 0, which forces the scan.
  scanned.routes = rows;
  // PUT on /api/items/list finds the path but no route, so the allowed methods are compared there:
  // POST, GET, HEAD in registration order. The empty path and "health" lack the leading slash and
  // must match nothing either way, not even the wildcard.
  const std::vector<std::pair<http::verb, std::string>> asks = {
      {http::verb::get, "/health"},          {http::verb::head, "/health"},       {http::verb::post, "/health"},
      {http::verb::post, "/api/items/list"}, {http::verb::get, "/api/items/list"}, {http::verb::head, "/api/items/list"},
      {http::verb::put, "/api/items/list"},  {http::verb::post, "/api/items/7"},  {http::verb::post, "/api/bare"},
      {http::verb::get, "/a/"},              {http::verb::get, "/a"},             {http::verb::get, "/"},
      {http::verb::get, "/nothing"},         {http::verb::get, ""},               {http::verb::get, "health"},
  };
  for (const auto& [method, path] : asks) {
    SCOPED_TRACE(std::string(http::to_string(method)) + " " + path);
    RouteMatch a = match_route(indexed, method, path);
    RouteMatch b = match_route(scanned, method, path);
    EXPECT_EQ(a.path_matched, b.path_matched);
    ASSERT_EQ(a.route == nullptr, b.route == nullptr);
    if (a.route) {
      // Each router owns its own rows, so positions are compared instead of pointers.
      EXPECT_EQ(a.route - indexed.routes.data(), b.route - scanned.routes.data());
    }
    EXPECT_EQ(a.allowed, b.allowed);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.bad_encoding, b.bad_encoding);
  }
}

// Three escapes join into one character in the first case. "100%" has no digits after the sign and
// "%zz" has wrong ones, so both stay as written.
TEST(Router, PercentDecoding) {
  EXPECT_EQ(percent_decode_utf8("a%2Fb%20%E7%8F%AD"), "a/b 班");
  EXPECT_EQ(percent_decode_utf8("100%"), "100%");
  EXPECT_EQ(percent_decode_utf8("%zz"), "%zz");
  EXPECT_FALSE(percent_decode_utf8("%C0%AF").has_value());  // overlong "/"
  EXPECT_FALSE(percent_decode_utf8("%ED%A0%80").has_value());  // surrogate
}

// "flag" without "=" yields an empty string, while a missing name or an empty query yields
// nothing.
TEST(Router, QueryParameters) {
  EXPECT_EQ(query_param("api_key=a%20b&lang=cn", "api_key"), "a b");
  EXPECT_EQ(query_param("api_key=a%20b&lang=cn", "lang"), "cn");
  EXPECT_EQ(query_param("flag&x=1", "flag"), "");
  EXPECT_EQ(query_param("x=1", "lang"), std::nullopt);
  EXPECT_EQ(query_param("", "lang"), std::nullopt);
}

}  // namespace
}  // namespace velmora::app
