#pragma once

// Forwarding of page requests and WebSocket upgrades to a development page
// server.

#include <chrono>
#include <memory>
#include <string>

#include "app/http_types.hpp"

namespace velmora::app {

// The one HTTP client of a development run: plain HTTP, a total time limit
// per exchange (connect, send and the whole answer), redirects followed.
struct DevFrontendClient {
  std::chrono::milliseconds total_limit{10000};
  int max_redirects = 10;
};

// Removes the nine hop-by-hop headers (any letter case) in place.
void strip_hop_by_hop_headers(http::fields& headers);

// Forwards a page request as GET to origin + uri; the answer's body is streamed.
// 502 "development frontend unavailable: ..." when the exchange fails.
net::awaitable<Reply> proxy_dev_frontend(std::shared_ptr<const DevFrontendClient> client, std::string origin,
                                         std::string uri, http::fields headers);

// Forwards a WebSocket upgrade; on 101 the two connections are joined.
net::awaitable<Reply> proxy_dev_frontend_websocket(std::shared_ptr<const DevFrontendClient> client,
                                                   std::string origin, std::string uri, http::fields headers);

Handler proxy_dev_frontend_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin);
Handler proxy_dev_frontend_websocket_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin);

}  // namespace velmora::app
