/*
 * Gives desktop tests their surroundings: files and folders, small PDFs, certificates, loopback
 * servers, and the desktop program itself as a child process. The child is spoken to in JSON
 * lines: requests go to its standard input, and whatever is read back is sorted into events and
 * answers by id until a test asks for them. The peer server accepts on one thread, serves each
 * connection on another, and keeps the requests under a mutex for the test to inspect. Most
 * helpers release what they hold in their destructors, so a test cleans up by leaving its scope.
 */
#include "desktop/shell_test_support.hpp"
#include "tests/ports_lock_path.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velmora::desktop::testing {

// The port is left at zero in the address, so the kernel picks a free one, which getsockname then
// reads back. On failure the answer is -1 and `port` is not touched.
int loopback_listener(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, backlog) != 0) return -1;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

LoopbackReceiver::LoopbackReceiver() {
  fd = loopback_listener(4, port);
  // Started after the socket is listening, so a client may connect as soon as the constructor
  // returns. One connection is taken and read to its end.
  thread = std::thread([this] {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[65536];
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(c);
  });
}

// Blocks until the peer has closed its side. The join also makes `bytes` free to read without a
// lock, and a second call returns the same bytes.
std::string LoopbackReceiver::received() {
  if (thread.joinable()) thread.join();
  return bytes;
}

LoopbackReceiver::~LoopbackReceiver() {
  // Nobody asked for the bytes: shutting the listener down wakes a thread still waiting in accept,
  // so that it can be joined.
  if (thread.joinable()) {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
  }
  ::close(fd);
}


TempDir::TempDir() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/velmora-desktop-test-XXXXXX";
  char* p = ::mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path = p;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // its permissions change.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Objects are numbered in the order they are made: 1 the catalog, 2 the page list, then page k at
