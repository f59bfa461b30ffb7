// The request path end to end: starts the built backend (in its own network
// namespace when the system allows one, else holding the shared ports lock),
// signs in and drives /health, settings/store_read, terminals/list (10 and
// 10,000 rows), terminals/create and the start-up with 10,000 terminals.
// With --anchor it runs the bare server on copies of the same data beside it
// and prints ratios; with --orders it times one day of orders/list over a
// store of that many sales instead; with --sales the three sales writes beside
// the bare sales anchor; with --sales N --apart the three sales writes with
// head and body apart beside the same in one piece. See bench/README.md.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "backend_calls.hpp"
#include "bench_support.hpp"
#include "backend_process.hpp"
#include "base/desktop_signature.hpp"
#include "database/db_connection.hpp"
#include "database/sqlite.hpp"
#include "order_list_seed.hpp"
#include "orders/lists/order_lists.hpp"
#include "shop/shop_context.hpp"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using velmora::bench::cpu_seconds;
using velmora::testing::bootstrap_line;
using velmora::testing::bootstrap_payload;

// Drives a real backend process from outside and measures it by latency, rate and the CPU time the
// process used. main picks one scenario from the options; a scenario starts the program with
// start_backend, signs in over HTTP, sends its load and stops the process before the data folder
// is copied or written directly. drive() serves the read and create loads over Connection, while
// replay() hands the sales writes to a separate tool. Figures to be compared gather by side and
// call, and the closing tables are printed from them. The ports are fixed, so one program per port
// can run at a time.
constexpr unsigned short kBackendPort = 41888;
constexpr unsigned short kAnchorPort = 41990;

// ---- processes ---------------------------------------------------------------------------------

struct Child {
  // A pid of -1 means no process, which is what stop() checks and sets. stdin_fd is the parent's
  // write end of the child's input: it carries the backend's start-up line and, while open, keeps
  // that input from reaching its end.
  pid_t pid = -1;
  int stdin_fd = -1;
};

Child spawn(const std::vector<std::string>& args, const std::string& log_path) {
  int in[2];
  // O_CLOEXEC keeps children started later from inheriting the write end. If one did, closing it
  // here would not end this child's input, and a stop by stdin could wait without end. dup2 clears
  // the flag on descriptor 0, so the child itself keeps its input.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    // Appending lets several starts share one log, as when a scenario stops and restarts the
    // backend. If the log cannot be opened, the child goes on writing to the parent's output.
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // execv wants char pointers ending in a null one; the strings in args stay alive until the
    // program is replaced. It does not search PATH, so args[0] must be a path. A program that
    // cannot be started ends with 127, through _exit so that the parent's buffered output is not
    // written twice.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  return Child{pid, in[1]};
}

// Ends a child by closing its input (the backend) or by SIGTERM (the bare servers), then waits
// until it is gone. Callers depend on that wait where they copy or write the database folder right
// after. A second call does nothing, as the pid is then -1.
void stop(Child& child, bool by_stdin) {
  if (child.pid < 0) return;
  if (by_stdin) {
    ::close(child.stdin_fd);
  } else {
    ::kill(child.pid, SIGTERM);
    ::close(child.stdin_fd);
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  child.pid = -1;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value follows the six characters of VmRSS: and atol skips the blanks before it and stops
    // at the unit, so a line with 51200 kB gives 51200. A process without that line, or already
    // gone, gives -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The resident set by mapping group (program, each library, heap, other
// anonymous memory, stacks), from smaps: where the idle figure comes from.
void print_rss_split(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> groups;
  std::string line, group;
  while (std::getline(in, line)) {
    // smaps has a header line per mapping and attribute lines below it. A header starts with a hex
    // address range, so its dash comes within the first 17 characters and its first colon, in the
    // device number, after the first blank. The dash test turns away a line such as Anonymous:
    // whose first letter is a hex digit too.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
        line.find(':') > line.find(' ')) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode, path;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f >> std::ws, path);
      // A file mapping is named by its last path part. For a name without a slash, such as [heap],
      // rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
      group = path.empty() ? "[anon]" : path.substr(path.rfind('/') + 1);
    } else if (line.rfind("Size:", 0) == 0 && group == "[anon]") {
      // Thread stacks are 8 MiB mappings; malloc's thread arenas up to 64 MiB.
      const long size = std::atol(line.c_str() + 5);
      // Size comes before Rss in each mapping, so an unnamed mapping is sorted by its size before
      // its resident part is added: 8192 KiB goes to stacks, 65536 to arenas, 512 stays anon. The
      // new group name holds until the next header line.
      group = size == 8192 ? "[stacks]" : size >= 1024 ? "[arenas]" : "[anon]";
    } else if (line.rfind("Rss:", 0) == 0) {
      groups[group] += std::atol(line.c_str() + 4);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [name, kib] : groups) sorted.emplace_back(kib, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("  rss by mapping (KiB):");
  for (const auto& [kib, name] : sorted)
    if (kib >= 64) std::printf(" %s %ld;", name.c_str(), kib);
  std::printf("\n");
}

// ---- HTTP/1.1 over a plain socket ---------------------------------------------------------------

class Connection {
 public:
  // Nothing is opened here; the first exchange connects. In drive() that makes the connect part of
  // each client's first latency.
  explicit Connection(unsigned short port) : port_(port) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One exchange on the kept connection; the status (0 on a transport failure).
  // With `head` set, its first `head` bytes go first and the rest `pause` later.
  int exchange(const std::string& request, std::string* body = nullptr, std::size_t head = 0,
               std::chrono::microseconds pause = {}) {
    // A kept connection may have been closed by the server since the last reply, which shows as a
    // failed send or read. The second try opens a new one and sends the same bytes again,
    // including an X-Operation-ID in them. A failed connect or a second failure gives 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !connect()) return 0;
      // head counts bytes from the start of the request: with a 300-byte text and head 220, 220
      // bytes go, the pause passes, then the other 80. A head of 0 sends it in one piece.
      bool sent = head == 0 ? send_all(request) : send_all(request.substr(0, head));
      if (sent && head > 0) {
        std::this_thread::sleep_for(pause);
        sent = send_all(request.substr(head));
      }
      if (sent) {
        int status = read_response(body);
        if (status > 0) return status;
      }
      close();
    }
    return 0;
  }

  void close() {
    // The buffer goes with the socket. Bytes left from a broken reply would otherwise be read as
    // the start of the next connection's first reply.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return false;
    }
    // Without TCP_NODELAY the kernel may hold back the second small send until the first is
    // acknowledged, which would add a wait of its own to the pause between head and body.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  bool send_all(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // send may take fewer bytes than offered, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // end the bench.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int read_response(std::string* body) {
    std::size_t head_end;
    // A read can stop in the middle of the head, so it goes on until the blank line is in the
    // buffer. Part of the body may have come along and stays there.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    // The status starts after the nine characters of HTTP/1.1 and its blank, so HTTP/1.1 200 OK
    // gives 200.
    int status = std::atoi(buffer_.c_str() + 9);
    std::size_t length = 0;
    std::string head = buffer_.substr(0, head_end);
    // Header names may come in either case, so the copy of the head is lowered before the
    // searches. The body is cut from the untouched buffer.
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = head.find("content-length:");
    // The number follows the 15 characters of the name and colon. A reply without this header is
    // taken to have no body.
    if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    bool closing = head.find("connection: close") != std::string::npos;
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) return 0;
    }
    if (body) *body = buffer_.substr(head_end + 4, length);
    // Removes just this reply: the head, its 4-byte blank line and the body. With a head of 120
    // bytes and a length of 30 that is 154.
    buffer_.erase(0, head_end + 4 + length);
    // When the server says it will close, the socket is dropped now, so the next exchange connects
    // at once and does not spend its first try on a dead connection.
    if (closing) close();
    return status;
  }

  unsigned short port_;
  int fd_ = -1;
  std::string buffer_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string request_text(const std::string& method, const std::string& target, const Headers& headers,
                         const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // Content-Length is written for POST alone, yet the body is appended whatever the method, so a
  // GET must be given an empty one. Header values go in as they are.
  if (method == "POST") out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

json::value call(unsigned short port, const std::string& target, const json::object& body, const Headers& headers) {
  Connection conn(port);
  std::string reply;
  int status = conn.exchange(request_text("POST", target, headers, json::serialize(body)), &reply);
  if (status != 200) throw std::runtime_error(target + " answered " + std::to_string(status) + ": " + reply);
  return json::parse(reply).at("data");
}


std::string text_of(const json::value& data, const char* key) { return json::value_to<std::string>(data.at(key)); }

// ---- load --------------------------------------------------------------------------------------

struct Load {
  std::string name;
  std::string method = "POST";
  std::string target;
  Headers headers;
  std::string body = "{}";
  bool recorded_write = false;  // a new X-Operation-ID and terminal name per request
};

// The result of one drive() run. requests and the percentiles count failed exchanges as well, so
// figures are fit to compare when failures is 0. With no request at all the numbers stay 0.
struct Figures {
  double rps = 0;
  double p50_us = 0, p90_us = 0, p99_us = 0;
  double cpu_us_per_request = 0;
  long requests = 0;
  long failures = 0;
};

// Shared by the client threads and by main's setup creates, so no two requests of a run get the
// same operation id or terminal name.
std::atomic<unsigned long long> g_write_counter{0};

std::string next_write_body(std::string& operation_id) {
  unsigned long long n = ++g_write_counter;
  char id[33];
  // Four fixed characters and 28 hex digits make 32, and the buffer has one more for the end mark.
  // Request 26 gives be4c, 26 zeros and 1a, and the name Bench 26.
  std::snprintf(id, sizeof id, "be4c%028llx", n);
  operation_id = id;
  return R"({"terminal_name":"Bench )" + std::to_string(n) + R"(","location_name":"Centro"})";
}

Figures drive(unsigned short port, pid_t server, const Load& load, int connections, double seconds) {
  // A request that does not change is built once, so the clients spend their time sending.
  // Recorded writes are built anew per request, but before the clock starts, so the building is
  // not in the latency.
  std::string fixed = request_text(load.method, load.target, load.headers, load.body);
  // One list per client, filled by its own thread and merged after the joins, so no lock disturbs
  // the timing.
  std::vector<std::vector<float>> latencies(static_cast<std::size_t>(connections));
  std::atomic<long> failures{0};
  std::atomic<bool> go{false}, done{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection conn(port);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      while (!go) std::this_thread::yield();
      while (!done) {
        std::string text = fixed;
        if (load.recorded_write) {
          std::string id;
          std::string body = next_write_body(id);
          Headers headers = load.headers;
          headers.emplace_back("X-Operation-ID", id);
          text = request_text(load.method, load.target, headers, body);
        }
        auto start = Clock::now();
        int status = conn.exchange(text);
        auto took = std::chrono::duration<float, std::micro>(Clock::now() - start).count();
        if (status != 200) ++failures;
        mine.push_back(took);
      }
    });
  }
  // The clients wait for go, so creating their threads falls outside the CPU reading and the
  // clock. After done each client finishes the exchange it is in; elapsed is therefore taken after
  // the joins, and covers the same requests that are counted.
  double cpu_before = cpu_seconds(server);
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  done = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpu_seconds(server) - cpu_before;
  std::vector<float> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.requests = static_cast<long>(all.size());
  f.failures = failures;
  if (all.empty()) return f;
  auto at = [&](double q) { return static_cast<double>(all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]); };
  f.rps = static_cast<double>(all.size()) / elapsed;
  f.p50_us = at(0.5);
  f.p90_us = at(0.9);
  f.p99_us = at(0.99);
  // Server CPU seconds spread over the requests: 2 s for 10,000 requests is 200 us each.
  f.cpu_us_per_request = cpu * 1e6 / static_cast<double>(all.size());
  return f;
}

