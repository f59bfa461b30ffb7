#include "fiscal/tax_office_client.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/openssl_errors.hpp"
#include "base/socket_unsent.hpp"
#include "base/text.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {

std::string_view embedded_trust_bundle();

namespace {

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";
constexpr std::string_view kDeadlineWords = " passed its deadline of ";

std::string openssl_error_text() { return drain_openssl_errors("TLS error"); }

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct EasyFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct ListFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

using Clock = std::chrono::steady_clock;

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

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// One exchange's state, shared with libcurl's callbacks.
struct Exchange {
  const FiscalCertificate* certificate = nullptr;
  std::string host;
  std::size_t body_size = 0;
  std::chrono::milliseconds idle_limit{};
  CURL* easy = nullptr;

  CertificateHttpResponse response;
  std::size_t head_bytes = 0;
  std::size_t head_lines = 0;
  bool in_body = false;
  std::optional<std::string> failure;  // a callback's own reason to end the exchange

  // Progress: bytes taken and received, and the request's bytes still queued
  // in the kernel; the last time any of them moved.
  curl_off_t sent = -1;
  curl_off_t received = -1;
  int queued = -1;
  Clock::time_point moved = Clock::now();
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::string address;       // the last address a connection was opened to
  bool connecting = false;   // a socket was opened
  bool tcp_connected = false;
  bool connected = false;    // the TLS handshake ended
  bool reply_began = false;  // a record of application data came after it
};

// Notes the first record of the reply, whole lines or not.
void watch_records(int write, int, int content_type, const void* buf, std::size_t len, SSL* ssl, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (write || !exchange->connected || len == 0) return;
  // TLS 1.3 hides each record's type inside it.
  const int wanted = SSL_version(ssl) == TLS1_3_VERSION ? SSL3_RT_INNER_CONTENT_TYPE : SSL3_RT_HEADER;
  if (content_type == wanted && static_cast<const unsigned char*>(buf)[0] == SSL3_RT_APPLICATION_DATA)
    exchange->reply_began = true;
}

// The client's trust, certificate and TLS settings on the connection's
// context, as libcurl hands it over before the handshake.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  ERR_clear_error();
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    exchange->failure = openssl_error_text();
    return CURLE_SSL_CERTPROBLEM;
  }
  for (X509* cert : embedded_trust_certificates()) X509_STORE_add_cert(store, cert);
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
  SSL_CTX_set_cert_store(ctx, store);  // the context owns it now, in place of libcurl's
  SSL_CTX_set_options(ctx, (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) | SSL_OP_NO_COMPRESSION |
                               SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_msg_callback(ctx, &watch_records);
  SSL_CTX_set_msg_callback_arg(ctx, exchange);
  const auto fail = [&](std::string text) {
    exchange->failure = std::move(text);
    return CURLE_SSL_CERTPROBLEM;
  };
  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) return fail(openssl_error_text());
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  const std::string& host = exchange->host;
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  const FiscalCertificate& certificate = *exchange->certificate;
  if (SSL_CTX_use_certificate(ctx, certificate.certificate.get()) != 1) return fail(openssl_error_text());
  SSL_CTX_clear_extra_chain_certs(ctx);
  for (const auto& ca : certificate.chain) {
    X509_up_ref(ca.get());
    if (SSL_CTX_add_extra_chain_cert(ctx, ca.get()) != 1) {
      X509_free(ca.get());
      return fail(openssl_error_text());
    }
  }
  if (SSL_CTX_use_PrivateKey(ctx, certificate.private_key.get()) != 1) return fail(openssl_error_text());
  if (SSL_CTX_check_private_key(ctx) != 1) return fail("certificate and private key do not match: " + openssl_error_text());
  return CURLE_OK;
}

std::string address_text(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// The request's bytes the kernel still holds for the peer; -1 without a socket.
int queued_bytes(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return -1;
  return unsent_bytes(socket);
}

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->connecting = true;
  exchange->address = address_text(&address->addr);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  exchange->socket = fd;
  return fd;
}

// Whether the socket reached its peer, noted as libcurl closes it. A
// request still queued in the kernel is dropped, not sent on after the
// exchange ended: the agency gets no request the try counts as failed.
int close_socket(void* user, curl_socket_t fd) {
  auto* exchange = static_cast<Exchange*>(user);
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) exchange->tcp_connected = true;
  drop_unsent_at_close(fd);
  if (exchange->socket == fd) exchange->socket = CURL_SOCKET_BAD;
  return ::close(fd);
}

int mark_connected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

