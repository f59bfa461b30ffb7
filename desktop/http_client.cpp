/*
 * Carries out one blocking transfer per call and turns its outcome into either a response or an
 * error sorted by how far the exchange got. Both public request functions end in run(), which
 * points the libcurl callbacks at a Transfer on its own stack. During curl_easy_perform the
 * callbacks fill that struct and the response, and call the caller's sinks. Afterwards run() reads
 * the flags they left to choose the error kind, so these must be set before a callback stops the
 * transfer.
 */
#include "desktop/http_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/socket_unsent.hpp"
#include "base/tls_key_log.hpp"

namespace velmora::desktop {

namespace {

// Requests may start on several threads at once; call_once makes the later ones wait until the
// first has finished the process-wide set-up.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// No TLS keys logged, whatever SSLKEYLOGFILE said as libcurl started.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void*) {
  log_no_tls_keys(ssl_ctx);
  return CURLE_OK;
}

// State the callbacks of one transfer share. It owns none of what its pointers name, so it is
// valid only within the run() call that made it. The sinks are null for a plain request.
struct Transfer {
  const HeadSink* head = nullptr;
  const ChunkSink* sink = nullptr;
  HttpResponse* response = nullptr;
  CURL* curl = nullptr;
  bool head_done = false;
  // Set when a sink asked to stop. libcurl reports that as a write error, so the result code alone
  // would not show that the caller chose it.
  bool aborted = false;
  // "ip:port" the connection was to, when it came back to itself.
  std::string self_connected;
};

// A client connecting to a loopback port of the ephemeral range while
// nothing listens there is now and then given that port as its own and
// connected to itself. Such a connection is not used: the request fails as
// if refused.
int refuse_self_connection(void* user, char* primary_ip, char* local_ip, int primary_port, int local_port) {
  if (primary_port != local_port || std::strcmp(primary_ip, local_ip) != 0) return CURL_PREREQFUNC_OK;
  static_cast<Transfer*>(user)->self_connected = std::string(primary_ip) + ":" + std::to_string(primary_port);
  // libcurl asks after connecting but before sending, so no byte of the request goes out.
  return CURL_PREREQFUNC_ABORT;
}

// A connection of a port to itself is reset as it closes.
int close_socket(void*, curl_socket_t fd) {
  // Must come before close(), while the descriptor still names the socket.
  reset_if_connected_to_itself(fd);
  return ::close(fd);
}

// Receives one header line per call, not null-terminated. Returning anything but the full size
// would make libcurl fail the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.size() > 5 && (line.substr(0, 5) == "HTTP/" || line.substr(0, 5) == "http/")) {
    t->response->content_length.reset();  // a new response (after 100 Continue or a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive. The cast to unsigned char is needed because tolower is
    // undefined for negative values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      // "Content-Length: 42\r\n" is stored as "42". The value stays text and is not checked to be
      // a number; if the header repeats, the last one wins.
      t->response->content_length = std::string(v);
    }
  }
  return size * n;
}

// Reports status and length to the head sink at most once. on_body calls it before the first
// chunk, and run() calls it again for responses that had no body; the later call finds head_done
// set and does nothing.
bool deliver_head(Transfer* t) {
  if (t->head_done) return true;
  t->head_done = true;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  t->response->status = static_cast<int>(code);
  if (t->head && *t->head && !(*t->head)(t->response->status, t->response->content_length)) {
    t->aborted = true;
    return false;
  }
  return true;
}

// Returning 0 for a chunk that has bytes makes libcurl end the transfer. The chunk points into
// libcurl's buffer, so a sink must copy what it wants to keep.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!deliver_head(t)) return 0;
  std::string_view chunk(data, size * n);
  if (t->sink && *t->sink) {
    if (!(*t->sink)(chunk)) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response->body.append(chunk);
  }
  return size * n;
}

Result<HttpResponse, HttpError> run(const HttpSettings& s, const HttpRequest& rq, const HeadSink* head,
                                    const ChunkSink* sink) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return HttpError{HttpFailure::Send, "error sending request: curl handle unavailable", 0};
  HttpResponse response;
  // The callbacks and libcurl hold plain pointers to response, t and errbuf, so these must stay in
  // place until the handle is cleaned up.
  Transfer t{head, sink, &response, curl, false, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go at once.
  for (const auto& [k, v] : rq.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No header of the client's own beyond what HTTP needs.
  headers = curl_slist_append(headers, "Accept:");
  // A name with nothing after its colon removes that header. Otherwise libcurl may announce a
  // large body with "Expect: 100-continue" and wait for the server before sending it.
  if (rq.body) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, rq.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &set_up_tls);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &refuse_self_connection);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
  if (rq.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    static const char kEmpty[] = "";
    // The explicit size lets a body contain zero bytes. libcurl does not copy the body, so rq.body
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.body ? rq.body->size() : 0));
    // The pointer is non-null even without a body; given null, libcurl would ask its read callback
    // for the data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, rq.body ? rq.body->data() : kEmpty);
  } else if (rq.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
  }
  // A zero leaves libcurl's default in place, which for the whole transfer is no limit.
  if (s.request_timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.request_timeout.count()));
  if (s.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  if (s.idle_timeout.count() > 0) {
    // Less than one byte per second over the idle period ends the transfer as a time-out, which is
    // reported below as Send.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.idle_timeout.count()));
  }
  if (!s.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.ca_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  // Must be read before the handle is cleaned up. It stays 0 if no status line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // A response without a body, such as a 204, never reaches on_body, so its head is delivered
  // here.
  if (rc == CURLE_OK) deliver_head(&t);
  curl_slist_free_all(headers);
  // Closes the connection through close_socket, so a self-connected port is released before the
  // caller sees the error.
  curl_easy_cleanup(curl);
  // Tested first, because the general branch would report only libcurl's text for a callback that
  // aborted.
  if (rc != CURLE_OK && !t.self_connected.empty()) {
    return HttpError{HttpFailure::Send,
                     "error sending request: connection to " + t.self_connected +
                         " refused: it came back to itself (nothing listens there)",
                     0};
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (t.aborted) return HttpError{HttpFailure::Aborted, detail, static_cast<int>(code)};
    // A time-out counts as no answer, also when the status line was in.
    if (code == 0 || rc == CURLE_OPERATION_TIMEDOUT)
      return HttpError{HttpFailure::Send, "error sending request: " + detail, static_cast<int>(code)};
    // A connection lost halfway through the body of a 200 ends here, with status 200.
    return HttpError{HttpFailure::Body, "error reading response body: " + detail, static_cast<int>(code)};
  }
  response.status = static_cast<int>(code);
  return response;
}

}  // namespace

Result<HttpResponse, HttpError> http_request(const HttpSettings& settings, const HttpRequest& request) {
  return run(settings, request, nullptr, nullptr);
}

// The sinks are borrowed for the length of this blocking call. An empty ChunkSink counts as none,
// and the body then gathers in the response.
Result<HttpResponse, HttpError> http_stream(const HttpSettings& settings, const HttpRequest& request,
                                            const HeadSink& head, const ChunkSink& sink) {
  return run(settings, request, &head, &sink);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace velmora::desktop