void print_row(const std::string& label, const Figures& f) {
  std::printf("%-44s %9.0f req/s  p50 %8.0f us  p99 %8.0f us  cpu/req %8.0f us  (%ld req, %ld failed)\n",
              label.c_str(), f.rps, f.p50_us, f.p99_us, f.cpu_us_per_request, f.requests, f.failures);
}

// ---- the backend and the data --------------------------------------------------------------------

struct Options {
  std::string backend = VELMORA_BACKEND_PROGRAM;
  std::string anchor;
  double seconds = 5;
  int connections = 64;
  int terminals = 10000;
  int anchor_threads = static_cast<int>(std::thread::hardware_concurrency());
  int anchor_pool = 4;
  std::string only;  // a workload name to run alone
  std::int64_t orders = 0;   // the orders list scenario with this many sales
  std::string orders_folder;  // where its seeded shop is kept and found again
  int runs = 20;
  std::int64_t sales = 0;      // the sales writes scenario over a shop of this many sales
  std::string capture;         // statement log of one captured call of each kind
  std::string program;         // the anchor's statement program of the backend's calls
  std::string today_program;   // and the lists of an earlier backend, beside them
  std::string sales_tools;     // bare_sales_server and replay_load
  std::string sales_scripts = "../shared/perf-anchor/sales";  // capture_statements.py
  int sales_requests = 300;    // per call, side, client count and round
  int rounds = 3;
  bool rounds_given = false;   // with --anchor: the reads in rounds beside it (run_read_rounds)
  std::string fiscal;          // "verifactu" or "ticketbai-araba": a side with that method on
  int queue_waiting = 200;     // records waiting for the agency's wait in the queue rounds
  bool fiscal_queue = false;   // the settle beside a growing Verifactu queue, alone
  bool apart = false;          // the sales writes with head and body apart beside one piece
  int pause_us = 300;          // between head and body there
  std::string vs;              // another backend run beside it, round by round
};

// The fiscal certificate's password the start-up line gives ("" without a method on).
std::string g_certificate_password;

// root holds the data and web folders given to the program in its start-up line. The same Backend
// can be started again after a stop: start_backend puts a new Child in it, and the log grows.
struct Backend {
  Child child;
  std::filesystem::path root;
  std::string log;
};

std::string get_phase(unsigned short port) {
  Connection conn(port);
  std::string body;
  // No answer yet, another status or a reply without the phase gives an empty string, which the
  // callers read as not ready and ask again.
  if (conn.exchange(request_text("GET", "/api/bootstrap/state", {}, ""), &body) != 200) return "";
  try {
    return text_of(json::parse(body).at("data"), "phase");
  } catch (...) {
    return "";
  }
}

// /api/init of a new shop of that tax id, waited until the backend signs in.
json::value init_shop(const std::string& tax_id) {
  auto host = call(kBackendPort, "/api/init",
                   {{"tax_id", tax_id}, {"store_type", "laundry"}, {"location_name", "Centro"},
                    {"terminal_name", "Caja 1"}, {"device_uuid", "bench"}, {"shop_name", "Bench"},
                    {"admin_account", "admin"}, {"admin_password", "2580"}, {"admin_password_confirm", "2580"},
                    {"language", "es"}, {"store_region", "ES"}, {"invoice_issuer_name", "Bench SL"},
                    {"invoice_issuer_address", "Calle 1"}, {"invoice_issuer_postal_code", "28001"},
                    {"invoice_issuer_city", "Madrid"}},
                   {});
  while (get_phase(kBackendPort) != "login") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return host;
}

