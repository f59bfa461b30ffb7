// The backend program under test: the ports lock, temporary folders, the
// process with its pipes and the start-up line (backend_process.hpp).

#include "backend_process.hpp"
#include "ports_lock_path.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

// Takes the lock first and probes the ports after it, so the probes only have to outlast a backend
// that is still shutting down. If the lock file cannot be opened, `fd_` stays -1 and the port
// probes alone decide.
PortsLock::PortsLock() {
  fd_ = ::open(ports_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Blocks until the current holder closes its descriptor. An flock belongs to the open file, so
  // O_CLOEXEC matters: a started backend that inherited the descriptor would keep the lock after
  // this object is gone.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  // A backend of an earlier holder may still be on its way out.
  for (int attempt = 0; attempt < 250 && (port_answers(41888) || port_answers(41889)); ++attempt) {
    // 250 attempts of 20 ms give about 5 s, plus the time of the probes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A throwing constructor runs no destructor, so the descriptor has to be closed here.
  if (port_answers(41888) || port_answers(41889)) {
    ::close(fd_);
    throw std::runtime_error("ports 41888/41889 are held by a process outside the ports lock");
  }
}

PortsLock::~PortsLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool enter_private_network() {
  auto write_text = [](const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    // The kernel takes an id map in one write, so a short write counts as failure instead of being
    // continued.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  auto loopback_up = [] {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that adding IFF_UP keeps the others.
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    ::close(s);
    return ok;
  };
  if (::unshare(CLONE_NEWNET) == 0) return loopback_up();
  // Read before the unshare: inside a new user namespace without a map, these calls return the
  // overflow ids instead of the real ones.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  // An unprivileged process may write gid_map only after setgroups is denied. The result is not
  // checked here; a refusal shows up at the gid_map write.
  write_text("/proc/self/setgroups", "deny");
  // With uid 1000 the line is "0 1000 1": one id, root inside, standing for 1000 outside.
  if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
  if (!write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  return loopback_up();
}

TempDir::TempDir() {
  std::random_device random;
  path = std::filesystem::temp_directory_path() / ("velmora-e2e-" + std::to_string(random()) + std::to_string(::getpid()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

BackendProcess::BackendProcess(std::vector<std::string> args, std::string program) {
  if (program.empty()) program = VELMORA_BACKEND_PROGRAM;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the raw pipe ends out of the new program, while the dup2 copies on 0, 1
  // and 2 survive. If the child kept the writing end of its own input, closing stdin here would
  // never reach it as end of file.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The pointers refer into `program` and `args`, which stay alive until execv. If execv fails,
    // the child leaves with 127, which `wait_healthy` then sees as an early exit.
    std::vector<char*> argv;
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
  // Both reading ends become non-blocking so that `drain` can return while the backend still runs.
  // SIGPIPE is ignored for the whole test process, so writing to a backend that has ended returns
  // an error instead of killing the test.
  stderr_fd_ = err[0];
  ::fcntl(stdout_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
}

BackendProcess::~BackendProcess() {
  // A set `status_` means the child was already reaped; its pid may by then belong to another
  // process and must not be signalled.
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
    // A failed write ends quietly; the caller learns of a dead backend from `wait_healthy`.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void BackendProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // The -1 makes a second close and the destructor skip this descriptor.
  stdin_fd_ = -1;
}

void BackendProcess::close_stdout() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

void BackendProcess::send_signal(int signal) { ::kill(pid_, signal); }

int BackendProcess::wait_exit() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return *status_;
  if (auto ended = wait_exit_within(std::chrono::seconds(60))) return *ended;
  // A backend that does not stop: show where its threads wait, then end it.
  std::fprintf(stderr, "backend %d did not exit within 60 s; its threads:\n", static_cast<int>(pid_));
  // The stacks go to standard error, while gdb's own messages are dropped.
  const std::string where = "gdb -p " + std::to_string(pid_) +
                            " -batch -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
  if (std::system(where.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb did not run)\n");
  ::kill(pid_, SIGKILL);
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

std::optional<int> BackendProcess::wait_exit_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The child is checked before the deadline, so even a limit of zero notices a process that has
  // already ended.
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Exit code 0 gives 0; death by SIGTERM (15) gives 143.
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
    // Zero is end of stream; -1 is usually an empty non-blocking pipe. Either way the text so far
    // is kept, and a later call appends to it.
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
    // Queue sizes and timer values are pairs joined by a colon, so each pair is one field and the
    // inode is the tenth. State 0A is LISTEN.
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
    // A socket descriptor links to text such as "socket:[12345]". A descriptor closed in the
    // meantime yields an empty path, which matches nothing.
    if (std::filesystem::read_symlink(it->path(), ec).string() == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

bool BackendProcess::wait_healthy() {
  // 3000 attempts with 20 ms pauses give at least 60 s; running out of them also returns false.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    int raw = 0;
    if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (status_) return false;
    // Only this process's listener counts, never another backend's.
    try {
      // Ownership is checked before the request is sent. A refused or broken exchange throws and
      // counts as not ready yet.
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

// The newline ends the start-up line, so the backend can read it while its input stays open.
std::string bootstrap_line(const boost::json::object& payload) { return boost::json::serialize(payload) + "\n"; }

boost::json::object shop_init_body(const std::string& tax_id) {
  return {{"tax_id", tax_id},
          {"store_type", "laundry"},
          {"location_name", "Centro"},
          {"terminal_name", "Caja principal"},
          {"device_uuid", "host-device"},
          {"shop_name", "Lavandería Sol"},
          {"admin_account", "admin"},
          {"admin_password", "97531864"},
          {"admin_password_confirm", "97531864"},
          {"language", "es"},
          {"store_region", "ES"},
          {"invoice_issuer_name", "Sol SL"},
          {"invoice_issuer_address", "Calle Mayor 1"},
          {"invoice_issuer_postal_code", "28001"},
          {"invoice_issuer_city", "Madrid"}};
}

// A missing member or a value that is not text throws, so an unexpected reply stops the test here.
std::string data_text(const boost::json::value& reply, const char* key) {
  return std::string(reply.at("data").at(key).as_string());
}

std::optional<std::string> signed_in_till_headers(unsigned short port, const std::string& client_version) {
  // The shop has to exist first: its reply supplies the terminal id and API key that the login
  // sends.
  auto shop = boost::json::parse(
      http_request(port, http::verb::post, "/api/init", {}, boost::json::serialize(shop_init_body())).body());
  const Headers terminal{{"X-Velmora-Client-Version", client_version},
                         {"X-Terminal-ID", data_text(shop, "terminal_id")},
                         {"X-API-Key", data_text(shop, "api_key")}};
  std::string lines;
  for (const auto& [name, value] : terminal) lines += name + ": " + value + "\r\n";
  // Login is retried until it answers 200, up to 300 times with 20 ms between tries.
  for (int i = 0; i < 300; ++i) {
    auto login = http_request(port, http::verb::post, "/api/auth/login", terminal,
                              R"({"account":"admin","password":"97531864"})");
    if (login.result_int() == 200) {
      return lines + "X-Session-Token: " + data_text(boost::json::parse(login.body()), "session_token") + "\r\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Returns without a signal when the phase never comes; the caller's next login then shows it.
void wait_for_login_phase(unsigned short port) {
  for (int i = 0; i < 300; ++i) {
    auto state = boost::json::parse(http_request(port, http::verb::get, "/api/bootstrap/state").body());
    if (state.at("data").at("phase") == "login") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Members are built in the order lock, folder, process and destroyed in reverse, so the process is
// gone before its folder is removed and the ports are released last.
RunningBackend::RunningBackend(bool static_export, std::string program) : process({}, std::move(program)) {
  std::filesystem::create_directories(dir.path / "web");
  std::filesystem::create_directories(dir.path / "data");
  std::optional<std::filesystem::path> dist;
  if (static_export) dist = dir.path / "web";
  process.write_stdin(bootstrap_line(bootstrap_payload(dir.path / "data", dist)));
  // Throwing here skips `~RunningBackend`, but the finished members are still destroyed, and
  // `~BackendProcess` kills the child.
  if (!process.wait_healthy()) throw std::runtime_error("backend did not become healthy: " + process.read_stderr());
}

RunningBackend::~RunningBackend() {
  // Closing the input asks the backend to stop; the wait gives it time to finish before the
  // member's destructor would kill it.
  process.close_stdin();
  process.wait_exit();
}

}  // namespace velmora::testing
