/*
 * Holds the ready-made health answer to the reply the full service gives for the same request.
 * Each case builds a request, asks answer_health_on_api_listener for its prepared text, where null
 * means it declines, and sends the same request through the cross-origin layer and the router on a
 * private io_context. The first test compares whole serialized answers byte for byte; the second
 * compares bodies, and checks which requests are told the data folder.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include "app/routes/api_routes.hpp"
#include "app/http/cors.hpp"
#include "app/http/http_server.hpp"
#include "app/http/http_wire.hpp"
#include "app/http/router.hpp"
#include "app/startup/app_state_build.hpp"

namespace velmora::app {
namespace {

// The API listener's service (cross-origin layer over the router) answering one request.
HttpResponse through_service(const Service& service, HttpRequest& http_request,
                             std::shared_ptr<AppState> state = nullptr) {
  net::io_context io;
  // The path and query are views into http_request, so it has to outlive the service call.
  std::string_view target = http_request.target();
  const auto mark = target.find('?');
  // "/health?probe=1" splits into "/health" and "probe=1". Without a mark, find gives npos, so the
  // path is the whole target and the query is empty.
  RouteRequest request{http_request, target.substr(0, mark),
                       mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1), {},
                       std::move(state), {}};
  HttpResponse out;
  // The handler runs inside io.run(), so an exception from the service leaves run() and fails the
  // test, and `out` is filled before run() returns.
  net::co_spawn(io, service(request), [&](std::exception_ptr error, Reply reply) {
    if (error) std::rethrow_exception(error);
    out = std::move(reply.message);
  });
  io.run();
  return out;
}

TEST(HealthAnswer, SameBytesAsTheRouteBehindTheCrossOriginLayer) {
  Service service = build_cors_layer()(router_service(build_api_router()));
  struct Case {
    http::verb method;
    const char* target;
    const char* origin;  // empty: no Origin header
    bool fast;
  } cases[] = {
      {http::verb::get, "/health", "", true},
      {http::verb::get, "/health?probe=1", "http://velmora.localhost", true},
      {http::verb::head, "/health", "http://127.0.0.1:41889", true},
      {http::verb::get, "/health", "http://elsewhere.example", true},
      {http::verb::post, "/health", "", false},
      {http::verb::options, "/health", "http://velmora.localhost", false},
      {http::verb::get, "/healthz", "", false},
      {http::verb::get, "/api/health", "", false},
  };
  for (const auto& c : cases) {
    HttpRequest request{c.method, c.target, 11};
    if (*c.origin) request.set(http::field::origin, c.origin);
    // Both values are tried because the connection choice is part of the compared bytes.
    for (bool keep_alive : {true, false}) {
      const std::string* fast = answer_health_on_api_listener(request, keep_alive);
      ASSERT_EQ(fast != nullptr, c.fast) << c.target;
      // For a request the ready answer declines, the null pointer is all there is to check.
      if (!c.fast) continue;
      bool head = c.method == http::verb::head;
      HttpResponse routed = through_service(service, request);
      EXPECT_EQ(*fast, serialized_reply(routed, keep_alive, head))
          << c.target << " " << c.origin << " keep-alive " << keep_alive;
      // Printing a message takes no account of the request's method, so this second comparison is
      // kept to GET.
      if (head) continue;
      // A whole answer is the message as Beast prints it once its length is made.
      routed.keep_alive(keep_alive);
      routed.prepare_payload();
      std::ostringstream printed;
      printed << routed;
      EXPECT_EQ(*fast, printed.str()) << c.target << " " << c.origin;
    }
  }
}

// The shell asks which folder a backend serves; only a request made straight
// to the loopback listener is told, and the plain answer stays as it was.
TEST(HealthAnswer, NamesTheDataFolderOnlyToALoopbackRequestThatAsks) {
  Service service = build_cors_layer()(router_service(build_api_router()));
  // The quotes in the folder name make the answer depend on JSON escaping, as `named` spells out.
  auto state = build_app_state("s", "", "/srv/tienda \"uno\"", "/bin/true", "https://127.0.0.1:9", "0.1.0");
  const std::string plain = R"({"data":{"status":"ok"},"error":null})";
  // Bodies are compared as text, so the member order counts: data_folder comes before status.
  const std::string named = R"({"data":{"data_folder":"/srv/tienda \"uno\"","status":"ok"},"error":null})";
  struct Case {
    const char* target;
    const char* host;  // empty: no Host header
    // False wherever the query asks for data_folder, even from a host that is then refused the
    // name; data_folders is another name and stays on the ready answer.
    bool fast;
    const std::string& body;
  } cases[] = {
      {"/health?data_folder", "127.0.0.1:41888", false, named},
      {"/health?probe=1&data_folder=1", "localhost:41888", false, named},
      {"/health?data_folder", "[::1]:41888", false, named},
      {"/health?data_folder", "127.0.0.1", false, named},
      {"/health?data_folder", "tienda.example.com", false, plain},
      {"/health?data_folder", "127.0.0.1.example.com:41888", false, plain},
      {"/health?data_folder", "[::1", false, plain},
      {"/health?data_folder", "", false, plain},
      {"/health?data_folders", "127.0.0.1:41888", true, plain},
      {"/health", "127.0.0.1:41888", true, plain},
  };
  for (const auto& c : cases) {
    HttpRequest request{http::verb::get, c.target, 11};
    if (*c.host) request.set(http::field::host, c.host);
    EXPECT_EQ(answer_health_on_api_listener(request, true) != nullptr, c.fast) << c.target << " " << c.host;
    // The host is matched whole: 127.0.0.1.example.com, the unclosed "[::1" and a missing header
    // all get the plain body.
    EXPECT_EQ(through_service(service, request, state).body(), c.body) << c.target << " " << c.host;
  }
}

}  // namespace
}  // namespace velmora::app