std::string without_line_end(std::string_view line) {
  std::string text = replace_invalid_utf8(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Every status and header line of the reply, counted against the head's
// bounds; the final answer's headers are kept.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange->in_body) return n;  // trailers
  exchange->head_bytes += n;
  exchange->head_lines += 1;
  if (exchange->head_bytes > kTaxOfficeHeadLimit || exchange->head_lines > kTaxOfficeHeadLineLimit) {
    exchange->failure = "reply head too large (over " + std::to_string(kTaxOfficeHeadLimit / 1024) + " KiB or " +
                        std::to_string(kTaxOfficeHeadLineLimit) + " lines)";
    return 0;
  }
  const std::string text = without_line_end(std::string_view(data, n));
  if (text.empty()) return n;
  if (text.starts_with("HTTP/")) {
    exchange->response.headers.clear();  // an interim answer's headers are not the reply's
    return n;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    exchange->failure = "header " + text;
    return 0;
  }
  exchange->response.headers.emplace_back(std::string(trim_white_space(std::string_view(text).substr(0, colon))),
                                          std::string(trim_white_space(std::string_view(text).substr(colon + 1))));
  return n;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  exchange->in_body = true;
  if (exchange->response.body.size() + n > kTaxOfficeBodyLimit) {
    exchange->failure = "response body too large";
    return 0;
  }
  exchange->response.body.append(data, n);
  return n;
}


// Ends the exchange once nothing has moved for the idle limit: an upload
// still leaving the host counts as moving.
int judge_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* exchange = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  const int queued = queued_bytes(exchange->socket);
  if (sent != exchange->sent || received != exchange->received || queued != exchange->queued) {
    exchange->sent = sent;
    exchange->received = received;
    exchange->queued = queued;
    exchange->moved = now;
    return 0;
  }
  if (now - exchange->moved < exchange->idle_limit) return 0;
  exchange->failure = "operation timed out";
  return 1;
}

// The step an exchange ended at, for the failure's text.
const char* step_of(const Exchange& exchange) {
  curl_off_t sent = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  if (exchange.head_bytes > 0 || exchange.reply_began) return "reading the reply";
  if (exchange.connected) {
    if (sent < static_cast<curl_off_t>(exchange.body_size) || exchange.queued > 0) return "sending the request";
    return "waiting for the reply";
  }
  if (exchange.tcp_connected) return "in the TLS handshake";
  if (exchange.connecting) return "connecting";
  return "resolving the address";
}

std::string deadline_failure(const Exchange& exchange, std::chrono::milliseconds whole) {
  const auto ms = whole.count();
  const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "tax office exchange with " + exchange.host + std::string(kDeadlineWords) + limit + " while " +
         step_of(exchange);
}

// The text of a failed transfer.
std::string failure_text(CURLcode code, const Exchange& exchange, const char* error, std::chrono::milliseconds whole) {
  if (code == CURLE_OPERATION_TIMEDOUT) return deadline_failure(exchange, whole);
  const std::string said = error && *error ? std::string(error) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "failed to resolve " + exchange.host + ": " + said;
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(exchange.easy, CURLINFO_OS_ERRNO, &os_error);
      return "failed to connect to " + exchange.address + ": " +
             (os_error ? std::string(std::strerror(static_cast<int>(os_error))) : said);
    }
    default:
      break;
  }
  std::string reason;
  if (exchange.failure) {
    reason = *exchange.failure;
  } else if (code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE) {
    reason = "connection closed before the response ended";
  } else if (code == CURLE_FILESIZE_EXCEEDED) {
    reason = "response body too large";
  } else {
    reason = said;
  }
  if (exchange.connected) return "invalid HTTP response from " + exchange.host + ": " + reason;
  return reason;
}

bool has_header(const HttpHeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() && std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

std::chrono::milliseconds tax_office_exchange_deadline() {
  const auto fallback = std::chrono::milliseconds(kTaxOfficeExchangeDeadline).count();
  return std::chrono::milliseconds(whole_setting_or(kTaxOfficeDeadline, static_cast<std::uint64_t>(fallback)));
}

bool passed_deadline_unanswered(std::string_view failure) {
  return failure.starts_with("tax office exchange with ") && failure.find(kDeadlineWords) != std::string_view::npos &&
         (failure.ends_with(" while sending the request") || failure.ends_with(" while waiting for the reply"));
}

TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate,
                                                                 std::chrono::milliseconds idle_limit) {
  const auto whole = tax_office_exchange_deadline();
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Failure{parsed.error().message()};
  std::string host(parsed->host_address());
  if (host.empty()) return Failure{std::string("certificate request url has no host")};
  if (!parsed->has_port() && parsed->scheme() != "https")
    return Failure{std::string("certificate request url has no port")};

  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Failure{std::string("HTTPS client could not be started")};
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return Failure{std::string("HTTPS client could not be started")};

  Exchange exchange;
  exchange.certificate = &certificate;
  exchange.host = host;
  exchange.body_size = body.size();
  exchange.idle_limit = idle_limit;
  exchange.easy = easy.get();

  // The request's head as the agencies have always received it: Host (no
  // port), Content-Length, Connection, then the caller's headers; none of
  // libcurl's own.
  std::vector<std::string> lines = {"Host: " + host, "Content-Length: " + std::to_string(body.size()),
                                    "Connection: close"};
  // libcurl drops a header without a value; one rides on the line before it.
  for (const auto& [name, value] : headers) {
    if (value.empty()) lines.back() += "\r\n" + name + ": ";
    else lines.push_back(name + ": " + value);
  }
  lines.emplace_back("Accept:");
  lines.emplace_back("Expect:");
  if (!has_header(headers, "Content-Type")) lines.emplace_back("Content-Type:");
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return Failure{std::string("HTTPS client could not be started")};
    if (!list) list.reset(next);  // appending keeps the list's head
  }

  char error[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Straight to the office, as before: no proxy named by the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &set_up_tls);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &exchange);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &mark_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &judge_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kTaxOfficeBodyLimit));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &take_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) return Failure{failure_text(code, exchange, error, whole)};
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<std::uint16_t>(status);
  return std::move(exchange.response);
}

}  // namespace velmora::fiscal
