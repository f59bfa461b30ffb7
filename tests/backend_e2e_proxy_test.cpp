// The development runtime: page requests forwarded to a development server on 41889.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A development server stand-in: answers every connection with a fixed raw
// reply and keeps the request heads it saw. `Echo` then sends back whatever
// arrives and, once the peer has ended its side, "end"; `Hold` waits for
// release() before replying.
class FakeDevServer {
 public:
  // Close sends the reply and shuts the connection down without reading further.
  enum class Mode { Close, Echo, Hold };

  // The port is bound and listening once this returns, so a client may connect before the thread
  // reaches accept(). The port is fixed, so only one development server can exist at a time.
  explicit FakeDevServer(std::string raw_reply, Mode mode = Mode::Close)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 41889)),
        reply_(std::move(raw_reply)),
        mode_(mode) {
    // Started in the body and not in the initializer list: run() uses the mutex and the list of
    // heads, which are declared after the thread and would not yet be constructed.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDevServer() {
    boost::system::error_code ignored;
    // Frees a reply still waiting in Hold mode; otherwise the join below would never return.
    release();
    // Must be set before the wake-up connection is made. If accept() returned with the flag still
    // false, run() would wait for a request head that this socket never sends, and the join would
    // hang.
    stopping_ = true;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Changed under the mutex the waiting thread uses, so the notification cannot slip in between
    // its check and its sleep.
    released_ = true;
    released_cv_.notify_all();
  }
  std::vector<std::string> heads() {
    // Returns a copy made under the lock, since the server thread may be adding to the list.
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  // Serves one connection to its end before accepting the next; others wait in the listen queue
  // meanwhile.
  void run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // The wake-up connection from the destructor ends up here and is dropped unanswered.
      if (ec || stopping_) return;
      net::streambuf buffer;
      net::read_until(socket, buffer, "\r\n\r\n", ec);
      // A peer that leaves before completing its head gets no reply and is not recorded.
      if (ec) continue;
      std::string head(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data()));
      {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a test can see that a held request has arrived. The wait
        // gives up the mutex, which lets heads() and release() run meanwhile.
        heads_.push_back(head);
        if (mode_ == Mode::Hold) released_cv_.wait(lock, [this] { return released_; });
      }
      net::write(socket, net::buffer(reply_), ec);
      if (mode_ == Mode::Echo) {
        buffer.consume(head.size());
        if (buffer.size() > 0) net::write(socket, buffer.data(), ec);
        char chunk[1024];
        // read_some sets the error code when the peer ends its side or the connection breaks, and
        // that ends the loop.
        for (std::size_t n; !ec && (n = socket.read_some(net::buffer(chunk), ec)) > 0;) {
          net::write(socket, net::buffer(chunk, n), ec);
        }
        // End of file means the peer has only finished sending, so this direction can still carry
        // data. Receiving "end" therefore proves that the half-close arrived and the way back
        // stayed open. Other errors send nothing.
        if (ec == net::error::eof) net::write(socket, net::buffer(std::string("end")), ec);
      }
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  // Never run: all socket calls here are blocking. It must be declared before the acceptor, which
  // is built from it.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  Mode mode_;
  // Stays true once set, so later connections in Hold mode are answered without waiting.
  bool released_ = false;
  std::condition_variable released_cv_;
  std::thread thread_;
  // Atomic because the destructor writes it without taking the mutex while the server thread reads
  // it.
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// A development server's WebSocket stand-in: echoes every message of one
// connection at a time.
class WebSocketEchoServer {
 public:
  // Uses the same port as FakeDevServer, so the tests keep the two in separate scopes.
  WebSocketEchoServer() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 41889)) {
    thread_ = std::thread([this] { run(); });
  }
  ~WebSocketEchoServer() {
    // Set before the wake-up connection, so run() sees it when accept() returns. The flag is not
    // looked at during a conversation, so the client must be gone by now or the join waits for it.
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
 private:
  void run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
      // Performs the server side of the WebSocket handshake. If that fails, the loop is skipped
      // and the next connection is accepted.
      ws.accept(ec);
      while (!ec) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) break;
        // Answers with the same kind of message, text or binary, as the one received.
        ws.text(ws.got_text());
        ws.write(buffer.data(), ec);
      }
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
};