// 3 + 2k and its content at 4 + 2k. Two pages give the kids "3 0 R 5 0 R".
std::string minimal_pdf(int pages, const std::string& media_box) {
  std::string out = "%PDF-1.4\n%\xd3\xeb\xe9\xe1\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    // Taken before the object is appended, so it is the position of its number; the count after
    // the push is that number.
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int k = 0; k < pages; ++k) kids += (k ? " " : "") + std::to_string(3 + 2 * k) + " 0 R";
  object("<</Type /Catalog\n/Pages 2 0 R>>");
  object("<</Type /Pages\n/Count " + std::to_string(pages) + "\n/Kids [" + kids + "]>>");
  for (int k = 0; k < pages; ++k) {
    object("<</Type /Page\n/MediaBox " + media_box + "\n/Contents " + std::to_string(4 + 2 * k) +
           " 0 R\n/Parent 2 0 R>>");
    // The comment inside the stream holds a second /MediaBox, so a search through the raw bytes
    // also meets one that is not a page's.
    const std::string stream = "% /MediaBox [9 9 9 9]\n0 0 0 rg 0 0 10 10 re f\n";
    object("<</Length " + std::to_string(stream.size()) + ">> stream\n" + stream + "endstream");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (const std::size_t o : offsets) {
    // Each entry must take exactly 20 bytes, the space before the newline included, as readers
    // find entries by multiplication.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<</Size " + std::to_string(offsets.size() + 1) + "\n/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Follows the last "startxref" to the table and checks that each entry in use points at the "N 0
// obj" of its own number. It reads a single table section.
bool pdf_offsets_hold(const std::string& pdf) {
  const auto sx = pdf.rfind("startxref");
  if (sx == std::string::npos) return false;
  const std::size_t xref = std::strtoul(pdf.c_str() + sx + 9, nullptr, 10);
  if (pdf.compare(xref, 5, "xref\n") != 0) return false;
  std::size_t i = xref + 5;
  const std::size_t first = std::strtoul(pdf.c_str() + i, nullptr, 10);
  i = pdf.find('\n', i) + 1;
  // Byte 17 of an entry is its kind, after ten digits, a space, five digits and a space. Free
  // entries, such as number 0, have no object to check.
  for (std::size_t n = first; pdf.compare(i, 7, "trailer") != 0; ++n, i += 20) {
    if (pdf[i + 17] != 'n') continue;
    const std::size_t o = std::strtoul(pdf.c_str() + i, nullptr, 10);
    // The 6 is the length of " 0 obj"; for object 12 eight characters are compared.
    if (pdf.compare(o, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj") != 0) return false;
  }
  return true;
}

ShellProcess::ShellProcess(const std::string& home, std::map<std::string, std::string> env,
                           std::vector<std::string> launcher) {
  std::map<std::string, std::string> e;
  // Collected in a map so that the settings below replace inherited ones instead of standing
  // beside them.
  for (char** p = environ; *p; ++p) {
    std::string kv(*p);
    auto eq = kv.find('=');
    if (eq != std::string::npos) e[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  e["HOME"] = home;
  e["XDG_CONFIG_HOME"] = home + "/config";
  e["XDG_DATA_HOME"] = home + "/share";
  e["VELMORA_DESKTOP_DATA_DIR"] = home + "/data";
  e["VELMORA_DESKTOP_DOWNLOAD_DIR"] = home + "/Downloads";
  e["VELMORA_DESKTOP_CREDENTIALS"] = home + "/credentials.json";
  e["VELMORA_DESKTOP_RESOURCE_DIR"] = home + "/resources";
  // The caller's values come last and win over the defaults above; an empty value removes the
  // variable altogether.
  for (auto& [k, v] : env) {
    if (v.empty()) e.erase(k);
    else e[k] = v;
  }
  std::vector<std::string> kvs;
  for (auto& [k, v] : e) kvs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into `kvs`, which must not change from here on. Everything is built before
  // the fork, so the child has nothing to allocate.
  for (auto& s : kvs) envp.push_back(s.data());
  envp.push_back(nullptr);
  // With a launcher, its first word is what gets executed and the program becomes its argument.
  // execve does not search PATH, so that word must be a path.
  launcher.push_back(VELMORA_DESKTOP_PROGRAM);
  launcher.push_back("--command-lines");
  std::vector<char*> argv;
  for (auto& a : launcher) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  // Close-on-exec drops the child's copies of all four ends, while the dup2 copies on 0 and 1
  // stay. Otherwise the child would hold the write end of its own input and not see it close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  // A failed exec ends the child with 127, which close_and_wait then returns.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ShellProcess::~ShellProcess() {
  if (pid_ > 0) {
    // The child gets eight seconds to leave by itself once its input closes; after that it is
    // killed and reaped.
    if (close_and_wait(std::chrono::milliseconds(8000)) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void ShellProcess::send_raw(const boost::json::value& line) {
  std::string text = boost::json::serialize(line) + "\n";
  // A failed write is not reported here; the test notices it as an answer that does not come.
  ssize_t n = ::write(in_, text.data(), text.size());
  (void)n;
}

// Does not wait: the id returned is what answer() needs, so several requests can be under way at
// once.
int ShellProcess::send(std::string_view command, boost::json::value args, std::string_view window,
                       std::string_view origin) {
  int id = next_id_++;
  boost::json::object o;
  o["id"] = id;
  o["window"] = window;
  o["origin"] = origin;
  o["command"] = command;
  o["args"] = std::move(args);
  send_raw(o);
  return id;
}

// One read may bring several lines or part of one; what follows the newline stays in `buffer_` for
// the next call. False means the deadline, the end of the output or an error, without telling
// which.
bool ShellProcess::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

// Answers may come in any order. If 2 arrives before 1, answer(1) stores it on the way and
// answer(2) then returns without reading. Null means that the time ran out or the output ended.
boost::json::value ShellProcess::answer(int id, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto it = answers_.find(id); it != answers_.end()) return it->second;
    std::string line;
    if (!read_line(line, deadline)) return nullptr;
    auto v = boost::json::parse(line);
    if (v.as_object().contains("event")) events_.push_back(v);
    else if (v.as_object().at("id").is_int64()) answers_[static_cast<int>(v.as_object().at("id").as_int64())] = v;
  }
}

boost::json::value ShellProcess::call(std::string_view command, boost::json::value args, std::string_view window,
                                      std::string_view origin) {
  return answer(send(command, std::move(args), window, origin));
}

// Holds the events met while waiting for something else; this call reads nothing itself.
std::vector<boost::json::value> ShellProcess::events() { return events_; }

// Closing the input asks the program to end. The result is its exit code, or 128 plus the signal
// number (137 for SIGKILL), or -1 when the limit passed or the child was already reaped.
int ShellProcess::close_and_wait(std::chrono::milliseconds limit) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Forgotten once reaped, since the system may give the number to another process that the
      // destructor would then kill.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Keep the pipe drained so the program never blocks on its output.
    std::string line;
    if (read_line(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
      auto v = boost::json::parse(line);
      // Sorted as in answer(), so lines that arrive during the exit can still be asked for.
      if (v.as_object().contains("event")) events_.push_back(v);
      else if (v.as_object().at("id").is_int64()) answers_[static_cast<int>(v.as_object().at("id").as_int64())] = v;
    }
  }
}

TestCertificates make_test_certificates(const std::string& dir) {
  TestCertificates c{dir + "/ca.pem", dir + "/peer.pem", dir + "/peer.key"};
  // Makes a test authority and a peer certificate signed by it. The address goes into
  // subjectAltName because clients match an IP address there. The steps are joined by &&, so the
  // first failure becomes the exit status.
  const std::string cmd =
      "cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
      " -out ca.pem -days 2 -subj /CN=velmora-test-ca >/dev/null 2>&1"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout peer.key -out peer.csr"
      " -subj /CN=127.0.0.1 >/dev/null 2>&1"
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
      " && openssl x509 -req -in peer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out peer.pem -days 2"
      " -extfile ext.cnf >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
  return c;
}

// Port 0 takes a free port, which `port_` then holds; a null `tls` means plain HTTP. The socket
// listens before the thread starts, so clients can connect right after construction.
PeerServer::PeerServer(Handler handler, int port, const TestCertificates* tls) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("peer server TLS set-up failed");
    tls_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("peer server cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        // Checked under the lock that the destructor takes to set it: a connection accepted during
        // the shutdown is closed unserved.
        std::lock_guard lock(mutex_);
        if (stop_) {
          ::close(fd);
          return;
        }
      }
      // A handler that blocks does not keep others from connecting. Handlers can therefore run at
      // the same time, and any state they share needs its own lock.
      std::thread([this, fd] { serve(fd); }).detach();
    }
  });
}

PeerServer::~PeerServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
  // Connections still being served keep the context: it is left to the process.
}

std::vector<PeerRequest> PeerServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Handles one request per connection: read the header, then the body, record it, ask the handler,
// write the answer and close.
void PeerServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  auto rd = [&](char* b, std::size_t n) -> ssize_t {
    return ssl ? SSL_read(ssl, b, static_cast<int>(n)) : ::read(fd, b, n);
  };
  auto wr = [&](const char* b, std::size_t n) -> ssize_t {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return, where a SIGPIPE would end
    // the test program.
    return ssl ? SSL_write(ssl, b, static_cast<int>(n)) : ::send(fd, b, n, MSG_NOSIGNAL);
  };
  auto finish = [&] {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  };
  std::string data;
  char buf[65536];
  PeerRequest rq;
  std::size_t header_end;
  for (;;) {
    header_end = data.find("\r\n\r\n");
    if (header_end != std::string::npos) break;
    ssize_t n = rd(buf, sizeof buf);
    // A connection that ends before its header is complete is not recorded and gets no answer.
    if (n <= 0) return finish();
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> rq.method >> rq.target;
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Lower-cased so that handlers and tests can look a header up by one spelling; of a repeated
    // header the last value stays.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    rq.headers[name] = value;
    if (name == "content-length") length = std::stoul(value);
  }
  // The reads for the header may already have brought part of the body. With a length of 10 and 4
  // bytes here, the loop below reads on for the other 6; if the peer stops early, the short body
  // is kept.
  rq.body = data.substr(header_end + 4);
  while (rq.body.size() < length) {
    ssize_t n = rd(buf, sizeof buf);
    if (n <= 0) break;
    rq.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a test that has the response in hand also finds its
    // request.
    requests_.push_back(rq);
  }
  PeerResponse r = handler_(rq);
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
  for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  // For a chunked response the body goes out as it is: the handler supplies the chunk framing and
  // its header.
  if (!r.chunked) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "\r\n" + r.body;
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = wr(out.data() + off, out.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  finish();
}

PortsLock::PortsLock() {
  fd_ = ::open(velmora::testing::ports_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Waits until no other holder is left, which makes test programs that use the same fixed ports
  // take turns.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

PortsLock::~PortsLock() {
  // Closing the descriptor gives the lock up; the file itself stays for the next holder.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::desktop::testing
