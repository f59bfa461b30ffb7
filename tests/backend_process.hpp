#pragma once

// The backend program under test on loopback: the ports lock, a temporary
// folder, the process with pipes on its streams, its start-up line, one
// HTTP exchange and a raw client socket. Compiled once (velmora_backend_process) for every end-to-end
// test and the benchmarks that start the backend.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/object.hpp>
#include <boost/system/error_code.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds the ports lock of this network namespace (ports_lock_path.hpp) for
// the lifetime of the object.
class PortsLock {
 public:
  PortsLock();
  ~PortsLock();
  PortsLock(const PortsLock&) = delete;
  PortsLock& operator=(const PortsLock&) = delete;

 private:
  int fd_ = -1;
};

// Moves the process into a network namespace of its own (as root, or inside
// a new user namespace) with loopback up; false where neither is allowed (the
// caller then holds the shared ports lock).
bool enter_private_network();

// A temporary folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
};

// The running backend program with pipes on its three streams; `program` is
// the one this build made unless a path is given.
class BackendProcess {
 public:
  explicit BackendProcess(std::vector<std::string> args = {}, std::string program = {});
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  void write_stdin(const std::string& bytes);
  void close_stdin();
  // Closes the reading end of the program's standard output.
  void close_stdout();
  void send_signal(int signal);
  // Waits for the exit, at most 60 s (then prints the threads' stacks and kills
  // it); the exit status (128 + signal when killed).
  int wait_exit();
  // The exit status once the process ended within `limit`; nothing otherwise.
  std::optional<int> wait_exit_within(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }
  // Polls GET /health until it answers 200; false when the process ended first.
  bool wait_healthy();
  // Everything written so far (complete after wait_exit).
  std::string read_stderr();
  std::string read_stdout();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> status_;
  std::string stdout_text_;
  std::string stderr_text_;
};

// A complete start-up line value; tests edit members before writing it.
boost::json::object bootstrap_payload(const std::filesystem::path& user_data,
                                      std::optional<std::filesystem::path> dist_path);
std::string bootstrap_line(const boost::json::object& payload);

// The `/api/init` body of the tests' shop (admin "admin", password "97531864").
boost::json::object shop_init_body(const std::string& tax_id = "B12345678");

// The header lines (each ending in CRLF) of a till of a new shop made on
// 127.0.0.1:port with shop_init_body, signed in as its admin; none when the
// sign-in never succeeds (about 6 s).
// A text member of a reply's "data".
std::string data_text(const boost::json::value& reply, const char* key);

std::optional<std::string> signed_in_till_headers(unsigned short port, const std::string& client_version);

// Polls `/api/bootstrap/state` on 127.0.0.1:port until the phase is "login"
// (at most about 3 s).
void wait_for_login_phase(unsigned short port);

// Whether something accepts connections on 127.0.0.1:port.
bool port_answers(unsigned short port);

// One HTTP/1.1 exchange on 127.0.0.1:port (connection closed afterwards).
Response http_request(unsigned short port, http::verb method, const std::string& target, const Headers& headers = {},
                      const std::string& body = {});

// A WebSocket connection to 127.0.0.1:port, opened with the handshake for
// `target` (a receive buffer of `receive_buffer` bytes when given); messages
// as text. Failures throw boost::system::system_error, except where an error
// code is taken.
class WebSocketClient {
 public:
  WebSocketClient(unsigned short port, const std::string& target, int receive_buffer = 0);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  std::string read();
  // The next message; nothing, with `ec` set, when the connection ended.
  std::string read(boost::system::error_code& ec);
  void write(const std::string& message);
  void write_binary(const std::string& message);
  void ping();
  // A ping; `ec` set when it could not be written.
  void ping(boost::system::error_code& ec);
  // Pongs seen while reading.
  std::size_t pongs() const;
  // The code of the peer's close frame, once a read ended with it; 0 before.
  unsigned close_code() const;
  // Ends the connection with a TCP reset, without a close frame.
  void reset();
  // Ends the sending side of the connection (a half-close), without a close frame.
  void shutdown_send();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// A listener on 127.0.0.1 at a free port, standing in for a network peer
// (a printer): take() accepts one connection and answers what it wrote
// until it closed.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned short port() const;
  std::string take();

 private:
  struct Acceptor;
  std::unique_ptr<Acceptor> acceptor_;
};

// Sets environment variables for the backends started while it lives.
struct Environment {
  std::vector<std::string> names;
  explicit Environment(std::initializer_list<std::pair<const char*, const char*>> values);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
};

// A plain socket to 127.0.0.1:port (the API listener by default), for
// requests written byte by byte; every wait is bounded.
class RawClient {
 public:
  enum class Wait { Data, Closed, Silent };

  // Connecting fails with std::runtime_error.
  explicit RawClient(unsigned short port = 41888);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close();
  int fd() const { return fd_; }
  // False once the connection failed.
  bool send(std::string_view bytes);
  // Waits at most `limit` for bytes, appending them to `received`.
  Wait wait(std::chrono::milliseconds limit);
  // Reads until the server ends the connection (within `limit` in all).
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next answer within `limit`; nothing when the connection ends or stays silent first.
  std::optional<Response> read_response(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::string received;

 private:
  int fd_ = -1;
};

// A request head: "METHOD target" with Host and the given header lines.
std::string request_head(const std::string& method_and_target, const std::string& headers = {});

// Connects to host:port and writes `bytes` (failures throw).
void send_bytes(const std::string& host, unsigned short port, const std::string& bytes);

// Starts a backend with the given line and waits until it is healthy.
struct RunningBackend {
  PortsLock lock;
  TempDir dir;
  BackendProcess process;
  explicit RunningBackend(bool static_export = true, std::string program = {});
  ~RunningBackend();
};

}  // namespace velmora::testing
