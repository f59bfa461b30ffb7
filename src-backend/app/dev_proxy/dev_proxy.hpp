#pragma once

// Forwarding of page requests and WebSocket upgrades to a development page
// server.

#include <memory>
#include <string>

#include "app/dev_proxy/dev_frontend_client.hpp"
#include "app/http/http_types.hpp"

namespace velmora::app {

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