// Three stages share one backend: real WebSocket messages, then raw bytes with a half-close, then
// no development server at all.
TEST(BackendDevProxy, WebSocketRelayCarriesFramesAndHalfClosesAndTellsFailures) {
  RunningBackend backend(false);
  const std::string closed_warning = "development frontend websocket closed: ";
  {
    // Declared before the browser, so the browser is destroyed first and the echo thread can leave
    // its conversation before it is joined.
    WebSocketEchoServer dev;
    WebSocketClient browser(41888, "/_next/hmr?id=1");
    browser.write("{\"event\":\"ping\"}");
    EXPECT_EQ(browser.read(), "{\"event\":\"ping\"}");
    browser.write(std::string(20'000, 'h'));  // more than one relay chunk
    EXPECT_EQ(browser.read(), std::string(20'000, 'h'));

    // A browser gone without a close: the relay tells why it stopped.
    browser.reset();
    std::string log;
    // The warning appears some time after the browser has gone, so the output is polled for up to
    // 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500 && log.find(closed_warning) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      log = backend.process.read_stdout();
    }
    EXPECT_NE(log.find(closed_warning + "websocket forwarding failed: "), std::string::npos) << log;
  }
  {
    // The browser's half-close reaches the server, which still answers after it.
    FakeDevServer dev("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                      FakeDevServer::Mode::Echo);
    // Counts the warnings instead of looking for one, because the stage above has already caused
    // one in the same backend's output.
    auto warnings = [&] {
      std::string log = backend.process.read_stdout();
      std::size_t count = 0;
      for (auto at = log.find(closed_warning); at != std::string::npos; at = log.find(closed_warning, at + 1)) ++count;
      return count;
    };
    const std::size_t before = warnings();
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 41888));
    // "hello" goes out in the same write as the request head, so the backend may receive both
    // together and must still pass on the bytes that follow the head.
    net::write(socket, net::buffer(std::string(
                           "GET /_next/hmr HTTP/1.1\r\nHost: 127.0.0.1:41888\r\nConnection: Upgrade\r\n"
                           "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\nhello")));
    // Ends only the sending direction; the answer is still read below.
    socket.shutdown(tcp::socket::shutdown_send);
    std::string all;
    boost::system::error_code ec;
    char chunk[1024];
    while (!ec) all.append(chunk, socket.read_some(net::buffer(chunk), ec));
    // End of file shows an orderly finish; a reset connection would give another error.
    EXPECT_EQ(ec, net::error::eof);
    // The echoed "hello" must follow the response head directly, and "end" shows that the
    // half-close reached the server.
    EXPECT_TRUE(all.ends_with("\r\n\r\nhelloend")) << all;
    // Both directions ended: nothing is logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The absence of a warning cannot be polled for, so the fixed 50 ms pause gives a late one
    // time to appear before the counts are compared.
    EXPECT_EQ(warnings(), before) << backend.process.read_stdout();
  }
  // With the development server stopped, the upgrade is refused.
  auto refused = http_request(41888, http::verb::get, "/_next/hmr",
                              {{"Connection", "Upgrade"},
                               {"Upgrade", "websocket"},
                               {"Sec-WebSocket-Version", "13"},
                               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(refused.result_int(), 502);
  // Only the start is compared, as the rest carries the reason for the failure.
  EXPECT_EQ(refused.body().rfind("development frontend websocket unavailable: ", 0), 0u) << refused.body();
}

// Nothing listens on 41889 here, so forwarding fails at the connection.
TEST(BackendDevProxy, UnreachableDevelopmentServerGives502) {
  RunningBackend backend(false);
  auto response = http_request(41888, http::verb::get, "/orders");
  EXPECT_EQ(response.result_int(), 502);
  EXPECT_EQ(response.body().rfind("development frontend unavailable: ", 0), 0u) << response.body();
  // This path gets the websocket message even without upgrade headers, so the path and not the
  // headers decides which handler answers.
  auto socket = http_request(41888, http::verb::get, "/_next/hmr");
  EXPECT_EQ(socket.result_int(), 502);
  EXPECT_EQ(socket.body().rfind("development frontend websocket unavailable: ", 0), 0u) << socket.body();
  // API routes stay local, and the wildcard admits GET only.
  EXPECT_EQ(http_request(41888, http::verb::get, "/health").result_int(), 200);
  // A 405 and not a 502 shows that the POST is turned away before any forwarding is tried.
  EXPECT_EQ(http_request(41888, http::verb::post, "/orders").result_int(), 405);
}

TEST(BackendDevProxy, ForwardsAsGetWithQueryAndStripsHopByHopHeaders) {
  RunningBackend backend(false);
  // The reply comes in chunks of 5 and 6 bytes, which the client must receive as the 11 bytes
  // "hello world". The Connection header belongs to this hop only and must not reach the client,
  // while X-Dev must.
  FakeDevServer dev(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
      "X-Dev: yes\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  // X-Custom is meant for the final server, while TE concerns a single connection, so only the
  // first may be forwarded.
  auto response = http_request(41888, http::verb::get, "/orders?tab=open", {{"X-Custom", "kept"}, {"TE", "trailers"}});
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response.body(), "hello world");
  EXPECT_EQ(response["X-Dev"], "yes");
  // Looking up an absent field gives an empty string, so this means the header was removed.
  EXPECT_EQ(response[http::field::connection], "");
  // The development server sees this as a GET and sends a body, which must be withheld from the
  // client.
  auto head = http_request(41888, http::verb::head, "/app.js");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");

  auto heads = dev.heads();
  // Stops the test here on a mismatch, because the checks below index both entries.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET /orders?tab=open HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("X-Custom: kept"), std::string::npos);
  EXPECT_EQ(heads[0].find("TE: trailers"), std::string::npos);
  // The client's own Host would name port 41888; the forwarded one must name the development
  // server.
  EXPECT_NE(heads[0].find("Host: 127.0.0.1:41889"), std::string::npos);
  EXPECT_EQ(heads[1].rfind("GET /app.js HTTP/1.1\r\n", 0), 0u) << heads[1];
}

TEST(BackendDevProxy, WebSocketUpgradeRefusedByDevelopmentServerGives502) {
  RunningBackend backend(false);
  FakeDevServer dev("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto response = http_request(41888, http::verb::get, "/_next/hmr?id=abc");
  EXPECT_EQ(response.result_int(), 502);
  // The server was reached but did not answer 101, so the message quotes its status instead of
  // calling it unavailable.
  EXPECT_EQ(response.body(), "development frontend websocket rejected with status 200 OK");
  ASSERT_EQ(dev.heads().size(), 1u);
  EXPECT_EQ(dev.heads()[0].rfind("GET /_next/hmr?id=abc HTTP/1.1\r\n", 0), 0u);
}

TEST(BackendDevProxy, WebSocketBridgeCarriesBytesBothWays) {
  RunningBackend backend(false);
  // This reply has no Sec-WebSocket-Accept header and the payload below is not framed, so the test
  // passes only if the backend relays bytes without interpreting them.
  FakeDevServer dev("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                    FakeDevServer::Mode::Echo);
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 41888));
  std::string request =
      "GET /_next/hmr HTTP/1.1\r\nHost: 127.0.0.1:41888\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  net::write(socket, net::buffer(request));
  net::streambuf buffer;
  net::read_until(socket, buffer, "\r\n\r\n");
  std::string head(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data()));
  EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  EXPECT_NE(head.find("Upgrade: websocket"), std::string::npos);
  net::write(socket, net::buffer(std::string("ping")));
  // Nothing has been consumed from the buffer, so it still holds the response head and the echoed
  // bytes are added after it. This is why the text checked below contains both.
  net::read_until(socket, buffer, "ping");
  std::string all(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data()));
  EXPECT_TRUE(all.ends_with("\r\n\r\nping"));
  ASSERT_EQ(dev.heads().size(), 1u);
  // Unlike for page requests, the upgrade headers must be passed on here, or the development
  // server could not complete the handshake.
  EXPECT_NE(dev.heads()[0].find("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="), std::string::npos);
  EXPECT_NE(dev.heads()[0].find("Upgrade: websocket"), std::string::npos);
}

TEST(BackendDevProxy, ConsoleInterruptLetsTheRequestInProgressFinish) {
  RunningBackend backend(false);
  FakeDevServer dev("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow", FakeDevServer::Mode::Hold);
  // Runs on its own thread because the call blocks until the held reply is released.
  auto pending = std::async(std::launch::async, [] { return http_request(41888, http::verb::get, "/slow"); });
  while (dev.heads().empty()) std::this_thread::yield();
  // Sent only once the development server has recorded the head, so a request is certain to be in
  // progress when the signal arrives.
  backend.process.send_signal(SIGINT);
  // The listener closes: new connections are refused while the request is still held.
  for (;;) {
    // Each attempt uses a new socket; one that still connects is closed at the end of the round
    // and the loop tries again.
    net::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 41888), ec);
    if (ec) break;
  }
  // Released only after a connection was refused, which proves that the listener closed while the
  // request was still unanswered.
  dev.release();
  auto response = pending.get();
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response.body(), "slow");
  // Tells the client not to reuse a connection whose server is about to exit.
  EXPECT_EQ(response[http::field::connection], "close");
  // The process must end by itself with status 0 after the last response.
  EXPECT_EQ(backend.process.wait_exit(), 0);
}

}  // namespace
}  // namespace velmora::testing
