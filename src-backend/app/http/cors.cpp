#include "app/http/cors.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

void add_cors_headers(HttpResponse& response, std::string_view origin) {
  bool allowed = std::find(kCorsAllowedOrigins.begin(), kCorsAllowedOrigins.end(), origin) !=
                 kCorsAllowedOrigins.end();
  if (allowed) response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::vary, kCorsVary);
}

}  // namespace

void add_cors_answer_headers(HttpResponse& response, std::string_view origin) {
  add_cors_headers(response, origin);
  response.set(http::field::access_control_expose_headers, kCorsExposedHeaders);
}

Layer build_cors_layer() {
  return [](Service inner) -> Service {
    return [inner = std::move(inner)](RouteRequest& request) -> net::awaitable<Reply> {
      std::string origin(request.http[http::field::origin]);
      if (request.http.method() == http::verb::options) {
        HttpResponse preflight{http::status::ok, 11};
        add_cors_headers(preflight, origin);
        preflight.set(http::field::access_control_allow_methods, kCorsAllowedMethods);
        preflight.set(http::field::access_control_allow_headers, kCorsAllowedHeaders);
        preflight.prepare_payload();
        co_return Reply(std::move(preflight));
      }
      Reply reply = co_await inner(request);
      add_cors_answer_headers(reply.message, origin);
      co_return reply;
    };
  };
}

}  // namespace velmora::app
