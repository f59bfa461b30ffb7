// Environment settings and a raw client socket for the tests that drive the
// backend program (backend_process.hpp).

#include <boost/beast/http/parser.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "backend_process.hpp"

namespace velmora::testing {

Environment::Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const auto& [name, value] : values) {
    ::setenv(name, value, 1);
    // Kept as a copy for the destructor, which removes the variables by name.
    names.emplace_back(name);
  }
}

Environment::~Environment() {
  for (const auto& name : names) ::unsetenv(name.c_str());
}

RawClient::RawClient(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, so the loop sends what is left. MSG_NOSIGNAL
    // turns a closed peer into a false result instead of a SIGPIPE that ends the test.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

RawClient::Wait RawClient::wait(std::chrono::milliseconds limit) {
  pollfd ready{fd_, POLLIN, 0};
  // Silent covers a failed poll as well as a limit that ran out.
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return Wait::Silent;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // Zero is an orderly close and a negative result an error such as a reset; both count as Closed.
  if (n <= 0) return Wait::Closed;
  received.append(chunk, static_cast<std::size_t>(n));
  return Wait::Data;
}

bool RawClient::closed_by_server(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits in steps of 100 ms, so it may overrun `limit` by up to one step. Data that arrives is
    // kept in `received` and does not end the wait.
    if (wait(std::chrono::milliseconds(100)) == Wait::Closed) return true;
  }
  return false;
}

std::optional<Response> RawClient::read_response(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.eager(true);
  for (;;) {
    if (!received.empty()) {
      boost::beast::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(received), ec);
      // Drops just what the parser used. An incomplete head stays until more arrives, and bytes
      // after a finished reply stay for the next call.
      received.erase(0, used);
      if (ec && ec != http::error::need_more) return std::nullopt;
      if (parser.is_done()) return parser.release();
      // The parser got further without needing more, so the bytes already here are tried again
      // before waiting on the socket.
      if (!ec && used > 0) continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wait(left) != Wait::Data) return std::nullopt;
  }
}

std::string request_head(const std::string& method_and_target, const std::string& headers) {
  return method_and_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

}  // namespace velmora::testing