// Starts the backend on the folder and waits for one of the phases; the time it took.
double start_backend(const Options& o, Backend& b, std::initializer_list<const char*> phases) {
  // The clock starts before the spawn, so the result covers the process start, the start-up line
  // and the work up to the wanted phase. Phases are polled with a 1 ms sleep between, which bounds
  // how fine the figure is.
  auto started = Clock::now();
  b.child = spawn({o.backend}, b.log);
  auto payload = bootstrap_payload(b.root / "data", b.root / "web");
  payload["fiscal_certificate_password"] = g_certificate_password;
  std::string line = bootstrap_line(payload);
  if (::write(b.child.stdin_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write the start-up line");
  bool asked = false;
  for (;;) {
    std::string phase = get_phase(kBackendPort);
    // The first readable phase shows that the server listens; then the start request goes out,
    // once. The continue reads the phase again, because the one in hand is from before the
    // request.
    if (!phase.empty() && !asked) {
      Connection conn(kBackendPort);
      conn.exchange(request_text("POST", "/api/bootstrap/start", {}, "{}"));
      asked = true;
      continue;
    }
    for (const char* want : phases) {
      if (phase == want) return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    int status = 0;
    // With WNOHANG waitpid returns the pid when the child has ended and 0 while it runs. A backend
    // that failed at start is thus reported with its log, where polling alone would go on without
    // end.
    if (::waitpid(b.child.pid, &status, WNOHANG) == b.child.pid) throw std::runtime_error("backend ended; see " + b.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Adds terminals (with the host terminal's settings) straight into pos.db, the backend stopped;
// each terminal's rows together, as creating a terminal writes them.
void add_terminals(const std::filesystem::path& data, int total) {
  auto db = velmora::db::open_writer_connection(data);
  if (!db) throw std::runtime_error(db.error());
  auto& conn = db->connection;
  auto have = velmora::db::query_int(conn, "SELECT count(*) FROM terminals");
  if (!have) throw std::runtime_error(have.error());
  // Tops the table up to total. The return is needed as well: the recursion below gives its first
  // row whatever the limit is, so with 10,000 present and 10,000 wanted it would still add number
  // 10,001.
  if (*have >= total) return;
  const std::string run = "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) ";
  // With 10 terminals and 10,000 wanted, n runs from 11 to 10,000 and gives 9,990 rows. Both
  // inserts use the same range, so the settings meet the ids made before them.
  std::vector<velmora::db::SqlValue> range{std::int64_t{*have + 1}, std::int64_t{total}};
  auto check = [](auto r) {
    if (!r) throw std::runtime_error(r.error());
  };
  // BEGIN IMMEDIATE takes the write lock at the start, and the terminals and their settings are
  // stored together at COMMIT. An error in between throws and leaves neither.
  check(conn.exec("BEGIN IMMEDIATE"));
  check(velmora::db::execute(
      conn,
      run + "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, "
            "device_uuid, last_online_at, is_host, is_active, created_at, updated_at) "
            "SELECT t.tax_id, t.store_type, t.location_name, printf('bench-%06d', n.i), printf('Bench %06d', n.i), "
            "printf('BENCHKEY%06d', n.i), NULL, NULL, 0, 1, t.created_at, t.updated_at "
            "FROM n JOIN terminals AS t ON t.is_host = 1",
      range));
  // The new terminals have is_host 0, so the join still finds the host's settings alone and copies
  // them once per n.
  check(velmora::db::execute(
      conn,
      run + "INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value, "
            "created_at, updated_at) "
            "SELECT s.tax_id, s.store_type, s.location_name, printf('bench-%06d', n.i), s.key, s.value, "
            "s.created_at, s.updated_at FROM n JOIN terminals AS t ON t.is_host = 1 "
            "JOIN terminal_settings AS s ON s.tax_id = t.tax_id AND s.store_type = t.store_type "
            "AND s.location_name = t.location_name AND s.terminal_id = t.terminal_id "
            "ORDER BY n.i, s.rowid",
      range));
  check(conn.exec("COMMIT"));
}

void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Clearing the target first matters for a database folder: a journal left from an earlier round
  // would not belong to the copied file. The source must be at rest, which is why callers stop its
  // backend before.
  std::filesystem::remove_all(to);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// Both maps use the same labels, such as store_read -c64, so main can set each anchor figure
// beside the backend's.
std::map<std::string, Figures> g_backend, g_anchor;

bool wanted(const Options& o, const std::string& name) { return o.only.empty() || o.only == name; }

void run_reads(const Options& o, unsigned short port, pid_t server, const Headers& session, bool list_only,
               const std::string& list_label, std::map<std::string, Figures>& into, const char* who) {
  std::vector<std::pair<Load, int>> runs;
  Load health{"health", "GET", "/health", {}, ""};
  Load store{"store_read", "POST", "/api/settings/store_read", session};
  Load list{list_label, "POST", "/api/terminals/list", session};
  // The big-list pass repeats just the list, as the size of the table is what changed between
  // passes. One client shows the latency without other requests in the way, many show the rate
  // under load.
  if (!list_only) {
    runs.push_back({health, o.connections});
    runs.push_back({store, o.connections});
    runs.push_back({store, 1});
  }
  runs.push_back({list, o.connections});
  runs.push_back({list, 1});
  for (auto& [load, connections] : runs) {
    if (!wanted(o, load.name)) continue;
    drive(port, server, load, std::min(connections, 4), 0.5);  // warm-up
    std::string label = load.name + " -c" + std::to_string(connections);
    Figures f = drive(port, server, load, connections, o.seconds);
    print_row(std::string(who) + " " + label, f);
    into[label] = f;
  }
}

Child start_anchor(const Options& o, const std::filesystem::path& copy, const std::string& log, std::int64_t worker) {
  Child c = spawn({o.anchor, std::to_string(kAnchorPort), copy.string(), std::to_string(o.anchor_threads),
                   std::to_string(o.anchor_pool), std::to_string(worker)},
                  log);
  // Opening the pool's connections (a key derivation each) takes a while on a loaded machine.
  for (int i = 0; i < 15000; ++i) {
    // Up to 15,000 tries with 2 ms between, so at least 30 s before giving up. A child that has
    // already ended leaves the loop at once, and both cases throw with the log's path.
    Connection conn(kAnchorPort);
    if (conn.exchange(request_text("GET", "/health", {}, "")) == 200) return c;
    int status = 0;
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error("anchor did not answer; see " + log);
}

// ---- the orders list over a store of many sales ----------------------------------------------

// Sales written straight into pos.db (the backend stopped), in one transaction
// with the derived lists rebuilt, then planner statistics.
void add_sales(const std::filesystem::path& data, const velmora::bench::OrderListSeed& seed) {
  auto db = velmora::db::open_writer_connection(data);
  if (!db) throw std::runtime_error(db.error());
  auto& conn = db->connection;
  auto check = [](auto r) {
    if (!r) throw std::runtime_error(r.error());
  };
  // The sales, the recorded operations and the rebuilt groups are stored in one commit, so a
  // failure on the way leaves the shop as it was. The second insert makes two operations per sale:
  // for 1,000 sales i runs to 2,000, odd numbers a create and even ones a settle, four to a
  // minute.
  check(conn.exec("BEGIN IMMEDIATE"));
  velmora::bench::seed_order_list_sales(conn, seed);
  // The writes that made those sales were recorded too (a create and a
  // settle each), their answers pruned long since: without them the start-up's
  // analysis sees that table with one row and the planner scans it for the
  // rounds' every operation-id look-up, on both sides.
  check(velmora::db::execute(
      conn,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * ?4) "
      "INSERT INTO recorded_operations (tax_id, store_type, location_name, operation_id, operation_name, response, "
      "app_version, recorded_at) SELECT ?1, ?2, ?3, printf('5eed0000-0000-4000-8000-%012x', i), "
      "CASE i % 2 WHEN 1 THEN 'open_orders/create' ELSE 'open_orders/settle' END, NULL, '0.1.0', "
      "datetime('2026-01-01', printf('+%d minutes', i / 4)) FROM n",
      {seed.tax_id, seed.store_type, seed.location_name, seed.orders}));
  // The groups are worked out from the rows just written, so this comes after the inserts and
  // before the commit. It runs under the seed's own tenant and terminal.
  velmora::TerminalContext tenant{seed.tax_id, seed.store_type, seed.location_name, seed.terminal_id};
  auto rebuilt = velmora::run_in_shop_context(conn, tenant, [&](velmora::crud::CrudContext& ctx) {
    return velmora::orders::rebuild_store_order_groups(ctx, seed.location_name);
  });
  if (!rebuilt) throw std::runtime_error(velmora::app_error_display(rebuilt.error()));
  check(conn.exec("COMMIT"));
  check(conn.exec("ANALYZE"));
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The kept orders folder, or a temporary one that lives as long as `temporary`.
std::filesystem::path orders_root(const Options& o, std::optional<velmora::testing::TempDir>& temporary) {
  if (!o.orders_folder.empty()) return o.orders_folder;
  temporary.emplace();
  return temporary->path;
}

// A new shop with `orders` sales in a kept folder (made once), then one
// day's page of orders/list in both views: latency, status and the reply's
// bytes (length and hash, to compare builds).
int run_orders_list(const Options& o) {
  std::optional<velmora::testing::TempDir> temporary;
  const std::filesystem::path root = orders_root(o, temporary);
  Backend b{{}, root, (root / "backend.log").string()};
  std::filesystem::create_directories(root / "web");
  std::filesystem::create_directories(root / "data");
  const auto credentials_file = root / "bench-terminal.txt";
  std::string terminal_id, api_key;
  // A credentials file with both words marks a finished shop. It is written last, so an
  // interrupted seeding is not taken for a kept one. A kept shop has the size it was made with;
  // --orders is then just the number printed.
  if (std::ifstream saved(credentials_file); saved >> terminal_id >> api_key) {
    std::printf("kept shop in %s\n", root.c_str());
  } else {
    start_backend(o, b, {"needs_init"});
    auto host = init_shop("B12345678");
    terminal_id = text_of(host, "terminal_id");
    api_key = text_of(host, "api_key");
    // The backend must be gone before add_sales opens the same database for writing; stop returns
    // after the process has ended.
    stop(b.child, true);
    velmora::bench::OrderListSeed seed;
    seed.tax_id = "B12345678";
    seed.terminal_id = terminal_id;
    seed.orders = o.orders;
    auto started = Clock::now();
    add_sales(root / "data", seed);
    std::printf("seeded %lld sales in %.1f s\n", static_cast<long long>(o.orders),
                std::chrono::duration<double>(Clock::now() - started).count());
    std::ofstream(credentials_file) << terminal_id << ' ' << api_key << '\n';
  }
  start_backend(o, b, {"login"});
  Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
  auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
  session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
  for (const char* view : {"documents", "orders"}) {
    const std::string body = std::string(R"({"view":")") + view +
                             R"(","location_scope":"current","start_date":"2023-06-01T00:00:00Z",)"
                             R"("end_date":"2023-06-01T23:59:59Z"})";
    const std::string request = request_text("POST", "/api/orders/list", session, body);
    Connection conn(kBackendPort);
    std::string reply;
    int status = conn.exchange(request, &reply);  // warm-up; its reply is the one compared
    std::vector<double> took;
    // A failed warm-up counts as a failure although it is not among the timed runs, so the printed
    // count can be one more than the runs show.
    long failures = status == 200 ? 0 : 1;
    auto started = Clock::now();
    // Stops at --runs, or after --seconds once there are three timings. With the defaults of 20
    // and 5 s, replies of 2 s end after three runs at about 6 s, while replies of 100 ms give all
    // 20.
    while (static_cast<int>(took.size()) < o.runs &&
           (took.size() < 3 || Clock::now() - started < std::chrono::duration<double>(o.seconds))) {
      auto at = Clock::now();
      if (conn.exchange(request) != 200) ++failures;
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
    }
    if (status != 200) std::printf("orders/list answered %d: %s\n", status, reply.c_str());
    std::sort(took.begin(), took.end());
    // With 20 runs the p99 index is 0.99 * 20 = 19.8, cut to 19, so it is the slowest run.
    auto q = [&](double p) { return took[std::min(took.size() - 1, static_cast<std::size_t>(p * took.size()))]; };
    std::printf("orders/list day %-9s %lld sales: p50 %9.1f ms  p99 %9.1f ms  (%zu runs, %ld failed; status %d, "
                "%zu bytes, hash %016llx)\n",
                view, static_cast<long long>(o.orders), q(0.5), q(0.99), took.size(), failures, status, reply.size(),
                static_cast<unsigned long long>(fnv1a(reply)));
  }
  stop(b.child, true);
  return 0;
}

// ---- the sales writes over HTTP beside the bare sales anchor ----------------------------------

// The shop the anchor's statement lists were captured on.
constexpr const char* kSalesTaxId = "B12345674";
constexpr int kSalesTickets = 2000;
constexpr unsigned short kSalesAnchorPort = 41991;

void check_sql(velmora::TextResult<void> r) {
  if (!r) throw std::runtime_error(r.error());
}

// Tickets in the store beside the seeded sales, and the sequences past both,
// far enough that no new order or ticket number equals a new line's id (the
// statement program tells the call's values apart by value).
void add_tickets(const std::filesystem::path& data) {
  // Runs after add_sales, since the new sequence is based on the highest order_id in orders.
  auto db = velmora::db::open_writer_connection(data);
  if (!db) throw std::runtime_error(db.error());
  auto& conn = db->connection;
  const std::vector<velmora::db::SqlValue> scope{std::string(kSalesTaxId), std::int64_t{kSalesTickets}};
  check_sql(conn.exec("BEGIN IMMEDIATE"));
  // The creation time is the ticket's number in seconds after midnight: ticket 2000 gets 00:33:20.
  // The ids seed-000001 on cannot meet the UUIDs that next_uuid gives new tickets.
  check_sql(velmora::db::execute(
      conn,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
      "INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, created_at) "
      "SELECT printf('seed-%06d', i), ?1, 'laundry', 'Centro', i, "
      "printf('2026-01-01 %02d:%02d:%02d', i / 3600, (i / 60) % 60, i % 60) FROM n",
      scope));
  check_sql(velmora::db::execute(
      conn,
      "INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, "
      "tax_rate, position, first_label_number, last_label_number) SELECT tax_id, store_type, location_name, "
      "open_order_id, 'Camisa', 300, '3.00', '21.00', 1, 1, 3 FROM open_orders WHERE tax_id = ?1",
      {std::string(kSalesTaxId)}));
  // The sequence row may exist already, so a conflict overwrites it. With 2,000 tickets the
  // current ticket number becomes 5,000 and the current order id the highest one plus 500,000.
  check_sql(velmora::db::execute(
      conn,
      "INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id, current_ticket_number) "
      "VALUES (?1, 'laundry', 'Centro', (SELECT max(order_id) FROM orders) + 500000, ?2 + 3000) ON CONFLICT DO UPDATE SET "
      "current_order_id = excluded.current_order_id, current_ticket_number = excluded.current_ticket_number",
      scope));
  check_sql(conn.exec("COMMIT"));
  check_sql(conn.exec("ANALYZE"));
}

// data is the folder this side works on and base the one it is copied from before each round, so
// no round sees another's sales.
struct SalesSide {
  std::string name;
  std::filesystem::path data;
  std::filesystem::path base;  // the seeded shop each round copies
  Child child;
  pid_t pid = -1;
  unsigned short port = kBackendPort;
};

json::value data_of(const std::string& body) { return json::parse(body).at("data"); }

std::string line_of(const std::string& target, const std::string& operation, const json::object& body) {
  // The serializer escapes tabs and line breaks inside strings, so the body cannot break the
  // tab-separated, one-request-per-line form that replay_load is given.
  return target + "\t" + operation + "\t" + json::serialize(body) + "\n";
}

struct Replay {
  json::object figures;
  std::vector<std::string> answers;  // in request order ("" when not answered 200)
};

// replay_load over the request lines; its figures and the answers' bodies.
Replay replay(const std::string& tools, unsigned short port, pid_t server, const std::string& lines, int clients,
              const std::filesystem::path& work, const std::filesystem::path& headers) {
  const auto requests = work / "requests.txt", answers = work / "answers.txt";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool starts. Both files are reused by the next call, after the answers were read
  // into memory.
  std::ofstream(requests) << lines;
  std::string command = tools + "/replay_load " + std::to_string(port) + " " + requests.string() + " " +
                        std::to_string(clients) + " 600 " + std::to_string(server) + " " + answers.string() + " " +
                        headers.string();
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("cannot run " + command);
  Replay r;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string text(buffer);
    // Of the tool's output one line is kept: the JSON after REPLAYJSON and its blank, 11
    // characters in.
    if (text.rfind("REPLAYJSON ", 0) == 0) r.figures = json::parse(text.substr(11)).as_object();
  }
  ::pclose(out);
  if (r.figures.empty()) throw std::runtime_error("replay_load printed no figures: " + command);
  std::ifstream in(answers);
  std::string row;
  while (std::getline(in, row)) {
    // A row is index, status and body, split at the first two tabs. The index puts the answer in
    // its request's place whatever the order of the rows: 3, 200 and a body fill answers[3], and
    // the places skipped stay empty.
    auto t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    std::size_t index = std::stoul(row.substr(0, t1));
    if (r.answers.size() <= index) r.answers.resize(index + 1);
    if (row.substr(t1 + 1, t2 - t1 - 1) == "200") r.answers[index] = row.substr(t2 + 1);
  }
  return r;
}

// Ticket ids and operation ids draw from this one counter, so a number is used once in a run. A
// new process starts from 1 again and repeats them.
std::atomic<unsigned long long> g_sales_counter{0};

std::string next_uuid() {
  char id[40];
  // The counter fills the last group of 12 hex digits; the 4 and the 8 at the head of the third
  // and fourth groups mark a version 4 UUID of the usual variant.
  std::snprintf(id, sizeof id, "5a1e0000-0000-4000-8000-%012llx", ++g_sales_counter);
  return id;
}
std::string next_operation() {
  char id[33];
  std::snprintf(id, sizeof id, "5a1e%028llx", ++g_sales_counter);
  return id;
}

// The two lines come to 30.60: 3 Camisa at 3.00 are 9.00, and 2 Traje at 12.00 less 10 % are
// 21.60. settle_body pays that sum as a fixed amount, so a change to a price, quantity or discount
// here needs the same change there.
json::object create_body() {
  return {{"open_order_id", next_uuid()},
          {"items", json::array{json::object{{"name", "Camisa"}, {"price", "3.00"}, {"quantity", "3.00"}},
                                json::object{{"name", "Traje"},
                                             {"price", "12.00"},
                                             {"quantity", "2.00"},
                                             {"line_discount_percentage", "10.00"}}}}};
}

// The whole ticket a create answered, paid in cash.
json::object settle_body(const json::value& created) {
  // The item ids, the revision and the quantities in store come from the create's answer, so the
  // settle takes the ticket as it stands. created must be the reply's data, with the ticket under
  // it.
  const auto& ticket = created.at("ticket");
  json::array items;
  for (const auto& l : ticket.at("items").as_array())
    items.push_back(json::object{{"open_order_item_id", l.at("open_order_item_id")},
                                 {"quantity", l.at("in_store").at("quantity")}});
  return {{"tickets", json::array{json::object{{"open_order_id", ticket.at("open_order_id")},
                                               {"revision", ticket.at("revision")},
                                               {"items", std::move(items)}}}},
          {"items", json::array{}},
          {"client_id", nullptr},
          {"discount_percentage", nullptr},
          {"payments", json::array{json::object{{"payment_method", "cash"}, {"amount", "30.60"}, {"transaction", nullptr}}}},
          {"invoice_type", "simplified"},
          {"notes", nullptr},
          {"confirmed_remainder_gift_card_amount", nullptr}};
}

// Gives back 1 of the 3 Camisa of a sale at 3.00, in cash. The group revision is a fixed 2, so the
// body is meant for a sale just settled by settle_body, once per sale.
json::object refund_body(std::int64_t order_id, std::int64_t item_id) {
  return {{"order_id", order_id},
          {"group_revision", 2},
          {"items", json::array{json::object{{"source_order_item_id", item_id}, {"quantity", "1.00"}}}},
          {"refund_cash_amount", "3.00"},
          {"refund_card_amount", "0.00"}};
}

// The Camisa line of each sale, read from the side's own database.
std::map<std::int64_t, std::int64_t> camisa_lines(const std::filesystem::path& data, const std::vector<std::int64_t>& orders) {
  auto db = velmora::db::open_writer_connection(data);
  if (!db) throw std::runtime_error(db.error());
  std::map<std::int64_t, std::int64_t> out;
  for (std::int64_t id : orders) {
    // The line is looked up by name because refund_body gives back a Camisa at its price of 3.00;
    // the lowest id is taken if there is more than one. In the rounds this look-up falls between
    // the timed calls.
    auto line = velmora::db::query_int(db->connection,
                                       "SELECT order_item_id FROM order_items WHERE order_id = " + std::to_string(id) +
                                           " AND name = 'Camisa' ORDER BY order_item_id LIMIT 1");
    if (!line) throw std::runtime_error(line.error());
    out[id] = *line;
  }
  return out;
}

struct CallFigures {
  std::vector<double> cpu_us, p50_us, p99_us;
};
// side -> "call -cN" -> figures over the rounds
std::map<std::string, std::map<std::string, CallFigures>> g_sales;
std::vector<double> g_unsent;  // the fiscal side's records pending at each round's end
std::vector<double> g_send_cpu;  // the backend's CPU per record it sent after a round's end, µs

void note(const std::string& side, const std::string& label, const json::object& f) {
  // The label names call and client count and repeats in each round, so the lists grow by one per
  // round and median() later picks from them. Failed requests do not stop the bench; they mark the
  // printed row.
  auto& c = g_sales[side][label];
  c.cpu_us.push_back(json::value_to<double>(f.at("cpu_us_per_req")));
  c.p50_us.push_back(json::value_to<double>(f.at("p50_us")));
  c.p99_us.push_back(json::value_to<double>(f.at("p99_us")));
  const auto failed = json::value_to<std::int64_t>(f.at("non200")) + json::value_to<std::int64_t>(f.at("transport_failures"));
  std::printf("%-14s %-22s cpu/op %7.0f us  p50 %7.0f us  p99 %7.0f us  %5.0f req/s%s\n", side.c_str(),
              label.c_str(), c.cpu_us.back(), c.p50_us.back(), c.p99_us.back(),
              json::value_to<double>(f.at("rps")), failed ? "  FAILURES" : "");
}

// One round of a side: `count` creates, their settlements, one refund each.
void sales_round(const Options& o, SalesSide& side, int clients, const std::filesystem::path& work,
                 const std::filesystem::path& headers) {
  // The three calls run one after another because each is built from the answers before it: a
  // settle needs the ticket, a refund the order id. Requests are written out before a replay
  // starts. A create that was not answered 200 has an empty answer and gets no settle, and an
  // unanswered settle gets no refund, so later calls may count fewer.
  std::string lines;
  for (int i = 0; i < o.sales_requests; ++i) lines += line_of("/api/open_orders/create", next_operation(), create_body());
  auto created = replay(o.sales_tools, side.port, side.pid, lines, clients, work, headers);
  note(side.name, "create -c" + std::to_string(clients), created.figures);
  lines.clear();
  for (const auto& a : created.answers) {
    if (!a.empty()) lines += line_of("/api/open_orders/settle", next_operation(), settle_body(data_of(a)));
  }
  auto settled = replay(o.sales_tools, side.port, side.pid, lines, clients, work, headers);
  note(side.name, "settle -c" + std::to_string(clients), settled.figures);
  std::vector<std::int64_t> orders;
  for (const auto& a : settled.answers) {
    if (!a.empty()) orders.push_back(json::value_to<std::int64_t>(data_of(a).at("order").at("order_id")));
  }
  auto items = camisa_lines(side.data, orders);
  lines.clear();
  for (std::int64_t id : orders) lines += line_of("/api/orders/refund", next_operation(), refund_body(id, items[id]));
  auto refunded = replay(o.sales_tools, side.port, side.pid, lines, clients, work, headers);
  note(side.name, "refund -c" + std::to_string(clients), refunded.figures);
}

// The fiscal side's records still pending when its round's last answer came,
// how long the sender took to send the rest (polled every 50 ms, 60 s at most)
// and the backend's CPU meanwhile per record sent: the sender's own cost.
void report_unsent_records(const std::filesystem::path& data, pid_t backend) {
  auto db = velmora::db::open_reader_connection(data);
  if (!db) throw std::runtime_error(db.error());
  auto count = [&](const char* where) {
    auto n = velmora::db::query_int(db->connection, std::string("SELECT count(*) FROM fiscal_records WHERE ") + where);
    if (!n) throw std::runtime_error(n.error());
    return static_cast<long long>(*n);
  };
  const auto end = Clock::now();
  const double cpu_start = cpu_seconds(backend);
  const long long all = count("1"), pending = count("status = 'pending'");
  long long left = pending;
  while (left > 0 && Clock::now() - end < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = count("status = 'pending'");
  }
  const double cpu = cpu_seconds(backend) - cpu_start;
  // A record that has left the pending state counts as sent. With 300 pending, none left and 0.15
  // s of CPU, the cost is 500 us per record. If nothing was sent, no figure is kept and no
  // division takes place.
  const long long sent = pending - left;
  std::printf("fiscal records at the round's end: %lld of %lld pending; %s after %.2f s", pending, all,
              left == 0 ? "all sent" : "still pending", std::chrono::duration<double>(Clock::now() - end).count());
  if (sent > 0) {
    g_send_cpu.push_back(cpu * 1e6 / static_cast<double>(sent));
    std::printf(", backend CPU %.0f us per record sent meanwhile", g_send_cpu.back());
  }
  std::printf("\n");
  g_unsent.push_back(static_cast<double>(pending));
}

double median(std::vector<double> v) {
  // An empty list gives 0, so a side that did not run prints as 0. For an even count this is the
  // upper of the two middle values: 1, 2, 3, 4 gives 3. The list comes by value, which leaves the
  // caller's in round order.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t program_statements(const std::string& path, const char* call) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str()).at(call).at("steps").as_array().size();
}

// ---- a fiscal method on, beside the agency's loopback stand-in -------------------------------

constexpr const char* kCertificatePassword = "secreto";

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The test certificates, made once: the agency's CA and server, and the
// shop's PKCS#12 of its tax id.
void make_fiscal_certificates(const std::filesystem::path& certs) {
  // client.p12 is the last file made, so finding it means the set is whole. The certificates are
  // valid for 30 days; in a folder kept longer, removing that file has them made again.
  if (std::filesystem::exists(certs / "client.p12")) return;
  std::filesystem::create_directories(certs);
  const std::string in = "cd '" + certs.string() + "' && ";
  const std::string quiet = " >/dev/null 2>&1";
  run_shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
                 "-subj '/CN=Agency Test CA'" + quiet);
  run_shell(in + "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" +
            quiet + " && printf 'subjectAltName=IP:127.0.0.1' > san.ext && openssl x509 -req -in server.csr "
            "-CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 -extfile san.ext" + quiet);
  // The shop's certificate is signed by itself and carries its tax id in the serial number field.
  // The PKCS#12 file's password is the one the start-up line later gives.
  run_shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout client.key -out client.pem -days 30 "
                 "-subj '/CN=Bench SL/serialNumber=IDCES-" + std::string(kSalesTaxId) + "'" + quiet +
            " && openssl pkcs12 -export -in client.pem -inkey client.key -out client.p12 -passout pass:" +
            kCertificatePassword);
}

// The tests' stand-in of the tax offices (tests/fakes/verifactu_stand_in.py)
// answering the first Verifactu submission "correcto" with `first_wait`
// seconds to the next, every later one `later_kind` (by default "correcto"
// with `wait` seconds), every TicketBAI file "00"; the peers
// file that points the backend at it, set in the environment its children get.
struct Agency {
  pid_t pid = -1;
  std::filesystem::path peers;
};

// Verifactu submissions answered by the script (the first with its own
// wait); TicketBAI files are answered Estado 00, the stand-in's default for
// their paths, as a Verifactu answer to one is a transport failure.
Agency start_agency(const std::filesystem::path& certs, const std::filesystem::path& folder, int first_wait, int wait,
                    const char* later_kind = "correcto", bool ticketbai = false) {
  // The old folder has to go: start-up is recognised by the port file, and one left from an
  // earlier run would end the wait at once with a port that no longer answers.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  json::array script;
  if (!ticketbai) {
    script.push_back(json::object{{"kind", "correcto"}, {"wait", first_wait}});
    for (int i = 0; i < 20000; ++i) script.push_back(json::object{{"kind", later_kind}, {"wait", wait}});
  }
  std::ofstream(folder / "script.json") << json::serialize(script);
  const auto port_file = folder / "port";
  Agency a;
  a.pid = ::fork();
  if (a.pid == 0) {
    const std::string program = std::string(VELMORA_SOURCE_DIR) + "/tests/fakes/verifactu_stand_in.py";
    const std::vector<std::string> args = {"python3", program, port_file.string(), (folder / "script.json").string(),
                                           folder.string(), (certs / "server.pem").string(),
                                           (certs / "server.key").string(), (certs / "client.pem").string()};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp("python3", argv.data());
    ::_exit(127);
  }
  // Waits up to 400 times 25 ms, 10 s in all. A missing or empty port file then throws.
  for (int i = 0; i < 400 && !std::filesystem::exists(port_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string port;
  if (!(std::ifstream(port_file) >> port)) throw std::runtime_error("the agency's stand-in did not start");
  a.peers = folder / "peers.json";
  const std::string at = "https://127.0.0.1:" + port;
  std::ofstream(a.peers) << json::serialize(json::object{{"verifactu_test", at},
                                                          {"ticketbai_araba_test", at},
                                                          {"ticketbai_gipuzkoa_test", at},
                                                          {"ticketbai_bizkaia_test", at},
                                                          {"trust_anchor_pem", (certs / "ca.pem").string()}});
  return a;
}

// Acts on processes started afterwards: a child copies the environment when it is made, so a
// backend already running keeps the agency it had.
void use_agency(const Agency& a) { ::setenv("VELMORA_FISCAL_PEERS", a.peers.c_str(), 1); }

void stop_agency(Agency& a) {
  // Does nothing without an agency, so run_sales can call it whether or not a fiscal method was
  // chosen.
  if (a.pid < 0) return;
  ::kill(a.pid, SIGTERM);
  int status = 0;
  ::waitpid(a.pid, &status, 0);
  a.pid = -1;
}

std::string fiscal_provider(const std::string& option) {
  if (option == "verifactu") return "verifactu";
  if (option == "ticketbai-araba") return "ticketbai_araba";
  throw std::runtime_error("--fiscal is verifactu or ticketbai-araba");
}

// The seeded shop with the method on, made once from `base`: the desktop
// shell's certificate import, then settings/global_update.
std::filesystem::path fiscal_shop(const Options& o, const std::filesystem::path& root, const std::filesystem::path& base,
                                  const std::filesystem::path& certs, const std::string& terminal_id,
                                  const std::string& api_key) {
  const auto folder = root / ("fiscal-" + o.fiscal);
  const auto ready = folder / "ready";
  // ready is written at the very end. Without it the folder's data is copied from base again,
  // replacing what was there, so a half-made shop is not used.
  if (std::filesystem::exists(ready)) return folder / "data";
  copy_folder(base, folder / "data");
  std::filesystem::create_directories(folder / "web");
  Backend b{{}, folder, (folder / "backend.log").string()};
  start_backend(o, b, {"login"});
  Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
  auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
  session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
  const std::string import_path = "/api/desktop/fiscal/certificate/import";
  const json::object import{{"source_path", (certs / "client.p12").string()}, {"password", kCertificatePassword}};
  // The signature covers the path and the body's exact text. call serializes the same object
  // again, which gives the same text, so the two agree.
  call(kBackendPort, import_path, import,
       {{"X-Velmora-Desktop-Signature", velmora::sign_desktop_request("c2VjcmV0", import_path, json::serialize(import))}});
  // An id of its own: the kept shop's writes took the first ids of the counter.
  char operation[33];
  // The time since the epoch in hex gives an id that differs between runs: f15c and 28 digits, 32
  // characters in all.
  std::snprintf(operation, sizeof operation, "f15c%028llx",
                static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()));
  session.emplace_back("X-Operation-ID", operation);
  call(kBackendPort, "/api/settings/global_update", {{"fiscal_provider", fiscal_provider(o.fiscal)}}, session);
  stop(b.child, true);
  std::ofstream(ready) << o.fiscal << '\n';
  return folder / "data";
}

// Settle latency beside the queue: the agency answers the first submission
// with an hour's wait, so every later record waits; settlements at one
// client in groups of 100, from none waiting up past `queue_waiting`.
std::map<int, std::vector<double>> g_queue_p50;  // records waiting at a group's start -> p50 per round

void queue_round(const Options& o, const std::filesystem::path& root, const std::filesystem::path& certs,
                 const std::filesystem::path& fiscal_base, const std::filesystem::path& work,
                 const std::filesystem::path& headers, const std::function<void(unsigned short)>& sign_in) {
  // An hour's wait after the first submission outlasts the round, so records made after it stay in
  // the queue and each settlement adds one.
  Agency slow = start_agency(certs, root / "agency-slow", 3600, 3600);
  use_agency(slow);
  const auto side_root = root / "side-queue";
  copy_folder(fiscal_base, side_root / "data");
  std::filesystem::create_directories(side_root / "web");
  Backend run{{}, side_root, (side_root / "backend.log").string()};
  start_backend(o, run, {"login"});
  sign_in(kBackendPort);
  constexpr int group = 100;
  // Rounds queue_waiting up to whole groups and adds one: 200 gives 2 + 1 = 3 groups, starting
  // with 0, 100 and 200 waiting.
  const int groups = (o.queue_waiting + group - 1) / group + 1;
  std::string lines;
  // One ticket more than the groups need, for the sale that is sent at once: 301 for 3 groups.
  for (int i = 0; i < group * groups + 1; ++i)
    lines += line_of("/api/open_orders/create", next_operation(), create_body());
  auto created = replay(o.sales_tools, kBackendPort, run.child.pid, lines, 1, work, headers);
  std::vector<std::string> settles;
  // Settlements are prepared for the tickets that were created. If some were not, at() below
  // throws, since a short group would not start at the waiting count it is labelled with.
  for (const auto& a : created.answers) {
    if (!a.empty()) settles.push_back(line_of("/api/open_orders/settle", next_operation(), settle_body(data_of(a))));
  }
  // The first sale is sent at once and answered with the wait.
  replay(o.sales_tools, kBackendPort, run.child.pid, settles.at(0), 1, work, headers);
  // Gives the first record 1.5 s to be sent and answered, so that the wait is in force before the
  // first group.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int g = 0; g < groups; ++g) {
    std::string batch;
    // Index 0 was the first sale, so group g takes 1 + g * 100 on: group 2 is 201 to 300.
    for (int i = 0; i < group; ++i) batch += settles.at(1 + g * group + i);
    auto settled = replay(o.sales_tools, kBackendPort, run.child.pid, batch, 1, work, headers);
    note("queue", "settle " + std::to_string(g * group) + " waiting", settled.figures);
    g_queue_p50[g * group].push_back(json::value_to<double>(settled.figures.at("p50_us")));
  }
  stop(run.child, true);
  stop_agency(slow);
}

// The settle beside a growing Verifactu queue, alone (--fiscal-queue): a new
// shop with the method on; the agency answers the first submission with an
// hour's wait and every later one with a server fault, so the records wait
// until 1,000 of them fill a batch, whose send fails (the agency's default
// wait then runs from that attempt) and the queue grows on. Groups of 100
// settlements at one client starting at each level of `kQueueLevels`; the
// sales between the groups are not measured.
constexpr int kQueueGroup = 100;
// Must rise, and in steps that are whole groups. Measuring a group sells 100 itself, so after
// level 200 the queue holds 300 and 500 more are sold to reach 800.
constexpr int kQueueLevels[] = {0, 200, 800, 1000, 2000};
constexpr int kQueueBatch = 1000;  // the records of a full Verifactu batch

struct QueueGroup {
  int waiting = 0;
  bool after_failure = false;
  double p50_us = 0, p99_us = 0, cpu_us = 0;
};

int run_fiscal_queue(Options o) {
  o.fiscal = "verifactu";
  std::optional<velmora::testing::TempDir> temporary;
  const std::filesystem::path root = orders_root(o, temporary);
  const auto base = root / "data";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  std::filesystem::create_directories(root / "web");
  Backend b{{}, root, (root / "backend.log").string()};
  // The shop is first made without a method, so its start-up line has no certificate password; it
  // is set below, before the backend that imports the certificate starts.
  g_certificate_password.clear();
  start_backend(o, b, {"needs_init"});
  auto host = init_shop(kSalesTaxId);
  const std::string terminal_id = text_of(host, "terminal_id"), api_key = text_of(host, "api_key");
  Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
  {
    auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
    // The token and operation id go on a copy: session stays with the terminal's headers, and the
    // sign-in after the restarts adds a new token to it.
    Headers h = session;
    h.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
    h.emplace_back("X-Operation-ID", next_operation());
    call(kBackendPort, "/api/cash_sessions/open", {{"opening_amount", "100.00"}}, h);
  }
  stop(b.child, true);

  const auto certs = root / "fiscal-certs";
  make_fiscal_certificates(certs);
  g_certificate_password = kCertificatePassword;
  Agency agency = start_agency(certs, root / "agency", 3600, 0, "server_fault");
  use_agency(agency);
  // Without this fiscal_shop would find the ready file of an earlier run and return its folder,
  // with that run's records still in it.
  std::filesystem::remove_all(root / ("fiscal-" + o.fiscal));
  const auto fiscal_data = fiscal_shop(o, root, base, certs, terminal_id, api_key);
  Backend run{{}, fiscal_data.parent_path(), (fiscal_data.parent_path() / "backend.log").string()};
  std::filesystem::create_directories(run.root / "web");
  start_backend(o, run, {"login"});
  auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
  session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));

  Connection conn(kBackendPort);
  // Throws on a failed write, unlike the replays, because waiting is counted from the sales asked
  // for: a lost one would put the labels out of step with the queue.
  auto write = [&](const std::string& target, const json::object& body) {
    Headers h = session;
    h.emplace_back("X-Operation-ID", next_operation());
    std::string reply;
    const int status = conn.exchange(request_text("POST", target, h, json::serialize(body)), &reply);
    if (status != 200) throw std::runtime_error(target + " answered " + std::to_string(status) + ": " + reply);
    return json::parse(reply).at("data");
  };
  // `count` sales: their tickets created first, then the settlements, timed
  // when `timed`; the backend's CPU over the settlements alone.
  auto sell = [&](int count, bool timed, QueueGroup* group) {
    std::vector<json::value> created;
    for (int i = 0; i < count; ++i) created.push_back(write("/api/open_orders/create", create_body()));
    std::vector<double> us;
    // Read after the creates, so the CPU figure holds settlements alone. The time per settlement
    // also includes building its body and parsing the reply in the bench.
    const double cpu_start = cpu_seconds(run.child.pid);
    for (const auto& ticket : created) {
      const auto start = Clock::now();
      write("/api/open_orders/settle", settle_body(ticket));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (!timed) return;
    const double cpu = cpu_seconds(run.child.pid) - cpu_start;
    std::sort(us.begin(), us.end());
    group->p50_us = us[us.size() / 2];
    group->p99_us = us[(us.size() * 99) / 100];
    group->cpu_us = cpu * 1e6 / static_cast<double>(count);
  };

  // The first sale is sent at once and answered with the wait.
  sell(1, false, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<QueueGroup> groups;
  int waiting = 0;
  // The sale that fills a batch sends it; its failure is recorded before the
  // next sales.
  auto sold = [&](int count) {
    waiting += count;
    // The equality is met because the levels are whole groups: 800, the measured group to 900, one
    // more step to 1,000. The 2 s then pass before the next sales, while the full batch is sent
    // and fails.
    if (waiting == kQueueBatch) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  };
  for (int level : kQueueLevels) {
    while (waiting < level) {
      const int step = std::min(kQueueGroup, level - waiting);
      sell(step, false, nullptr);
      sold(step);
    }
    QueueGroup g;
    g.waiting = level;
    g.after_failure = level >= kQueueBatch;
    sell(kQueueGroup, true, &g);
    sold(kQueueGroup);
    std::printf("settle %4d-%4d waiting%s  p50 %7.0f us  p99 %7.0f us  cpu/settle %7.0f us\n", g.waiting,
                g.waiting + kQueueGroup - 1, g.after_failure ? " (after a failed send)" : "                      ",
                g.p50_us, g.p99_us, g.cpu_us);
    groups.push_back(g);
  }
  conn.close();
  stop(run.child, true);
  stop_agency(agency);

  {
    auto db = velmora::db::open_writer_connection(fiscal_data);
    if (!db) throw std::runtime_error(db.error());
    auto count = [&](const char* where) {
      auto n = velmora::db::query_int(db->connection, std::string("SELECT count(*) FROM fiscal_records WHERE ") + where);
      if (!n) throw std::runtime_error(n.error());
      return static_cast<long long>(*n);
    };
    std::printf("records: %lld pending, %lld of them after a failed send, %lld completed\n",
                count("status = 'pending'"),
                count("status = 'pending' AND last_transport_error_message IS NOT NULL"),
                count("status = 'completed'"));
  }
  // The first level is 0 and serves as the base: a p50 of 1,100 us against 1,000 prints +10.0 %.
  // The floor of 1 avoids dividing by zero.
  const QueueGroup& none = groups.front();
  for (const auto& g : groups) {
    std::printf("%4d waiting over none: p50 %+5.1f %%  cpu %+5.1f %%\n", g.waiting,
                100.0 * (g.p50_us / std::max(none.p50_us, 1.0) - 1.0),
                100.0 * (g.cpu_us / std::max(none.cpu_us, 1.0) - 1.0));
  }
  return 0;
}

// ---- head and body apart (--apart) -------------------------------------------------------------

// The process's CPU time in microseconds, all its threads, to the nanosecond.
double process_cpu_us(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
    throw std::runtime_error("no CPU clock of the backend");
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

constexpr int kApartBlock = 25;
// The position is the mode's number in apart_call: 0 sends one piece, 1 sends head and body apart.
constexpr const char* kApartModes[] = {"piece", "apart"};

struct ApartFigures {
  std::vector<double> cpu_us, p50_us, ratio;  // one each round
};
// program -> call -> mode ("piece", "apart") -> figures over the rounds
std::map<std::string, std::map<std::string, std::map<std::string, ApartFigures>>> g_apart;

// `bodies` to `target` in blocks of kApartBlock, in one piece and with the
// body `--pause-us` after the head in turn (which goes first alternates),
// each on a kept connection of its own; the answers' data in order. Noted
// under `program` unless it is empty (a warm-up).
std::vector<json::value> apart_call(const Options& o, pid_t pid, const std::string& program, const std::string& call,
                                    const std::string& target, const std::vector<json::object>& bodies,
                                    const Headers& session) {
  Connection connections[2] = {Connection(kBackendPort), Connection(kBackendPort)};
  std::vector<json::value> answers(bodies.size());
  double cpu[2] = {0, 0};
  std::vector<double> us[2];
  for (std::size_t at = 0, block = 0; at < bodies.size(); ++block) {
    for (std::size_t turn = 0; turn < 2 && at < bodies.size(); ++turn) {
      // Even blocks start with one piece, odd ones with apart. Of 100 bodies, 0 to 24 go whole, 25
      // to 74 apart and 75 to 99 whole, so neither form always comes first.
      const std::size_t mode = (block + turn) % 2;
      const double start = process_cpu_us(pid);
      for (int i = 0; i < kApartBlock && at < bodies.size(); ++i, ++at) {
        Headers h = session;
        h.emplace_back("X-Operation-ID", next_operation());
        const std::string body = json::serialize(bodies[at]);
        const std::string text = request_text("POST", target, h, body);
        std::string reply;
        const auto sent = Clock::now();
        // Text less body is the length of the head, blank line included, so the cut falls right
        // before the body. The apart latency includes the pause, as the clock runs from before the
        // first send to the reply.
        const int status = connections[mode].exchange(text, &reply, mode ? text.size() - body.size() : 0,
                                                      std::chrono::microseconds(o.pause_us));
        us[mode].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (status != 200) throw std::runtime_error(target + " answered " + std::to_string(status) + ": " + reply);
        answers[at] = data_of(reply);
      }
      cpu[mode] += process_cpu_us(pid) - start;
    }
  }
  if (program.empty()) return answers;
  double per_op[2];
  for (std::size_t mode = 0; mode < 2; ++mode) {
    std::sort(us[mode].begin(), us[mode].end());
    // CPU is read around whole blocks and divided by the form's requests: 30,000 us over 300 is
    // 100 us each.
    per_op[mode] = cpu[mode] / static_cast<double>(std::max<std::size_t>(us[mode].size(), 1));
    auto& f = g_apart[program][call][kApartModes[mode]];
    f.cpu_us.push_back(per_op[mode]);
    f.p50_us.push_back(us[mode].empty() ? 0 : us[mode][us[mode].size() / 2]);
  }
  // The ratio is formed within the round, where the two forms took turns, and the closing table
  // takes the median of these ratios.
  g_apart[program][call]["apart"].ratio.push_back(per_op[1] / std::max(per_op[0], 1.0));
  std::printf("%-10s %-7s cpu/op piece %7.0f us  apart %7.0f us  (%.3fx)  p50 piece %7.0f us  apart %7.0f us\n",
              program.c_str(), call.c_str(), per_op[0], per_op[1], per_op[1] / std::max(per_op[0], 1.0),
              g_apart[program][call]["piece"].p50_us.back(), g_apart[program][call]["apart"].p50_us.back());
  return answers;
}

// One round of one program on a fresh copy of the shop: a warm-up, then
// `--requests` creates, settlements and refunds in each form.
void apart_round(const Options& o, const std::string& label, const std::string& program,
                 const std::filesystem::path& base, const std::filesystem::path& side_root,
                 const std::string& terminal_id, const std::string& api_key) {
  copy_folder(base, side_root / "data");
  std::filesystem::create_directories(side_root / "web");
  Options run = o;
  run.backend = program;
  Backend b{{}, side_root, (side_root / "backend.log").string()};
  start_backend(run, b, {"login"});
  Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
  auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
  session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
  for (int warm = 0; warm < 2; ++warm) {
    const std::string kept = warm ? label : std::string();
    // The first pass sends 2 * 25 = 50, one block per form, under an empty name so nothing is
    // noted. The second sends twice --requests, as the two forms share the bodies: 300 gives 600,
    // 300 for each.
    const std::size_t count = warm ? static_cast<std::size_t>(o.sales_requests) * 2 : 2 * kApartBlock;
    std::vector<json::object> bodies;
    for (std::size_t i = 0; i < count; ++i) bodies.push_back(create_body());
    auto created = apart_call(o, b.child.pid, kept, "create", "/api/open_orders/create", bodies, session);
    bodies.clear();
    for (const auto& ticket : created) bodies.push_back(settle_body(ticket));
    auto settled = apart_call(o, b.child.pid, kept, "settle", "/api/open_orders/settle", bodies, session);
    std::vector<std::int64_t> orders;
    for (const auto& sale : settled) orders.push_back(json::value_to<std::int64_t>(sale.at("order").at("order_id")));
    auto items = camisa_lines(side_root / "data", orders);
    bodies.clear();
    for (std::int64_t id : orders) bodies.push_back(refund_body(id, items[id]));
    apart_call(o, b.child.pid, kept, "refund", "/api/orders/refund", bodies, session);
  }
  stop(b.child, true);
}

// --apart: every round each program (the backend, then --vs beside it) on
// the seeded shop; the medians of the rounds at the end.
int run_apart(const Options& o, const std::filesystem::path& root, const std::filesystem::path& base,
              const std::string& terminal_id, const std::string& api_key) {
  std::vector<std::pair<std::string, std::string>> programs{{"backend", o.backend}};
  if (!o.vs.empty()) programs.emplace_back("vs", o.vs);
  for (int round = 0; round < o.rounds; ++round) {
    for (const auto& [label, program] : programs) {
      apart_round(o, label, program, base, root / ("side-" + label), terminal_id, api_key);
    }
  }
  std::printf("\nmedians of %d rounds, %d requests per call and form, body %d us after the head; cpu/op in us\n",
              o.rounds, o.sales_requests, o.pause_us);
  std::printf("%-10s %-7s %9s %9s %9s %11s %11s\n", "program", "call", "piece", "apart", "apart/pc", "p50 piece",
              "p50 apart");
  for (const auto& [label, program] : programs) {
    for (const char* call : {"create", "settle", "refund"}) {
      auto& f = g_apart[label][call];
      std::printf("%-10s %-7s %9.0f %9.0f %8.3fx %11.0f %11.0f\n", label.c_str(), call, median(f["piece"].cpu_us),
                  median(f["apart"].cpu_us), median(f["apart"].ratio), median(f["piece"].p50_us),
                  median(f["apart"].p50_us));
    }
  }
  // With one program there is nothing to compare. Otherwise a figure under 1 means that the
  // backend spends less CPU than the other program.
  if (programs.size() < 2) return 0;
  std::printf("\nbackend over vs, cpu/op (medians)\n");
  for (const char* call : {"create", "settle", "refund"}) {
    for (const char* mode : kApartModes) {
      std::printf("%-7s %-6s %8.3fx\n", call, mode,
                  median(g_apart["backend"][call][mode].cpu_us) / std::max(median(g_apart["vs"][call][mode].cpu_us), 1.0));
    }
  }
  return 0;
}

// A shop of `sales` sales and 2,000 tickets in store (kept in the orders
// folder), then: with --capture, one warm call of each kind captured and
// turned into a statement program; the three calls over HTTP, the backend
// beside the anchor running the new program and today's, alternating.
int run_sales(const Options& o) {
  std::optional<velmora::testing::TempDir> temporary;
  const std::filesystem::path root = orders_root(o, temporary);
  Backend b{{}, root, (root / "backend.log").string()};
  std::filesystem::create_directories(root / "web");
  const auto base = root / "data";
  const auto credentials_file = root / "bench-terminal.txt";
  std::string terminal_id, api_key;
  if (std::ifstream saved(credentials_file); saved >> terminal_id >> api_key) {
    std::printf("kept shop in %s\n", root.c_str());
  } else {
    std::filesystem::create_directories(base);
    start_backend(o, b, {"needs_init"});
    auto host = init_shop(kSalesTaxId);
    terminal_id = text_of(host, "terminal_id");
    api_key = text_of(host, "api_key");
    Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
    auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
    session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
    session.emplace_back("X-Operation-ID", next_operation());
    // The cash session is opened in the base shop, so the copies made from it start with it open.
    call(kBackendPort, "/api/cash_sessions/open", {{"opening_amount", "100.00"}}, session);
    stop(b.child, true);
    velmora::bench::OrderListSeed seed;
    seed.tax_id = kSalesTaxId;
    seed.terminal_id = terminal_id;
    seed.orders = o.sales;
    auto started = Clock::now();
    add_sales(base, seed);
    add_tickets(base);
    std::printf("seeded %lld sales and %d tickets in store in %.1f s\n", static_cast<long long>(o.sales),
                kSalesTickets, std::chrono::duration<double>(Clock::now() - started).count());
    std::ofstream(credentials_file) << terminal_id << ' ' << api_key << '\n';
  }
  const auto headers = root / "headers.txt";
  const auto work = root / "work";
  std::filesystem::create_directories(work);
  // With a fiscal method: its shop, the agency answering with a 1 s wait.
  Agency agency;
  const auto certs = root / "fiscal-certs";
  std::filesystem::path fiscal_base;
  if (!o.fiscal.empty()) {
    make_fiscal_certificates(certs);
    g_certificate_password = kCertificatePassword;
    agency = start_agency(certs, root / "agency", 1, 1, "correcto", o.fiscal != "verifactu");
    use_agency(agency);
    fiscal_base = fiscal_shop(o, root, base, certs, terminal_id, api_key);
  }
  // With a method on, the capture and the anchor's new program work on the fiscal shop, so the
  // captured statements include those of the fiscal record.
  const auto program_base = o.fiscal.empty() ? base : fiscal_base;
  // A new sign-in for each started backend, written as header lines to the file that replay_load
  // gets. The anchor has no sign-in of its own: its replays send the headers last written by a
  // backend side.
  auto sign_in = [&](unsigned short port) {
    Headers session{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
    auto signed_in = call(port, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, session);
    session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
    std::ofstream out(headers);
    for (const auto& [name, value] : session) out << name << ": " << value << "\n";
  };

  if (!o.capture.empty()) {
    // One warm call of each kind, then one captured: the statement log's
    // sections between the marks.
    const auto capture_root = root / "capture";
    copy_folder(program_base, capture_root / "data");
    std::filesystem::create_directories(capture_root / "web");
    // An old log would push the new sections back and the marks would not fit. The variable is
    // unset right after the start, so backends started later write no log.
    std::filesystem::remove(o.capture);
    ::setenv("VELMORA_STATEMENT_LOG", o.capture.c_str(), 1);
    Backend cap{{}, capture_root, (capture_root / "backend.log").string()};
    start_backend(o, cap, {"login"});
    ::unsetenv("VELMORA_STATEMENT_LOG");
    sign_in(kBackendPort);
    std::ofstream marks(o.capture + ".marks");
    // Offsets in characters, as the capture reader indexes the log's text.
    auto mark = [&](const std::string& label) {
      // Counts characters by leaving out UTF-8 continuation bytes, those whose top bits are 10: a
      // two-byte é adds 1. The flush hands the mark over before the call it precedes.
      std::ifstream log(o.capture, std::ios::binary);
      std::size_t characters = 0;
      for (char c; log.get(c);) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      marks << label << ' ' << characters << '\n';
      marks.flush();
    };
    Headers h;
    {
      std::ifstream in(headers);
      std::string row;
      while (std::getline(in, row)) h.emplace_back(row.substr(0, row.find(':')), row.substr(row.find(':') + 2));
    }
    auto write = [&](const std::string& target, const json::object& body) {
      Headers with_id = h;
      with_id.emplace_back("X-Operation-ID", next_operation());
      return call(kBackendPort, target, body, with_id);
    };
    // A second apart, so no clock value repeats the previous call's.
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    // The first pass goes under marker names and warms the program up. The second uses the plain
    // call names, and a section runs to the next mark: create ends where settle begins.
    for (int warm = 0; warm < 2; ++warm) {
      pause();
      mark(warm ? "create" : "marker-warm");
      auto created = write("/api/open_orders/create", create_body());
      pause();
      mark(warm ? "settle" : "marker-warm-settle");
      auto sale = write("/api/open_orders/settle", settle_body(created));
      pause();  // the write's PRAGMA optimize runs after its answer
      // Closes the settle section before the bench's own look-up, so that what is logged until the
      // refund's mark stays out of both calls.
      mark("marker-read");
      std::int64_t id = json::value_to<std::int64_t>(sale.at("order").at("order_id"));
      auto items = camisa_lines(capture_root / "data", {id});
      pause();
      mark(warm ? "refund" : "marker-warm-refund");
      write("/api/orders/refund", refund_body(id, items[id]));
      pause();
      mark("marker-end");
    }
    stop(cap.child, true);
    std::printf("statement log %s (marks beside it)\n", o.capture.c_str());
    if (o.program.empty()) return 0;
    // Two scripts in a row: the first turns the log into JSON, the second that JSON into the
    // anchor's program. The && keeps the second from running on a failed first.
    const std::string make = "python3 " + o.sales_scripts + "/capture_statements.py " + o.capture + " --json " +
                             (work / "capture.json").string() + " > " + (work / "capture.txt").string() +
                             " && python3 " + std::string(VELMORA_SOURCE_DIR) + "/bench/gen_sales_program.py " +
                             (work / "capture.json").string() + " " + o.program;
    if (std::system(make.c_str()) != 0) throw std::runtime_error("program generation failed: " + make);
  }
  if (o.apart) {
    stop_agency(agency);
    return run_apart(o, root, base, terminal_id, api_key);
  }
  if (o.program.empty() || o.sales_tools.empty()) {
    stop_agency(agency);
    return 0;
  }

  // The sides, each on its own copy of the seeded shop; with a fiscal
  // method, the backend with it on beside the backend without, and the
  // earlier lists' side runs the statements captured without it.
  const bool fiscal = !o.fiscal.empty();
  const std::string fiscal_side = "backend " + o.fiscal;
  std::vector<SalesSide> sides;
  auto add_side = [&](std::string name, std::filesystem::path data, std::filesystem::path from) {
    SalesSide s;
    s.name = std::move(name);
    s.data = std::move(data);
    s.base = std::move(from);
    // The name decides how a side is run: one that begins with backend is started by start_backend
    // and stopped through its input, another is a bare server on its own port, ended by SIGTERM.
    if (s.name.rfind("backend", 0) != 0) s.port = kSalesAnchorPort;
    sides.push_back(std::move(s));
  };
  // The order counts: a backend side comes first, so headers.txt has been written by the time a
  // bare side's replay reads it.
  add_side("backend", root / "side-backend" / "data", base);
  if (fiscal) add_side(fiscal_side, root / "side-fiscal" / "data", fiscal_base);
  add_side("bare new", root / "side-new", program_base);
  if (!o.today_program.empty()) add_side("bare today", root / "side-today", base);
  auto start_side = [&](SalesSide& s) {
    if (s.name.rfind("backend", 0) == 0) {
      const auto side_root = s.data.parent_path();
      std::filesystem::create_directories(side_root / "web");
      Backend run{{}, side_root, (side_root / "backend.log").string()};
      start_backend(o, run, {"login"});
      // Child holds plain numbers and closes nothing when it goes, so this copy stays good after
      // run is gone.
      s.child = run.child;
      sign_in(kBackendPort);
    } else {
      const std::string program = s.name == "bare new" ? o.program : o.today_program;
      s.child = spawn({o.sales_tools + "/bare_sales_server", std::to_string(kSalesAnchorPort), s.data.string(),
                       program, "same"},
                      (root / "anchor.log").string());
      for (int i = 0;; ++i) {
        Connection conn(kSalesAnchorPort);
        if (conn.exchange(request_text("GET", "/health", {}, "")) == 200) break;
        if (i > 5000) throw std::runtime_error("the anchor did not answer; see anchor.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    s.pid = s.child.pid;
  };
  for (int round = 0; round < o.rounds; ++round) {
    for (auto& s : sides) {
      copy_folder(s.base, s.data);  // every round on the same seeded shop
      start_side(s);
      // Four clients follow one client on the same copy, so their sales come on top of the first
      // set.
      for (int clients : {1, 4}) sales_round(o, s, clients, work, headers);
      // Without a method fiscal_side is the word backend and a blank, which matches no side, so
      // the report is left out.
      if (s.name == fiscal_side) report_unsent_records(s.data, s.pid);
      stop(s.child, s.name.rfind("backend", 0) == 0);
    }
    if (fiscal && o.fiscal == "verifactu") {
      queue_round(o, root, certs, fiscal_base, work, headers, sign_in);
      use_agency(agency);  // the queue's agency is gone: the next round's sides send to the round's own again
    }
  }
  stop_agency(agency);

  std::printf("\nmedians of %d rounds, %d requests per call; cpu/op in us\n", o.rounds, o.sales_requests);
  std::printf("%-10s %5s %5s %9s %9s %9s %7s %7s %11s %11s %11s %11s\n", "call", "stmts", "today", "backend",
              "bare new", "bare tdy", "t1 cpu", "t2 cpu", "p50 -c1 b/n", "t1 p50", "p50 -c4 b/n", "p99 -c1 b/n");
  for (const char* call : {"create", "settle", "refund"}) {
    auto& back = g_sales["backend"];
    auto& fresh = g_sales["bare new"];
    auto& today = g_sales["bare today"];
    const std::string c1 = std::string(call) + " -c1", c4 = std::string(call) + " -c4";
    double cpu_b = median(back[c1].cpu_us), cpu_n = median(fresh[c1].cpu_us), cpu_t = median(today[c1].cpu_us);
    double p50_b = median(back[c1].p50_us), p50_n = median(fresh[c1].p50_us);
    // t1 is the backend over the new program, t2 over today's; 600 us against 400 prints 1.50x. A
    // side that did not run has a median of 0, and the divisor is then 1.
    std::printf("%-10s %5zu %5zu %9.0f %9.0f %9.0f %6.2fx %6.2fx %5.0f/%-5.0f %10.2fx %5.0f/%-5.0f %5.0f/%-5.0f\n",
                call, program_statements(o.program, call),
                o.today_program.empty() ? 0 : program_statements(o.today_program, call), cpu_b, cpu_n, cpu_t,
                cpu_b / std::max(cpu_n, 1.0), cpu_b / std::max(cpu_t, 1.0), p50_b, p50_n,
                p50_b / std::max(p50_n, 1.0), median(back[c4].p50_us), median(fresh[c4].p50_us),
                median(back[c1].p99_us), median(fresh[c1].p99_us));
  }
  if (!fiscal) return 0;
  // With the method on: "bare new" ran the statements captured with it,
  // "bare today" the ones captured without it (--today-program).
  std::printf("\n%s, one client, cpu/op in us: backend off / on, bare off / on; on over bare on; what the record "
              "adds to each side and their ratio\n",
              o.fiscal.c_str());
  for (const char* call : {"create", "settle", "refund"}) {
    const std::string c1 = std::string(call) + " -c1";
    // The record's cost is the difference on less off. With 600 and 900 for the backend and 250
    // and 400 for the bare side, it adds 300 and 150, a ratio of 2.00x.
    double off = median(g_sales["backend"][c1].cpu_us), on = median(g_sales[fiscal_side][c1].cpu_us);
    double bare_off = median(g_sales["bare today"][c1].cpu_us), bare_on = median(g_sales["bare new"][c1].cpu_us);
    std::printf("%-8s %6.0f / %-6.0f %6.0f / %-6.0f %5.2fx  +%-6.0f +%-6.0f %5.2fx   p50 %6.0f / %-6.0f\n", call, off,
                on, bare_off, bare_on, on / std::max(bare_on, 1.0), on - off, bare_on - bare_off,
                (on - off) / std::max(bare_on - bare_off, 1.0), median(g_sales["backend"][c1].p50_us),
                median(g_sales[fiscal_side][c1].p50_us));
  }
  if (!g_unsent.empty())
    std::printf("fiscal records pending at a round's end: median %.0f of %zu rounds\n", median(g_unsent),
                g_unsent.size());
  if (!g_send_cpu.empty())
    std::printf("backend CPU per record sent after a round's end: median %.0f us of %zu rounds\n",
                median(g_send_cpu), g_send_cpu.size());
  for (const auto& [waiting, p50] : g_queue_p50)
    std::printf("settle p50 with %d-%d waiting: %.0f us (median of %zu rounds)\n", waiting, waiting + 99, median(p50),
                p50.size());
  return 0;
}

// ---- the reads, sides taking turns ---------------------------------------------------------------

// --vs (another backend build) and/or --anchor with --rounds: each side on a
// shop of its own (the anchor on a copy of the backend's), started afresh
// every round in turn, the first side moving on by one each round; each
// figure's median with the rounds' spread, and the per-round ratios.
int run_read_rounds(const Options& o) {
  velmora::testing::TempDir dir;
  struct Side {
    std::string name;
    std::string program;  // empty: the anchor
    Backend b;
    Headers session;
    std::int64_t worker = 1;
  };
  std::vector<Side> sides;
  // backend has to be the first side: the anchor borrows its data, session and worker id, the
  // latter two through front(), and the ratios are worked out against it.
  sides.push_back({"backend", o.backend, {}, {}});
  if (!o.vs.empty()) sides.push_back({"vs", o.vs, {}, {}});
  if (!o.anchor.empty()) sides.push_back({"anchor", "", {}, {}});
  for (auto& s : sides) {
    if (s.program.empty()) continue;
    s.b = Backend{{}, dir.path / s.name, (dir.path / (s.name + ".log")).string()};
    std::filesystem::create_directories(s.b.root / "web");
    std::filesystem::create_directories(s.b.root / "data");
    Options side = o;
    side.backend = s.program;
    start_backend(side, s.b, {"needs_init"});
    auto host = init_shop("B12345678");
    Headers terminal{{"X-Velmora-Client-Version", "0.1.0"},
                     {"X-Terminal-ID", text_of(host, "terminal_id")},
                     {"X-API-Key", text_of(host, "api_key")}};
    auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, terminal);
    s.session = terminal;
    // This token serves the rounds as well, across the restarts of the backend.
    s.session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
    if (signed_in.as_object().contains("worker_id")) s.worker = json::value_to<std::int64_t>(signed_in.at("worker_id"));
    stop(s.b.child, true);
  }
  const auto copy = dir.path / "anchor-copy";
  copy_folder(dir.path / "backend" / "data", copy);
  std::vector<std::pair<Load, int>> loads;
  auto add = [&](Load load, std::initializer_list<int> clients) {
    if (!wanted(o, load.name)) return;
    for (int c : clients) loads.push_back({load, c});
  };
  add(Load{"health", "GET", "/health", {}, ""}, {o.connections});
  add(Load{"store_read", "POST", "/api/settings/store_read", {}}, {1, 16, o.connections});
  add(Load{"terminals/list 10", "POST", "/api/terminals/list", {}}, {1, o.connections});
  // label -> side -> one figure per round
  std::map<std::string, std::map<std::string, std::vector<Figures>>> got;
  std::vector<std::string> labels;
  for (auto& [load, clients] : loads) labels.push_back(load.name + " -c" + std::to_string(clients));
  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      // The start moves by one each round: with three sides the order is 0 1 2, then 1 2 0, then 2
      // 0 1. A machine that slows down during a round thus does not weigh on the same side each
      // time.
      Side& s = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
      Child anchor;
      pid_t pid = -1;
      unsigned short port = kBackendPort;
      if (s.program.empty()) {
        anchor = start_anchor(o, copy, (dir.path / "anchor.log").string(), sides.front().worker);
        pid = anchor.pid;
        port = kAnchorPort;
      } else {
        Options side = o;
        side.backend = s.program;
        start_backend(side, s.b, {"login"});
        pid = s.b.child.pid;
      }
      const Headers& session = s.program.empty() ? sides.front().session : s.session;
      for (std::size_t i = 0; i < loads.size(); ++i) {
        Load load = loads[i].first;
        // The loads were made without headers, as the sides differ in theirs, so a POST gets this
        // side's here; the GET of /health goes without.
        if (load.method == "POST") load.headers = session;
        drive(port, pid, load, std::min(loads[i].second, 4), 0.5);  // warm-up
        Figures f = drive(port, pid, load, loads[i].second, o.seconds);
        print_row("round " + std::to_string(round + 1) + " " + s.name + " " + labels[i], f);
        got[labels[i]][s.name].push_back(f);
      }
      if (s.program.empty()) stop(anchor, false);
      else stop(s.b.child, true);
    }
  }
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    // Prints the middle value and the range: 3, 1 and 2 give 2.00 (1.00..3.00). For an even count
    // it is the upper middle one.
    std::snprintf(text, sizeof text, "%.2f (%.2f..%.2f)", v[v.size() / 2], v.front(), v.back());
    return std::string(text);
  };
  std::printf("\nmedians of %d rounds (min..max): cpu/req us, req/s, p50 us, p99 us\n", o.rounds);
  for (const auto& label : labels) {
    for (const auto& s : sides) {
      auto& fs = got[label][s.name];
      std::vector<double> cpu, rps, p50, p99;
      for (const auto& f : fs) {
        cpu.push_back(f.cpu_us_per_request), rps.push_back(f.rps), p50.push_back(f.p50_us), p99.push_back(f.p99_us);
      }
      std::printf("%-24s %-8s cpu %-24s req/s %-28s p50 %-24s p99 %s\n", label.c_str(), s.name.c_str(),
                  spread(cpu).c_str(), spread(rps).c_str(), spread(p50).c_str(), spread(p99).c_str());
    }
    for (std::size_t k = 1; k < sides.size(); ++k) {
      std::vector<double> cpu, rps;
      auto& mine = got[label]["backend"];
      auto& other = got[label][sides[k].name];
      // Ratios are made round by round and then summed up, so a slow round that hit both sides
      // cancels out. Under 1 for CPU and over 1 for req/s is in the backend's favour.
      for (std::size_t r = 0; r < mine.size(); ++r) {
        cpu.push_back(mine[r].cpu_us_per_request / std::max(other[r].cpu_us_per_request, 1e-9));
        rps.push_back(mine[r].rps / std::max(other[r].rps, 1e-9));
      }
      std::printf("%-24s backend/%-6s cpu/req %sx  req/s %sx\n", label.c_str(), sides[k].name.c_str(),
                  spread(cpu).c_str(), spread(rps).c_str());
    }
  }
  return 0;
}

Options parse_options(int argc, char** argv) {
  Options o;
  // next gives the value after the option. --rounds also notes that it was given, which is what
  // sends a run with --anchor to run_read_rounds.
  velmora::bench::for_each_option(argc, argv, [&](const std::string& a, auto& next) {
    if (a == "--backend") o.backend = next();
    else if (a == "--anchor") o.anchor = next();
    else if (a == "--seconds") o.seconds = std::stod(next());
    else if (a == "--connections") o.connections = std::stoi(next());
    else if (a == "--terminals") o.terminals = std::stoi(next());
    else if (a == "--anchor-threads") o.anchor_threads = std::stoi(next());
    else if (a == "--anchor-pool") o.anchor_pool = std::stoi(next());
    else if (a == "--only") o.only = next();
    else if (a == "--orders") o.orders = std::stoll(next());
    else if (a == "--orders-folder") o.orders_folder = next();
    else if (a == "--runs") o.runs = std::stoi(next());
    else if (a == "--sales") o.sales = std::stoll(next());
    else if (a == "--capture") o.capture = next();
    else if (a == "--program") o.program = next();
    else if (a == "--today-program") o.today_program = next();
    else if (a == "--sales-tools") o.sales_tools = next();
    else if (a == "--sales-scripts") o.sales_scripts = next();
    else if (a == "--requests") o.sales_requests = std::stoi(next());
    else if (a == "--rounds") o.rounds = std::stoi(next()), o.rounds_given = true;
    else if (a == "--fiscal") o.fiscal = next();
    else if (a == "--queue-waiting") o.queue_waiting = std::stoi(next());
    else if (a == "--fiscal-queue") o.fiscal_queue = true;
    else if (a == "--apart") o.apart = true;
    else if (a == "--pause-us") o.pause_us = std::stoi(next());
    else if (a == "--vs") o.vs = next();
    else throw std::runtime_error("unknown option " + a + " (see bench/README.md)");
  });
  return o;
}

}  // namespace

int main(int argc, char** argv) try {
  // Line buffering shows each row as it is done even when the output goes to a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o = parse_options(argc, argv);
  // Declared in main so that a lock taken by the next line is held until the scenario ends; it
  // comes before the first backend start.
  std::optional<velmora::testing::PortsLock> ports_lock;
  velmora::bench::isolate_backend_ports(ports_lock);
  // The first match wins: --orders goes before --fiscal-queue, that before --sales, and --apart
  // takes effect inside --sales. With no scenario chosen the single pass below runs.
  if (o.orders > 0) return run_orders_list(o);
  if (o.fiscal_queue) return run_fiscal_queue(o);
  if (o.sales > 0) return run_sales(o);
  if (!o.vs.empty() || (!o.anchor.empty() && o.rounds_given)) return run_read_rounds(o);
  velmora::testing::TempDir dir;
  Backend b{{}, dir.path, (dir.path / "backend.log").string()};
  std::filesystem::create_directories(dir.path / "web");
  std::filesystem::create_directories(dir.path / "data");
  std::printf("backend %s\nwork folder %s\n", o.backend.c_str(), dir.path.c_str());

  // A new shop, signed in, with 10 terminals.
  double first_start = start_backend(o, b, {"needs_init"});
  std::printf("start to needs_init (empty folder): %.1f ms\n", first_start);
  auto host = init_shop("B12345678");
  Headers terminal{{"X-Velmora-Client-Version", "0.1.0"},
                   {"X-Terminal-ID", text_of(host, "terminal_id")},
                   {"X-API-Key", text_of(host, "api_key")}};
  auto signed_in = call(kBackendPort, "/api/auth/login", {{"account", "admin"}, {"password", "2580"}}, terminal);
  Headers session = terminal;
  session.emplace_back("X-Session-Token", text_of(signed_in, "session_token"));
  const std::int64_t worker = signed_in.as_object().contains("worker_id")
                                  ? json::value_to<std::int64_t>(signed_in.at("worker_id"))
                                  : 1;
  // The shop's first terminal came with init_shop, so nine creates make the ten of the list's
  // label.
  for (int i = 2; i <= 10; ++i) {
    std::string id;
    std::string body = next_write_body(id);
    Headers h = session;
    h.emplace_back("X-Operation-ID", id);
    call(kBackendPort, "/api/terminals/create", json::parse(body).as_object(), h);
  }
  std::printf("idle RSS after sign-in: %ld KiB\n", rss_kib(b.child.pid));
  print_rss_split(b.child.pid);

  run_reads(o, kBackendPort, b.child.pid, session, false, "terminals/list 10", g_backend, "backend");
  stop(b.child, true);
  const auto small_copy = dir.path / "anchor-10";
  // Copied now, before the timed creates add rows, so the anchor later lists the same ten
  // terminals.
  copy_folder(dir.path / "data", small_copy);

  // Recorded writes, then 10,000 terminals.
  start_backend(o, b, {"login"});
  if (wanted(o, "terminals/create")) {
    // The empty body is not sent: with recorded_write set, drive() writes a body and operation id
    // per request.
    Load create{"terminals/create", "POST", "/api/terminals/create", session, "", true};
    for (int connections : {1, 4}) {
      Figures f = drive(kBackendPort, b.child.pid, create, connections, o.seconds);
      std::string label = "terminals/create -c" + std::to_string(connections);
      print_row("backend " + label, f);
      g_backend[label] = f;
    }
  }
  stop(b.child, true);
  add_terminals(dir.path / "data", o.terminals);
  std::vector<double> starts;
  // The third start is left running for the figures that follow. Sorted, index 1 of the three is
  // the median.
  for (int round = 0; round < 3; ++round) {
    starts.push_back(start_backend(o, b, {"login"}));
    if (round < 2) stop(b.child, true);
  }
  std::sort(starts.begin(), starts.end());
  std::printf("start to login with %d terminals: median %.1f ms (%.1f .. %.1f)\n", o.terminals, starts[1], starts[0],
              starts[2]);
  std::printf("idle RSS at login with %d terminals: %ld KiB\n", o.terminals, rss_kib(b.child.pid));
  print_rss_split(b.child.pid);
  const std::string big = "terminals/list " + std::to_string(o.terminals);
  run_reads(o, kBackendPort, b.child.pid, session, true, big, g_backend, "backend");
  stop(b.child, true);

  if (o.anchor.empty()) return 0;
  // The bare server on copies of the same data, with the same clients.
  const auto big_copy = dir.path / "anchor-big";
  copy_folder(dir.path / "data", big_copy);
  // The backend is stopped by now, so the two servers do not compete for the machine.
  Child anchor = start_anchor(o, small_copy, (dir.path / "anchor.log").string(), worker);
  run_reads(o, kAnchorPort, anchor.pid, session, false, "terminals/list 10", g_anchor, "anchor ");
  stop(anchor, false);
  anchor = start_anchor(o, big_copy, (dir.path / "anchor.log").string(), worker);
  run_reads(o, kAnchorPort, anchor.pid, session, true, big, g_anchor, "anchor ");
  stop(anchor, false);

  std::printf("\n%-28s %12s %12s %10s %12s %12s\n", "backend / anchor", "req/s", "p50", "cpu/req", "req/s ratio",
              "cpu ratio");
  // Goes by the anchor's labels; the creates were measured on the backend alone and do not appear.
  for (const auto& [label, a] : g_anchor) {
    auto it = g_backend.find(label);
    if (it == g_backend.end()) continue;
    const Figures& f = it->second;
    // Both ratios read the same way, above 1 where the backend is the slower or dearer: req/s is
    // the anchor over the backend, 30,000 against 20,000 giving 1.50x, and CPU the backend over
    // the anchor.
    std::printf("%-28s %5.0f/%-6.0f %5.0f/%-6.0f %4.0f/%-5.0f %11.2fx %11.2fx\n", label.c_str(), f.rps, a.rps,
                f.p50_us, a.p50_us, f.cpu_us_per_request, a.cpu_us_per_request, a.rps / std::max(f.rps, 1.0),
                f.cpu_us_per_request / std::max(a.cpu_us_per_request, 1.0));
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "request_path_bench: %s\n", e.what());
  return 1;
}
