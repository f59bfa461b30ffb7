#pragma once

// Test helpers: the shell program in its line mode with a temporary home
// and seams, and a loopback HTTP peer that answers from a handler.

#include <sys/types.h>

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::desktop::testing {

// A temporary folder removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text, bool executable = false);

// A PDF of `pages` pages in the renderer's shape (classic cross-reference
// table, one revision), each page box `media_box` ("[0 0 142.08 71.04]");
// every content stream also holds a MediaBox text of its own.
std::string minimal_pdf(int pages, const std::string& media_box);
// Whether every cross-reference offset and startxref point where they should.
bool pdf_offsets_hold(const std::string& pdf);

// A listening socket on 127.0.0.1 with `backlog`, its port in `port`; -1 on failure.
int loopback_listener(int backlog, int& port);

// Accepts one connection on a loopback port and keeps everything it sends
// until it closes.
struct LoopbackReceiver {
  int fd = -1;
  int port = 0;
  std::string bytes;
  std::thread thread;
  LoopbackReceiver();
  ~LoopbackReceiver();
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
  // Waits for the peer to close, then what it sent.
  std::string received();
};

class ShellProcess {
 public:
  // Starts the program with the shell seams below `home` plus `env` (an
  // empty value removes a variable), by `launcher` when given (a full path
  // and its arguments, the program's command line after them).
  ShellProcess(const std::string& home, std::map<std::string, std::string> env = {},
               std::vector<std::string> launcher = {});
  ~ShellProcess();

  // Sends one call; returns its id.
  int send(std::string_view command, boost::json::value args = boost::json::object(), std::string_view window = "main",
           std::string_view origin = "velmora://localhost");
  void send_raw(const boost::json::value& line);
  // The answer line of `id` (events seen meanwhile are kept).
  boost::json::value answer(int id, std::chrono::seconds limit = std::chrono::seconds(90));
  // Sends and waits.
  boost::json::value call(std::string_view command, boost::json::value args = boost::json::object(),
                          std::string_view window = "main", std::string_view origin = "velmora://localhost");
  std::vector<boost::json::value> events();
  // Closes the input; the exit status, or -1 when it did not end in time.
  int close_and_wait(std::chrono::milliseconds limit);

 private:
  bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::map<int, boost::json::value> answers_;
  std::vector<boost::json::value> events_;
};

struct PeerRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct PeerResponse {
  PeerResponse(int s = 200, std::string b = {}, std::vector<std::pair<std::string, std::string>> h = {},
               bool c = false)
      : status(s), body(std::move(b)), headers(std::move(h)), chunked(c) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked;  // no Content-Length: the body ends with the connection
};

// A test CA and a certificate it issued for 127.0.0.1 (openssl program).
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
TestCertificates make_test_certificates(const std::string& dir);

class PeerServer {
 public:
  using Handler = std::function<PeerResponse(const PeerRequest&)>;
  // port 0: any free port. With certificates it speaks HTTPS.
  PeerServer(Handler handler, int port = 0, const TestCertificates* tls = nullptr);
  ~PeerServer();
  int port() const { return port_; }
  std::string origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<PeerRequest> requests();

 private:
  void serve(int fd);
  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<PeerRequest> requests_;
  bool stop_ = false;
};

// Holds the backend ports' lock file (shared with the backend's own tests).
class PortsLock {
 public:
  PortsLock();
  ~PortsLock();

 private:
  int fd_ = -1;
};

}  // namespace velmora::desktop::testing
