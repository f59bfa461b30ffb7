// The development runtime: page requests forwarded to a development server on 41889.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A development server stand-in: answers every connection with a fixed raw
// reply and keeps the request heads it saw.
class FakeDevServer {
 public:
  explicit FakeDevServer(std::string raw_reply)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 41889)), reply_(std::move(raw_reply)) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDevServer() {
    boost::system::error_code ignored;
    stopping_ = true;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      net::streambuf buffer;
      net::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) continue;
      std::string head(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data()));
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      net::write(socket, net::buffer(reply_), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

TEST(BackendDevProxy, UnreachableDevelopmentServerGives502) {
  RunningBackend backend(false);
  auto response = http_request(41888, http::verb::get, "/orders");
  EXPECT_EQ(response.result_int(), 502);
  EXPECT_EQ(response.body().rfind("development frontend unavailable: ", 0), 0u) << response.body();
  auto socket = http_request(41888, http::verb::get, "/_next/hmr");
  EXPECT_EQ(socket.result_int(), 502);
  EXPECT_EQ(socket.body().rfind("development frontend websocket unavailable: ", 0), 0u) << socket.body();
  // API routes stay local, and the wildcard admits GET only.
  EXPECT_EQ(http_request(41888, http::verb::get, "/health").result_int(), 200);
  EXPECT_EQ(http_request(41888, http::verb::post, "/orders").result_int(), 405);
}

TEST(BackendDevProxy, ForwardsAsGetWithQueryAndStripsHopByHopHeaders) {
  RunningBackend backend(false);
  FakeDevServer dev(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
      "X-Dev: yes\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  auto response = http_request(41888, http::verb::get, "/orders?tab=open", {{"X-Custom", "kept"}, {"TE", "trailers"}});
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response.body(), "hello world");
  EXPECT_EQ(response["X-Dev"], "yes");
  EXPECT_EQ(response[http::field::connection], "");
  auto head = http_request(41888, http::verb::head, "/app.js");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");

  auto heads = dev.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET /orders?tab=open HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("X-Custom: kept"), std::string::npos);
  EXPECT_EQ(heads[0].find("TE: trailers"), std::string::npos);
  EXPECT_NE(heads[0].find("Host: 127.0.0.1:41889"), std::string::npos);
  EXPECT_EQ(heads[1].rfind("GET /app.js HTTP/1.1\r\n", 0), 0u) << heads[1];
}

TEST(BackendDevProxy, WebSocketUpgradeRefusedByDevelopmentServerGives502) {
  RunningBackend backend(false);
  FakeDevServer dev("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto response = http_request(41888, http::verb::get, "/_next/hmr?id=abc");
  EXPECT_EQ(response.result_int(), 502);
  EXPECT_EQ(response.body(), "development frontend websocket rejected with status 200 OK");
  ASSERT_EQ(dev.heads().size(), 1u);
  EXPECT_EQ(dev.heads()[0].rfind("GET /_next/hmr?id=abc HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace velmora::testing
