/*
 * Carries the agent's calls to the control plane and turns each reply into data or an error text.
 * The request methods build a path, go through exchange and decode the JSON envelope it brings
 * back. exchange drives a single easy handle through a multi handle, which lets it look at the
 * stop flag while it waits. Both handles are reused from call to call, so a client serves one
 * request at a time.
 */
#include "app/host_agent/host_agent_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include "base/tls_key_log.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kHttpsOnly = "control plane origin must use https";
constexpr std::string_view kTooLarge = "control plane response is too large";

// What take_body gathers during one exchange. The flag records that the size limit ended the
// transfer, which the curl code alone would show as a general write error.
struct Transfer {
  std::string body;
  bool too_large = false;
};

// The payload a reply must carry.
template <class Data>
TextResult<Data> required_payload(const ControlPlaneReply& reply) {
  auto envelope = read_control_plane_envelope<Data>(reply.body);
  if (!envelope) return "error decoding response body: " + envelope.error();
  // Missing data is an error here even with status 200, unlike in read_control_plane_reply with
  // none_on_200. Data that is present is accepted whatever the status.
  if (!envelope->data) return control_plane_error_from_status(envelope->error, reply.status);
  return std::move(*envelope->data);
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // libcurl may deliver a reply in several pieces, so the sum is checked before each append. With
  // 1,048,000 bytes held, another 600 would make 1,048,600, above the limit of 1,048,576;
  // returning less than n then makes libcurl abort. A body of exactly the limit passes.
  if (transfer->body.size() + n > kControlPlaneMaxReplyBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

// Logs no TLS keys and adds the extra trusted certificates, when named, to
// the store the default ones are in.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void* user) {
  log_no_tls_keys(ssl_ctx);
  const auto* file = static_cast<const std::string*>(user);
  if (file->empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // A named file that cannot be loaded fails the connection instead of going on with the default
  // certificates alone.
  if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

// Owns the two curl handles and keeps curl's types out of the header. Either may be null if its
// creation failed, which exchange checks before use.
struct ControlPlaneClient::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Handle() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    easy = curl_easy_init();
    multi = curl_multi_init();
  }
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string control_plane_error_from_status(const std::optional<ControlPlaneError>& error, long status) {
  if (error) return error->code + ": " + error->message;
  return "control plane response is missing an error with status " + std::to_string(status);
}

ControlPlaneClient::ControlPlaneClient(std::string origin, ControlPlaneTimeouts timeouts,
                                       const std::atomic<bool>* stop)
    : handle_(std::make_unique<Handle>()), origin_(std::move(origin)), timeouts_(timeouts), stop_(stop) {
  // Read once, at construction. An unset or empty variable leaves ca_file_ empty, which set_up_tls
  // takes as no extra certificates.
  if (const char* file = std::getenv("VELMORA_CONTROL_PLANE_CA_FILE"); file && *file) ca_file_ = file;
}

ControlPlaneClient::~ControlPlaneClient() = default;

TextResult<ControlPlaneReply> ControlPlaneClient::exchange(std::string_view path, const std::optional<std::string>& body,
                                                           std::optional<std::string_view> host_auth_token) {
  // Checked before anything is sent, so no token or body leaves over another scheme. The
  // comparison is case-sensitive.
  if (!origin_.starts_with("https://")) return std::string(kHttpsOnly);
  if (!handle_->easy || !handle_->multi) return std::string("control plane client could not be created");
  CURL* easy = handle_->easy;
  // Clears the previous request's options, among them its method and its pointers to locals that
  // no longer exist. Live connections survive a reset and can be reused.
  curl_easy_reset(easy);
  const std::string url = origin_ + std::string(path);
  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string auth_header;
  if (host_auth_token) {
    auth_header = "X-Host-Auth-Token: " + std::string(*host_auth_token);
    headers = curl_slist_append(headers, auth_header.c_str());
  }
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  // No "Expect: 100-continue" pause before a body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect comes back as an ordinary reply, so the token and body are not sent on to another
  // address.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &set_up_tls);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca_file_);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  // This limit covers the whole transfer, connecting included.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.request.count()));
  // Stops a reply whose announced length is too large before its body is read; take_body covers
  // replies that announce no length.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kControlPlaneMaxReplyBytes));
  // Keeps libcurl from using signals for its timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes, so body must stay alive until the
    // handle is removed below.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = CURLE_OK;
  bool stopped = false;
  curl_multi_add_handle(handle_->multi, easy);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(handle_->multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(handle_->multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        code = msg->data.result;
        done = true;
      }
    }
    // Completion is looked at before the stop flag, so a reply that has fully arrived is still
    // returned during a stop.
    if (done) break;
    if (stop_ && stop_->load()) {
      stopped = true;
      break;
    }
    // Returns early on socket activity; otherwise the 100 ms cap bounds how long a stop can go
    // unnoticed.
    curl_multi_poll(handle_->multi, nullptr, 0, 100, nullptr);
  }
  // Both ways out of the loop come through here. The handle has to leave the multi handle before
  // it can be added again, and the header list may be freed only once the transfer no longer uses
  // it.
  curl_multi_remove_handle(handle_->multi, easy);
  curl_slist_free_all(headers);
  // The order of these checks matters. After a stop, code is still CURLE_OK and a partial body
  // would pass for a reply; an oversized body ends in a write error and would otherwise be
  // reported as a failed send.
  if (stopped) return std::string("control plane request stopped: backend shutting down");
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::string(kTooLarge);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_text[0]) text += std::string(": ") + error_text;
    return "error sending request for url (" + url + "): " + text;
  }
  long status = 0;
  // HTTP error statuses are not transport failures: a 500 is returned with its body, so that the
  // caller can read the error in the envelope.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return ControlPlaneReply{status, std::move(transfer.body)};
}

TextResult<HostLeaseData> ControlPlaneClient::request_host_lease(const HostLeaseRequest& body) {
  VELMORA_ASSIGN_OR_RETURN(auto reply, exchange("/v1/edge/host-leases", write_control_plane_body(body)));
  return required_payload<HostLeaseData>(reply);
}

TextResult<HostHeartbeatData> ControlPlaneClient::send_host_heartbeat(const HostHeartbeatRequest& body) {
  VELMORA_ASSIGN_OR_RETURN(auto reply, exchange("/v1/edge/host-heartbeats", write_control_plane_body(body)));
  return required_payload<HostHeartbeatData>(reply);
}

TextResult<std::optional<HostCommandData>> ControlPlaneClient::claim_next_host_command(
    std::string_view terminal_id, std::string_view host_auth_token) {
  const std::string path = "/v1/edge/hosts/" + std::string(terminal_id) + "/commands/next";
  // No body makes this a GET, so the token travels in a header; the heartbeat and sync requests
  // carry it in their JSON.
  VELMORA_ASSIGN_OR_RETURN(auto reply, exchange(path, std::nullopt, host_auth_token));
  return read_control_plane_reply<HostCommandData>(reply, true);
}

TextResult<HostSyncData> ControlPlaneClient::sync_host_state(std::string_view terminal_id,
                                                             const HostSyncRequest& body) {
  const std::string path = "/v1/edge/hosts/" + std::string(terminal_id) + "/sync";
  VELMORA_ASSIGN_OR_RETURN(auto reply, exchange(path, write_control_plane_body(body)));
  return required_payload<HostSyncData>(reply);
}

}  // namespace velmora::app
