#include "fiscal/tax_office_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/openssl_errors.hpp"
#include "base/text.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {

std::string_view embedded_trust_bundle();

namespace {

// The longest wait for the peer without a byte, within the deadline.
constexpr std::chrono::milliseconds kIdleLimit{30'000};
constexpr std::size_t kBufferSize = 8192;
constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

std::string openssl_error_text() { return drain_openssl_errors("TLS error"); }

struct CtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

using Clock = std::chrono::steady_clock;

// One exchange's whole deadline and the step it is at, for the failure's text.
struct ExchangeClock {
  std::string host;
  std::chrono::milliseconds whole;
  Clock::time_point end;
  const char* step = "resolving the address";
  bool passed = false;

  std::string deadline_failure() {
    passed = true;
    const auto ms = whole.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "tax office exchange with " + host + " passed its deadline of " + limit + " while " + step;
  }
};

// Waits until the socket is ready for `events`: none when it is, else the
// failure (the deadline, or `idle` after the idle limit without readiness).
std::optional<std::string> wait_for_socket(int fd, short events, ExchangeClock& clock,
                                           const char* idle = "operation timed out") {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(clock.end - Clock::now());
    if (left.count() <= 0) return clock.deadline_failure();
    const auto wait = std::min(left, kIdleLimit);
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (rc > 0) return std::nullopt;
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::string(std::strerror(errno));
    if (wait == left) return clock.deadline_failure();
    return std::string(idle);
  }
}

// One TLS call on the non-blocking socket, made again as the socket becomes
// ready while it asks to wait: its return once it no longer asks, or the
// wait's failure.
template <class Call>
TextResult<int> tls_call(SSL* ssl, ExchangeClock& clock, Call call) {
  while (true) {
    const int rc = call();
    if (rc > 0) return rc;
    const int code = SSL_get_error(ssl, rc);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return rc;
    if (auto failed = wait_for_socket(SSL_get_fd(ssl), code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, clock))
      return Failure{std::move(*failed)};
  }
}

// The embedded bundle's certificates, decoded once for the process (kept to
// its end, never freed): the bundle never changes while it runs, and decoding
// its PEM text took most of a send's own CPU.
const std::vector<X509*>& embedded_trust_certificates() {
  static const auto* certificates = [] {
    auto* out = new std::vector<X509*>();
    const std::string_view pem = embedded_trust_bundle();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out->push_back(cert);
    ERR_clear_error();  // the end of the text reads as an error
    return out;
  }();
  return *certificates;
}

TextResult<std::unique_ptr<SSL_CTX, CtxFree>> tls_context(const FiscalCertificate& certificate) {
  const auto& trusted = embedded_trust_certificates();
  ERR_clear_error();
  X509_STORE* store = X509_STORE_new();
  if (!store) return Failure{openssl_error_text()};
  for (X509* cert : trusted) X509_STORE_add_cert(store, cert);
  ERR_clear_error();
  if (auto anchor = extra_trust_anchor_file()) {
    std::unique_ptr<BIO, BioFree> file(BIO_new_file(anchor->c_str(), "r"));
    if (file) {
      while (X509* cert = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
    }
    ERR_clear_error();
  }
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    X509_STORE_free(store);
    return Failure{openssl_error_text()};
  }
  SSL_CTX_set_options(ctx.get(), (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_cipher_list(ctx.get(), kCipherList) != 1) {
    X509_STORE_free(store);
    return Failure{openssl_error_text()};
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_store(ctx.get(), store);  // the context owns it now
  if (SSL_CTX_use_certificate(ctx.get(), certificate.certificate.get()) != 1) return Failure{openssl_error_text()};
  for (const auto& ca : certificate.chain) {
    X509_up_ref(ca.get());
    if (SSL_CTX_add_extra_chain_cert(ctx.get(), ca.get()) != 1) {
      X509_free(ca.get());
      return Failure{openssl_error_text()};
    }
  }
  if (SSL_CTX_use_PrivateKey(ctx.get(), certificate.private_key.get()) != 1) return Failure{openssl_error_text()};
  if (SSL_CTX_check_private_key(ctx.get()) != 1)
    return Failure{"certificate and private key do not match: " + openssl_error_text()};
  return ctx;
}

std::string address_text(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Non-blocking connect within the clock; the socket stays non-blocking.
std::optional<std::string> connect_within(int fd, const sockaddr* addr, socklen_t len, ExchangeClock& clock) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  if (::connect(fd, addr, len) == 0) return std::nullopt;
  if (errno != EINPROGRESS) return std::string(std::strerror(errno));
  if (auto failed = wait_for_socket(fd, POLLOUT, clock, "connection timed out")) return failed;
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return std::string(std::strerror(error));
  return std::nullopt;
}

TextResult<int> open_connection(const std::string& host, std::uint16_t port, ExchangeClock& clock) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Failure{"failed to resolve " + host + ": " + gai_strerror(rc)};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::string last = "failed to resolve " + host;
  clock.step = "connecting";
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (clock.end <= Clock::now()) return Failure{clock.deadline_failure()};
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = "failed to connect to " + address_text(a->ai_addr) + ": " + std::strerror(errno);
      continue;
    }
    if (auto error = connect_within(fd, a->ai_addr, a->ai_addrlen, clock)) {
      ::close(fd);
      if (clock.passed) return Failure{std::move(*error)};
      last = "failed to connect to " + address_text(a->ai_addr) + ": " + *error;
      continue;
    }
    return fd;
  }
  return Failure{std::move(last)};
}

