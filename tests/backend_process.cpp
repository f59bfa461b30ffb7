#include "backend_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

bool port_answers(unsigned short port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace

PortsLock::PortsLock() {
  fd_ = ::open("/tmp/velmora-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  // A backend of an earlier holder may still be on its way out.
  for (int attempt = 0; attempt < 250 && (port_answers(41888) || port_answers(41889)); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port_answers(41888) || port_answers(41889)) {
    ::close(fd_);
    throw std::runtime_error("ports 41888/41889 are held by a process outside the ports lock");
  }
}

PortsLock::~PortsLock() {
  if (fd_ >= 0) ::close(fd_);
}

TempDir::TempDir() {
  std::random_device random;
  path = std::filesystem::temp_directory_path() / ("velmora-e2e-" + std::to_string(random()) + std::to_string(::getpid()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

BackendProcess::BackendProcess(std::vector<std::string> args) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    std::string program = VELMORA_BACKEND_PROGRAM;
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  ::fcntl(stdout_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
}

BackendProcess::~BackendProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int ignored;
    ::waitpid(pid_, &ignored, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void BackendProcess::write_stdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void BackendProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void BackendProcess::close_stdout() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

void BackendProcess::send_signal(int signal) { ::kill(pid_, signal); }

int BackendProcess::wait_exit() {
  if (!status_) {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return *status_;
}

std::optional<int> BackendProcess::wait_exit_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

namespace {

void drain(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    into.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string BackendProcess::read_stderr() {
  drain(stderr_fd_, stderr_text_);
  return stderr_text_;
}

std::string BackendProcess::read_stdout() {
  drain(stdout_fd_, stdout_text_);
  return stdout_text_;
}

namespace {

// Inode of the socket listening on 127.0.0.1:port, from /proc/net/tcp.
std::string listening_inode(unsigned short port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local_address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local_address == local && state == "0A") return inode;
  }
  return {};
}

// Whether the process holds the listening socket of the port.
bool holds_listener(pid_t pid, unsigned short port) {
  std::string inode = listening_inode(port);
  if (inode.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (std::filesystem::read_symlink(it->path(), ec).string() == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

bool BackendProcess::wait_healthy() {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    int raw = 0;
    if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (status_) return false;
    // Only this process's listener counts, never another backend's.
    try {
      if (holds_listener(pid_, 41888) && http_request(41888, http::verb::get, "/health").result_int() == 200) {
        return true;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

boost::json::object bootstrap_payload(const std::filesystem::path& user_data,
                                      std::optional<std::filesystem::path> dist_path) {
  boost::json::object runtime;
  if (dist_path) {
    runtime = {{"kind", "static_export"}, {"frontend_dist_path", dist_path->string()}};
  } else {
    runtime = {{"kind", "dev_server"}};
  }
  return {{"backend_hmac_secret", "c2VjcmV0"},
          {"fiscal_certificate_password", ""},
          {"user_data_path", user_data.string()},
          {"frontend_runtime", std::move(runtime)},
          {"cloudflared_binary_path", "/usr/bin/cloudflared"},
          {"control_plane_origin", "https://127.0.0.1:9"},
          {"app_version", "0.1.0"}};
}

std::string bootstrap_line(const boost::json::object& payload) { return boost::json::serialize(payload) + "\n"; }

Response http_request(unsigned short port, http::verb method, const std::string& target, const Headers& headers,
                      const std::string& body) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // A stuck answer fails the test instead of hanging it.
  timeval limit{30, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  if (!body.empty() || method == http::verb::post) {
    request.body() = body;
    request.prepare_payload();
  }
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  return parser.release();
}

struct WebSocketClient::Stream {
  net::io_context io;
  boost::beast::websocket::stream<tcp::socket> ws{io};
};

WebSocketClient::WebSocketClient(unsigned short port, const std::string& target) : stream_(std::make_unique<Stream>()) {
  tcp::resolver resolver(stream_->io);
  net::connect(stream_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  stream_->ws.handshake("127.0.0.1", target);
}

WebSocketClient::~WebSocketClient() = default;

std::string WebSocketClient::read() {
  boost::beast::flat_buffer buffer;
  stream_->ws.read(buffer);
  return boost::beast::buffers_to_string(buffer.data());
}

std::string WebSocketClient::read(boost::system::error_code& ec) {
  boost::beast::flat_buffer buffer;
  stream_->ws.read(buffer, ec);
  return ec ? std::string() : boost::beast::buffers_to_string(buffer.data());
}

void WebSocketClient::write(const std::string& message) { stream_->ws.write(net::buffer(message)); }

struct LoopbackListener::Acceptor {
  net::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
};

LoopbackListener::LoopbackListener() : acceptor_(std::make_unique<Acceptor>()) {}

LoopbackListener::~LoopbackListener() = default;

unsigned short LoopbackListener::port() const { return acceptor_->acceptor.local_endpoint().port(); }

std::string LoopbackListener::take() {
  tcp::socket socket(acceptor_->io);
  acceptor_->acceptor.accept(socket);
  std::string bytes;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(bytes), ec);
  return bytes;
}

void send_bytes(const std::string& host, unsigned short port, const std::string& bytes) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address(host), port));
  net::write(socket, net::buffer(bytes));
}

RunningBackend::RunningBackend(bool static_export) {
  std::filesystem::create_directories(dir.path / "web");
  std::filesystem::create_directories(dir.path / "data");
  std::optional<std::filesystem::path> dist;
  if (static_export) dist = dir.path / "web";
  process.write_stdin(bootstrap_line(bootstrap_payload(dir.path / "data", dist)));
  if (!process.wait_healthy()) throw std::runtime_error("backend did not become healthy: " + process.read_stderr());
}

RunningBackend::~RunningBackend() {
  process.close_stdin();
  process.wait_exit();
}

}  // namespace velmora::testing
