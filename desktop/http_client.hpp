#pragma once

// Blocking HTTP(S) requests over libcurl. A client is only its settings;
// each request uses its own handle, so requests may run on any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop {

struct HttpSettings {
  std::chrono::milliseconds request_timeout{0};  // 0: none
  std::chrono::milliseconds connect_timeout{0};
  // A transfer that moves no byte for this long fails (0: never).
  std::chrono::seconds idle_timeout{0};
  std::string ca_file;  // extra trust anchors (tests' CA); empty: system store
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::optional<std::string> content_length;
};

// Body chunks as they arrive; returning false aborts the transfer.
using ChunkSink = std::function<bool(std::string_view chunk)>;
// Called once the status line and headers are in; returning false aborts.
using HeadSink = std::function<bool(int status, const std::optional<std::string>& content_length)>;

enum class HttpFailure { Send, Body, Aborted };

struct HttpError {
  HttpFailure kind = HttpFailure::Send;
  std::string text;
  int status = 0;  // known when the failure came after the status line
};

Result<HttpResponse, HttpError> http_request(const HttpSettings& settings, const HttpRequest& request);
// Streams the body into `sink` (HttpResponse::body stays empty).
Result<HttpResponse, HttpError> http_stream(const HttpSettings& settings, const HttpRequest& request,
                                            const HeadSink& head, const ChunkSink& sink);

// "Not Found" for 404; "<unknown status code>" for codes without a phrase.
std::string_view reason_phrase(int status);

}  // namespace velmora::desktop