std::string ssl_io_error(SSL* ssl, int rc) {
  const int code = SSL_get_error(ssl, rc);
  if (code == SSL_ERROR_SYSCALL)
    return errno ? std::string(std::strerror(errno)) : std::string("unexpected end of connection");
  return openssl_error_text();
}

// Buffered reads over the TLS stream, with the body limit, within the clock.
class TlsReader {
 public:
  TlsReader(SSL* ssl, ExchangeClock& clock) : ssl_(ssl), clock_(clock) {}

  // Up to and including the next LF; end of data before any byte: none.
  TextResult<std::optional<std::string>> line() {
    std::string out;
    while (true) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return Failure{std::move(filled).error()};
        if (!*filled) {
          if (out.empty()) return std::optional<std::string>{};
          return std::optional<std::string>(std::move(out));
        }
      }
      const char c = buf_[pos_++];
      out.push_back(c);
      if (c == '\n') return std::optional<std::string>(std::move(out));
      if (out.size() > kTaxOfficeBodyLimit) return Failure{std::string("response body too large")};
    }
  }
  TextResult<void> exact(std::size_t count, std::string& into) {
    while (count > 0) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return Failure{std::move(filled).error()};
        if (!*filled) return Failure{std::string("unexpected end of data")};
      }
      const std::size_t take = std::min(count, len_ - pos_);
      into.append(buf_ + pos_, take);
      pos_ += take;
      count -= take;
    }
    return {};
  }
  TextResult<void> to_end(std::string& into) {
    while (true) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return Failure{std::move(filled).error()};
        if (!*filled) return {};
      }
      into.append(buf_ + pos_, len_ - pos_);
      pos_ = len_;
      if (into.size() > kTaxOfficeBodyLimit) return Failure{std::string("response body too large")};
    }
  }

 private:
  TextResult<bool> fill() {
    auto read = tls_call(ssl_, clock_, [this] { return SSL_read(ssl_, buf_, static_cast<int>(kBufferSize)); });
    if (!read) return Failure{std::move(read).error()};
    const int n = *read;
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
    const int code = SSL_get_error(ssl_, n);
    if (code == SSL_ERROR_ZERO_RETURN) return false;
    if (code == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0) return false;
    if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return false;
    }
    return Failure{ssl_io_error(ssl_, n)};
  }

  SSL* ssl_;
  ExchangeClock& clock_;
  char buf_[kBufferSize];
  std::size_t pos_ = 0, len_ = 0;
};

