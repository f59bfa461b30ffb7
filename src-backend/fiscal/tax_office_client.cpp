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
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/openssl_errors.hpp"
#include "base/socket_unsent.hpp"
#include "base/text.hpp"
#include "base/tls_key_log.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {

std::string_view embedded_trust_bundle();

namespace {

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";
// libcurl's own bounds on one line of the head and of the trailer.
constexpr std::size_t kHeadLineBound = CURL_MAX_HTTP_HEADER;
constexpr std::size_t kTrailerLineBound = 4 * 1024;
constexpr std::string_view kSendingWords = "sending the request to ";
constexpr std::string_view kWaitingWords = "waiting for the answer from ";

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

// The trust store of the embedded bundle and the peers' anchor text, built
// once per anchor text and shared by every context that uses it: adding the
// bundle's certificates to a fresh store took most of a handshake's CPU.
X509_STORE* shared_trust_store(const std::string& anchor_pem) {
  static std::mutex lock;
  static X509_STORE* kept = nullptr;
  static std::string kept_for;
  std::lock_guard guard(lock);
  if (!kept || kept_for != anchor_pem) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (X509* cert : embedded_trust_certificates()) X509_STORE_add_cert(store, cert);
    if (!anchor_pem.empty()) {
      std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(anchor_pem.data(), static_cast<int>(anchor_pem.size())));
      while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
    }
    ERR_clear_error();
    if (kept) X509_STORE_free(kept);  // contexts still holding it keep their reference
    kept = store;
    kept_for = anchor_pem;
  }
  X509_STORE_up_ref(kept);
  return kept;
}

