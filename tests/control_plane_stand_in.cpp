/*
 * Runs an HTTPS server on a loopback port inside the test process, together with a certificate
 * authority that signs its certificate. TestCa builds a self-signed root and issues leaf
 * certificates from it; ControlPlaneStandIn loads one such leaf, binds a free port and runs an
 * io_context on a thread of its own. An accepted connection becomes a coroutine that reads
 * requests, records them, asks the script for a reply and writes it back. Once that thread runs,
 * the script and the recorded requests are shared with the test's thread under one mutex, and a
 * condition variable wakes waiters when a request arrives.
 */
#include "control_plane_stand_in.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
// Asio's TLS parts are compiled here: only the tests serve TLS.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace velmora::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer goes into the BIO's own memory and the text has no terminating zero, so it is
  // copied by length before BIO_free takes the memory away.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Values such as "hash" and "keyid" are worked out from this context: the first from the
  // subject's key, the second from the issuer's identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  // X509_add_ext appends a copy, so the extension made here is still this function's to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const std::string& name, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestCa::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->key = EVP_EC_gen("P-256");
  if (!keys_->key) throw std::runtime_error("test CA key");
  keys_->cert = new_certificate(keys_->key, name, 1);
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "keyid" in issue_for_loopback is taken from this identifier, so the CA certificate must
  // have it before a leaf is issued.
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  // The signature covers the fields and extensions set above; a change made after it would make
  // verification fail.
  X509_sign(keys_->cert, keys_->key, EVP_sha256());
  cert_pem_ = pem_of(keys_->cert);
}

TestCa::~TestCa() = default;

std::pair<std::string, std::string> TestCa::issue_for_loopback() const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = new_certificate(key, "127.0.0.1", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
  X509_sign(cert, keys_->key, EVP_sha256());
  auto out = std::make_pair(pem_of(cert), pem_of(key));
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

void TestCa::write_pem(const std::filesystem::path& file) const { std::ofstream(file) << cert_pem_; }

struct ControlPlaneStandIn::Server {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::vector<StandInRequest> recorded;
  Script script;

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Kept across requests, because a read may already take in the first bytes of the next request
    // on this connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      StandInRequest seen{std::string(request.method_string()), std::string(request.target()), {}, request.body(),
                          std::chrono::steady_clock::now()};
      for (const auto& field : request) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers[name] = std::string(field.value());
      }
      Script answer;
      {
        // The request is recorded before its reply is worked out, so a waiter sees it even while
        // the reply is held back. The script is copied here and called after the lock is released,
        // so it may itself call requests() or set_script() without a deadlock.
        std::lock_guard guard(lock);
        recorded.push_back(seen);
        answer = script;
      }
      arrived.notify_all();
      StandInReply reply = answer ? answer(seen) : StandInReply{404, "{}"};
      // Suspends this connection's coroutine and leaves the thread free to serve others; a script
      // that blocks would hold up all of them.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      response.set(http::field::content_type, "application/json");
      response.body() = std::move(reply.body);
      response.prepare_payload();
      response.keep_alive(request.keep_alive());
      co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !request.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

ControlPlaneStandIn::ControlPlaneStandIn(const TestCa& ca, Script script) : server_(std::make_unique<Server>()) {
  auto [cert, key] = ca.issue_for_loopback();
  server_->tls.use_certificate_chain(asio::buffer(cert));
  server_->tls.use_private_key(asio::buffer(key), asio::ssl::context::pem);
  server_->script = std::move(script);
  // Port 0 lets the system choose a free port; origin() reads the chosen one back from the
  // acceptor.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  server_->acceptor.open(at.protocol());
  server_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  server_->acceptor.bind(at);
  server_->acceptor.listen();
  // Spawned before the thread starts, so that run() finds work waiting; with none it would return
  // at once.
  asio::co_spawn(server_->io, server_->accept(), asio::detached);
  server_->thread = std::thread([s = server_.get()] { s->io.run(); });
}

ControlPlaneStandIn::~ControlPlaneStandIn() {
  // stop() makes run() return even with connections open, and the join keeps the thread from using
  // the server while it is destroyed.
  server_->io.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

std::string ControlPlaneStandIn::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_->acceptor.local_endpoint().port());
}

void ControlPlaneStandIn::set_script(Script script) {
  std::lock_guard guard(server_->lock);
  server_->script = std::move(script);
}

std::vector<StandInRequest> ControlPlaneStandIn::requests() const {
  std::lock_guard guard(server_->lock);
  return server_->recorded;
}

bool ControlPlaneStandIn::wait_until(const std::function<bool(const std::vector<StandInRequest>&)>& done,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock guard(server_->lock);
  return server_->arrived.wait_for(guard, limit, [&] { return done(server_->recorded); });
}

}  // namespace velmora::testing