std::string without_line_end(std::string line) {
  std::string text = replace_invalid_utf8(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Unsigned decimal (or hexadecimal) with an optional "+", fitting 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

TextResult<CertificateHttpResponse> read_http_response(TlsReader& reader) {
  CertificateHttpResponse out;
  while (true) {
    auto status_line = reader.line();
    if (!status_line) return Failure{std::move(status_line).error()};
    if (!*status_line) return Failure{std::string("connection closed before the response ended")};
    const std::string line = without_line_end(std::move(**status_line));
    std::vector<std::string_view> pieces;
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = rest.find_first_of(" \t");
      pieces.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    auto status = pieces.size() >= 2 ? parse_unsigned(pieces[1], 10) : std::nullopt;
    if (!status || *status > 65535) return Failure{"status line " + line};
    out.status = static_cast<std::uint16_t>(*status);
    out.headers.clear();
    while (true) {
      auto header = reader.line();
      if (!header) return Failure{std::move(header).error()};
      if (!*header) return Failure{std::string("connection closed before the response ended")};
      const std::string text = without_line_end(std::move(**header));
      if (text.empty()) break;
      const auto colon = text.find(':');
      if (colon == std::string::npos) return Failure{"header " + text};
      out.headers.emplace_back(std::string(trim_white_space(std::string_view(text).substr(0, colon))),
                               std::string(trim_white_space(std::string_view(text).substr(colon + 1))));
    }
    if (out.status < 100 || out.status > 199) break;
  }
  const std::string* transfer = nullptr;
  const std::string* length = nullptr;
  for (const auto& [name, value] : out.headers) {
    if (!transfer && equals_ignore_case(name, "Transfer-Encoding")) transfer = &value;
    if (!length && equals_ignore_case(name, "Content-Length")) length = &value;
  }
  if (transfer && equals_ignore_case(*transfer, "chunked")) {
    while (true) {
      auto size_line = reader.line();
      if (!size_line) return Failure{std::move(size_line).error()};
      if (!*size_line) return Failure{std::string("connection closed before the response ended")};
      std::string text = without_line_end(std::move(**size_line));
      if (auto semicolon = text.find(';'); semicolon != std::string::npos) text.resize(semicolon);
      const std::string size_text(trim_white_space(text));
      auto size = parse_unsigned(size_text, 16);
      if (!size) return Failure{"chunk size " + size_text};
      if (*size == 0) break;
      if (*size > kTaxOfficeBodyLimit || out.body.size() + *size > kTaxOfficeBodyLimit)
        return Failure{std::string("response body too large")};
      if (auto read = reader.exact(*size, out.body); !read) return Failure{std::move(read).error()};
      auto end = reader.line();
      if (!end) return Failure{std::move(end).error()};
    }
  } else if (length) {
    auto size = parse_unsigned(*length, 10);
    if (!size) return Failure{"Content-Length " + *length};
    if (*size > kTaxOfficeBodyLimit) return Failure{std::string("response body too large")};
    if (auto read = reader.exact(*size, out.body); !read) return Failure{std::move(read).error()};
  } else if (auto read = reader.to_end(out.body); !read) {
    return Failure{std::move(read).error()};
  }
  return out;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A positive number of milliseconds from the environment.
std::optional<std::chrono::milliseconds> milliseconds_from_environment(std::string_view name) {
  const char* text = std::getenv(std::string(name).c_str());
  if (!text) return std::nullopt;
  const std::string_view view(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

std::chrono::milliseconds tax_office_exchange_deadline() {
  const auto set = milliseconds_from_environment(kTaxOfficeDeadlineSetting);
  if (!set) return kTaxOfficeExchangeDeadline;
  return std::min<std::chrono::milliseconds>(*set, kTaxOfficeExchangeDeadlineCap);
}

TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate) {
  const auto whole = tax_office_exchange_deadline();
  const auto start = Clock::now();
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Failure{parsed.error().message()};
  std::string host(parsed->host_address());
  if (host.empty()) return Failure{std::string("certificate request url has no host")};
  std::uint16_t port = 0;
  if (parsed->has_port()) {
    port = parsed->port_number();
  } else {
    const std::string scheme(parsed->scheme());
    if (scheme == "https" || scheme == "wss") port = 443;
    else if (scheme == "http" || scheme == "ws") port = 80;
    else if (scheme == "ftp") port = 21;
  }
  if (port == 0) return Failure{std::string("certificate request url has no port")};
  std::string target(parsed->encoded_path());
  if (target.empty()) target = "/";
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

  auto ctx = tls_context(certificate);
  if (!ctx) return Failure{std::move(ctx).error()};
  ExchangeClock clock{host, whole, start + whole};
  auto fd = open_connection(host, port, clock);
  if (!fd) return Failure{std::move(fd).error()};
  Socket socket{*fd};

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx->get()));
  if (!ssl) return Failure{openssl_error_text()};
  SSL_set_fd(ssl.get(), socket.fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  ERR_clear_error();
  clock.step = "in the TLS handshake";
  auto connected = tls_call(ssl.get(), clock, [&] { return SSL_connect(ssl.get()); });
  if (!connected) return Failure{std::move(connected).error()};
  if (*connected != 1) return Failure{ssl_io_error(ssl.get(), *connected)};

  std::string head = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  clock.step = "sending the request";
  for (std::string_view part : {std::string_view(head), body}) {
    while (!part.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(part.size(), 1 << 20));
      auto written = tls_call(ssl.get(), clock, [&] { return SSL_write(ssl.get(), part.data(), size); });
      if (!written) return Failure{std::move(written).error()};
      if (*written <= 0) return Failure{ssl_io_error(ssl.get(), *written)};
      part.remove_prefix(static_cast<std::size_t>(*written));
    }
  }
  clock.step = "reading the reply";
  auto reader = std::make_unique<TlsReader>(ssl.get(), clock);
  auto response = read_http_response(*reader);
  if (!response && clock.passed) return Failure{std::move(response).error()};
  if (!response) return Failure{"invalid HTTP response from " + host + ": " + response.error()};
  return std::move(*response);
}

}  // namespace velmora::fiscal