// The trust anchor file's text (the test peers' anchor), empty without one.
std::string extra_anchor_text() {
  std::string text;
  if (auto anchor = extra_trust_anchor_file()) {
    std::ifstream file(*anchor, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return text;
}

// The TLS sessions of earlier exchanges made with one client certificate
// (and its chain) under one trust: a later connection to the same agency
// resumes its last session instead of a full handshake (no signature with
// the certificate's key, no check of the agency's chain again). libcurl
// keys the sessions by host and port; another certificate or trust gets a
// share of its own, so a session never stands for a certificate it was not
// made with.
class SessionShare {
 public:
  SessionShare() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SessionShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SessionShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;
  ~SessionShare() {
    if (share_) curl_share_cleanup(share_);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SessionShare*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SessionShare*>(user)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }
  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// SHA-256 of the certificate and its chain, then the trust text: what a
// kept session was made with.
std::string session_key(const FiscalCertificate& certificate, const std::string& anchor_pem) {
  std::string key;
  const auto add = [&](X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (cert && X509_digest(cert, EVP_sha256(), digest, &size) == 1) key.append(reinterpret_cast<char*>(digest), size);
    key.push_back('|');
  };
  add(certificate.certificate.get());
  for (const auto& ca : certificate.chain) add(ca.get());
  key += anchor_pem;
  return key;
}

// The share for this certificate and trust; the one kept is replaced when
// either changes (exchanges still holding the old one keep it to their end).
// The slot lives to the process's end, never freed, so no exit handler
// frees sessions after the TLS library has.
std::shared_ptr<SessionShare> session_share(const FiscalCertificate& certificate, const std::string& anchor_pem) {
  static std::mutex lock;
  static auto* kept = new std::shared_ptr<SessionShare>();
  static auto* kept_for = new std::string();
  std::string key = session_key(certificate, anchor_pem);
  std::lock_guard guard(lock);
  if (!*kept || *kept_for != key) {
    auto made = std::make_shared<SessionShare>();
    if (!made->get()) return nullptr;
    *kept = std::move(made);
    *kept_for = std::move(key);
  }
  return *kept;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Where an exchange is, for the text of a failure.
enum class Step { Resolving, Connecting, Handshake, Sending, Waiting, Reading };

// One exchange's state, shared with libcurl's callbacks.
struct Exchange {
  const FiscalCertificate* certificate = nullptr;
  std::string host;
  std::string anchor_pem;  // the extra trust anchor's text, read once per exchange
  std::size_t body_size = 0;
  std::chrono::milliseconds idle_limit{};
  // Whether whoever asked for the exchange has given up on it.
  std::function<bool()> caller_left;
  CURL* easy = nullptr;

  CertificateHttpResponse response;
  std::size_t head_bytes = 0;
  std::size_t head_lines = 0;
  bool interim = false;    // the head being read is a 1xx answer's
  // The records read when the last interim head ended, while no line of
  // another head has come since: the final answer has not begun.
  std::optional<std::size_t> interim_ended_at;
  bool head_done = false;  // the final answer's head ended: later lines are its trailer
  std::size_t trailer_bytes = 0;
  std::size_t trailer_lines = 0;
  bool in_body = false;
  // A callback's own reason to end the exchange, and the step it was at.
  std::optional<std::string> failure;
  std::optional<Step> failure_step;

  // Progress: bytes taken and received, and the request's bytes still queued
  // in the kernel; the last time any of them moved.
  curl_off_t sent = -1;
  curl_off_t received = -1;
  int queued = -1;
  std::size_t records_seen = 0;  // records read at the last look
  Clock::time_point moved = Clock::now();
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::string address;       // the last address a connection was opened to
  bool connecting = false;   // a socket was opened
  bool tcp_connected = false;
  bool connected = false;    // the TLS handshake ended
  bool reply_began = false;  // a record of application data came after it
  std::size_t records_read = 0;  // such records, each a sign of progress
  // After the handshake: record headers read, and records whose content was
  // read (TLS 1.3 hides the type inside); more headers than contents at a
  // failure is a record that could not be read.
  std::size_t records_headed = 0;
  std::size_t records_opened = 0;
  bool unreadable_record = false;  // a TLS 1.2 record of no known type
  bool tls13 = false;
};

// Notes the first record of the reply, whole lines or not.
void watch_records(int write, int, int content_type, const void* buf, std::size_t len, SSL* ssl, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (write || !exchange->connected || len == 0) return;
  const unsigned char type = static_cast<const unsigned char*>(buf)[0];
  // TLS 1.3 hides each record's type inside it.
  const bool inner = SSL_version(ssl) == TLS1_3_VERSION;
  exchange->tls13 = inner;
  if (content_type == SSL3_RT_HEADER) {
    exchange->records_headed += 1;
    if (!inner && (type < SSL3_RT_CHANGE_CIPHER_SPEC || type > SSL3_RT_APPLICATION_DATA))
      exchange->unreadable_record = true;
  }
  if (content_type == SSL3_RT_INNER_CONTENT_TYPE) exchange->records_opened += 1;
  if (content_type == (inner ? SSL3_RT_INNER_CONTENT_TYPE : SSL3_RT_HEADER) && type == SSL3_RT_APPLICATION_DATA) {
    exchange->reply_began = true;
    exchange->records_read += 1;
  }
}

// Whether a record came after the handshake that could not be read.
bool got_unreadable_record(const Exchange& exchange) {
  return exchange.unreadable_record || (exchange.tls13 && exchange.records_headed > exchange.records_opened);
}

// The client's trust, certificate and TLS settings on the connection's
// context, as libcurl hands it over before the handshake.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  ERR_clear_error();
  X509_STORE* store = shared_trust_store(exchange->anchor_pem);
  if (!store) {
    exchange->failure = openssl_error_text();
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_cert_store(ctx, store);  // the context holds a reference now, in place of libcurl's
  SSL_CTX_set_options(ctx, (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) | SSL_OP_NO_COMPRESSION |
                               SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_msg_callback(ctx, &watch_records);
  SSL_CTX_set_msg_callback_arg(ctx, exchange);
  log_no_tls_keys(ctx);  // whatever SSLKEYLOGFILE said as libcurl started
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

bool reached_peer(curl_socket_t fd) {
  if (fd == CURL_SOCKET_BAD) return false;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

// Whether the socket reached its peer, noted as libcurl closes it. A
// request still queued in the kernel is dropped, not sent on after the
// exchange ended: the agency gets no request the try counts as failed.
int close_socket(void* user, curl_socket_t fd) {
  auto* exchange = static_cast<Exchange*>(user);
  if (reached_peer(fd)) exchange->tcp_connected = true;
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

// Ends the exchange from a callback with `reason`, at the step it is at.
std::size_t fail_with(Exchange& exchange, std::string reason, Step step) {
  exchange.failure = std::move(reason);
  exchange.failure_step = step;
  return 0;
}

std::string bytes_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes / 1024) + " KiB";
}

// Lines of the final answer's trailer (after a chunked body) have bounds of
// their own, of the head's size.
std::size_t take_trailer(Exchange& exchange, std::size_t n) {
  exchange.trailer_bytes += n;
  exchange.trailer_lines += 1;
  if (exchange.trailer_bytes > kTaxOfficeTrailerLimit)
    return fail_with(exchange, "the trailer passed " + bytes_text(kTaxOfficeTrailerLimit), Step::Reading);
  if (exchange.trailer_lines > kTaxOfficeTrailerLineLimit)
    return fail_with(exchange, "the trailer passed " + std::to_string(kTaxOfficeTrailerLineLimit) + " lines",
                     Step::Reading);
  return n;
}

// Every status and header line of the reply, counted against the head's
// bounds, and the trailer's lines against theirs; the final answer's
// headers are kept.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange->head_done || exchange->in_body) return take_trailer(*exchange, n);
  exchange->head_bytes += n;
  exchange->head_lines += 1;
  if (exchange->head_bytes > kTaxOfficeHeadLimit)
    return fail_with(*exchange, "the head passed " + bytes_text(kTaxOfficeHeadLimit), Step::Reading);
  if (exchange->head_lines > kTaxOfficeHeadLineLimit)
    return fail_with(*exchange, "the head passed " + std::to_string(kTaxOfficeHeadLineLimit) + " lines",
                     Step::Reading);
  const std::string text = without_line_end(std::string_view(data, n));
  exchange->interim_ended_at.reset();
  if (text.empty()) {
    if (exchange->interim) exchange->interim_ended_at = exchange->records_read;
    else exchange->head_done = true;
    return n;
  }
  if (text.starts_with("HTTP/")) {
    exchange->response.headers.clear();  // an interim answer's headers are not the reply's
    const auto space = text.find(' ');
    exchange->interim = space != std::string::npos && text.compare(space + 1, 1, "1") == 0;
    return n;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) return fail_with(*exchange, "a header line without a colon: " + text, Step::Reading);
  exchange->response.headers.emplace_back(std::string(trim_white_space(std::string_view(text).substr(0, colon))),
                                          std::string(trim_white_space(std::string_view(text).substr(colon + 1))));
  return n;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  exchange->in_body = true;
  if (exchange->response.body.size() + n > kTaxOfficeBodyLimit)
    return fail_with(*exchange, "the body passed " + bytes_text(kTaxOfficeBodyLimit), Step::Reading);
  exchange->response.body.append(data, n);
  return n;
}

// Whether a byte of the final answer has come: an interim answer (100
// Continue, 103 Early Hints) whose head has ended is not its start.
bool answer_began(const Exchange& exchange) {
  if (!exchange.reply_began && exchange.head_bytes == 0) return false;
  return !exchange.interim_ended_at || *exchange.interim_ended_at != exchange.records_read;
}

// The whole request has left the host (none of it queued in the kernel)
// and no byte of the answer has come: the agency is working on it.
bool waiting_for_answer(const Exchange& exchange, curl_off_t sent, int queued) {
  return exchange.connected && sent >= static_cast<curl_off_t>(exchange.body_size) && queued == 0 &&
         !answer_began(exchange);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The step an exchange is at, given its upload's progress.
Step step_at(const Exchange& exchange, curl_off_t sent, int queued) {
  if (answer_began(exchange)) return Step::Reading;
  if (exchange.connected) {
    if (sent < static_cast<curl_off_t>(exchange.body_size) || queued > 0) return Step::Sending;
    return Step::Waiting;
  }
  if (exchange.tcp_connected || reached_peer(exchange.socket)) return Step::Handshake;
  if (exchange.connecting) return Step::Connecting;
  return Step::Resolving;
}

// Ends the exchange once nothing has moved for the idle limit: an upload
// still leaving the host counts as moving, and the wait for an answer to a
// request that has wholly left is bounded by the exchange's deadline alone.
int judge_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* exchange = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  const int queued = queued_bytes(exchange->socket);
  if (exchange->caller_left && exchange->caller_left()) {
    fail_with(*exchange, "the caller left", step_at(*exchange, sent, queued));
    return 1;
  }
  if (sent != exchange->sent || received != exchange->received || queued != exchange->queued ||
      exchange->records_read != exchange->records_seen) {
    exchange->sent = sent;
    exchange->received = received;
    exchange->queued = queued;
    exchange->records_seen = exchange->records_read;
    exchange->moved = now;
    return 0;
  }
  if (waiting_for_answer(*exchange, sent, queued)) {
    exchange->moved = now;
    return 0;
  }
  if (now - exchange->moved < exchange->idle_limit) return 0;
  fail_with(*exchange, "no progress for " + seconds_text(exchange->idle_limit), step_at(*exchange, sent, queued));
  return 1;
}

// The step an exchange ended at.
Step step_of(const Exchange& exchange) {
  if (exchange.failure_step) return *exchange.failure_step;
  curl_off_t sent = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  return step_at(exchange, sent, exchange.queued);
}

// The step's words with the host: what a failure's text begins with.
std::string step_words(Step step, const Exchange& exchange) {
  switch (step) {
    case Step::Resolving:
      return "resolving " + exchange.host;
    case Step::Connecting:
      return "connecting to " + exchange.host + (exchange.address.empty() ? "" : " (" + exchange.address + ")");
    case Step::Handshake:
      return "tls handshake with " + exchange.host;
    case Step::Sending:
      return std::string(kSendingWords) + exchange.host;
    case Step::Waiting:
      return std::string(kWaitingWords) + exchange.host;
    case Step::Reading:
      break;
  }
  return "reading the answer from " + exchange.host;
}

// What ended a failed transfer, in the words of the bound or the peer.
std::string failure_reason(CURLcode code, const Exchange& exchange, Step step, const char* error,
                           std::chrono::milliseconds whole) {
  if (exchange.failure) return *exchange.failure;
  const std::string said = error && *error ? std::string(error) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "the deadline of " + seconds_text(whole) + " passed";
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(exchange.easy, CURLINFO_OS_ERRNO, &os_error);
      return os_error ? std::string(std::strerror(static_cast<int>(os_error))) : said;
    }
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return step == Step::Reading ? "the connection closed before the answer ended"
                                   : "the connection closed without an answer";
    case CURLE_FILESIZE_EXCEEDED:
      return "the body passed " + bytes_text(kTaxOfficeBodyLimit);
    case CURLE_OUT_OF_MEMORY:  // libcurl's bound on one header line
      if (step == Step::Reading && !exchange.in_body) return "a header line passed " + bytes_text(kHeadLineBound);
      break;
    case CURLE_RECV_ERROR:  // libcurl's bound on one trailer line
      if (said == "Out of memory in chunked-encoding") return "a trailer line passed " + bytes_text(kTrailerLineBound);
      break;
    default:
      break;
  }
  return said;
}

// Whether libcurl ends with `code` only in the TLS handshake.
bool handshake_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The step a failed transfer ended at: where libcurl's code says it was
// when that says more than the progress seen (a reset handshake is past
// connecting; a record that could not be read is part of the answer).
Step failed_step(CURLcode code, const Exchange& exchange) {
  if (exchange.failure_step) return *exchange.failure_step;
  if (code == CURLE_COULDNT_RESOLVE_HOST) return Step::Resolving;
  if (code == CURLE_COULDNT_CONNECT) return Step::Connecting;
  if (handshake_failure(code) && !exchange.connected) return Step::Handshake;
  if (code == CURLE_RECV_ERROR && exchange.connected && got_unreadable_record(exchange)) return Step::Reading;
  return step_of(exchange);
}

// The text of a failed transfer: the step with the host, then what ended it.
std::string failure_text(CURLcode code, const Exchange& exchange, const char* error, std::chrono::milliseconds whole) {
  const Step step = failed_step(code, exchange);
  return step_words(step, exchange) + ": " + failure_reason(code, exchange, step, error, whole);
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

std::string answer_failure(const CertificateHttpResponse& response, std::string_view text) {
  return std::string(text) + " (answer from " + response.host + ")";
}

bool ended_unanswered(std::string_view failure) {
  return failure.starts_with(kSendingWords) || failure.starts_with(kWaitingWords);
}

TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate,
                                                                 std::chrono::milliseconds idle_limit,
                                                                 std::function<bool()> caller_left) {
  const auto whole = tax_office_exchange_deadline();
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Failure{parsed.error().message()};
  std::string host(parsed->host_address());
  if (host.empty()) return Failure{std::string("certificate request url has no host")};
  if (!parsed->has_port() && parsed->scheme() != "https")
    return Failure{std::string("certificate request url has no port")};

  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Failure{std::string("HTTPS client could not be started")};
  // Declared before the handle: the share outlives every handle using it.
  std::shared_ptr<SessionShare> sessions;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return Failure{std::string("HTTPS client could not be started")};

  Exchange exchange;
  exchange.certificate = &certificate;
  exchange.host = host;
  exchange.anchor_pem = extra_anchor_text();
  exchange.body_size = body.size();
  exchange.idle_limit = idle_limit;
  exchange.caller_left = std::move(caller_left);
  exchange.easy = easy.get();
  sessions = session_share(certificate, exchange.anchor_pem);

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
  // A fresh connection each time (the request says "Connection: close"),
  // its TLS session resumed from the share when the agency allows it.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, sessions ? 1L : 0L);
  if (sessions) curl_easy_setopt(e, CURLOPT_SHARE, sessions->get());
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
  exchange.response.host = exchange.host;
  return std::move(exchange.response);
}

}  // namespace velmora::fiscal
