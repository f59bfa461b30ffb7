#pragma once

// The JSON reply envelopes and the error reply.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_download.hpp"
#include "base/log_rate.hpp"

namespace velmora {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Error reply {"data":null,"error":{"code":..,"message":..}} with the code's
// status; logs the failure once (WARN without detail, ERROR with it) at
// logging::emit_limited's rate, of kind "request_failed.<code>" or
// "request_rejected.<code>", in the rate's `share` (Credentialed for a
// request whose credentials passed); the error's own text is logged cut at
// logging::kMaxPeerTextBytes. A log that fails never fails the reply.
HttpResponse app_error_into_response(AppError error, logging::RateShare share = logging::RateShare::Open);

// Envelope values; every object is written with sorted members.
boost::json::value ok_envelope(boost::json::value data);
boost::json::value write_envelope(boost::json::value data, std::vector<std::string> invalidated_operations);
boost::json::value replay_envelope(std::optional<boost::json::value> stored_answer);

// Status 200, Content-Type "application/json", the value as compact sorted JSON.
HttpResponse json_body_response(boost::json::value value);
HttpResponse ok_envelope_response(boost::json::value data);
HttpResponse write_envelope_response(boost::json::value data, std::vector<std::string> invalidated_operations);
// The same replies around data already written as reply text (members
// sorted), the envelope written around it in its own buffer: a large reply
// is never held twice.
HttpResponse ok_envelope_text_response(std::string data_text);
HttpResponse write_envelope_text_response(std::string data_text,
                                          const std::vector<std::string>& invalidated_operations);
// The text before and after such data: the head, and the tail of an ok
// envelope or, with `invalidated_operations`, of a write's.
inline constexpr std::string_view kEnvelopeTextHead = "{\"data\":";
std::string envelope_text_tail(const std::vector<std::string>* invalidated_operations);
// The head of such a reply whose body is sent from elsewhere: status 200,
// Content-Type "application/json", no body.
HttpResponse envelope_text_head_response();
HttpResponse replay_envelope_response(std::optional<boost::json::value> stored_answer);

// Name with every character outside [A-Za-z0-9._-] replaced by one "_".
std::string download_fallback_name(std::string_view file_name);
// UTF-8 bytes percent-encoded except [A-Za-z0-9._~-].
std::string download_encoded_name(std::string_view file_name);
// attachment; filename="..."; filename*=UTF-8''...
std::string content_disposition_value(std::string_view file_name);

TextResult<HttpResponse> build_file_download_response(std::string_view file_name, std::string_view content_type,
                                                      std::string bytes);
TextResult<HttpResponse> file_download_response(FileDownload download);

// Prepared exports: <user data>/exports/<32 hex digits>/<file>.
inline constexpr std::chrono::seconds kPreparedExportMaxAge{3600};

// True when the age (now - mtime) is at least max_age; a future mtime is never expired.
bool prepared_file_expired(std::filesystem::file_time_type modified, std::chrono::nanoseconds max_age,
                           std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Removes every entry of the exports folder at least max_age old.
Result<void, std::error_code> prune_export_files(const std::filesystem::path& user_data_path,
                                                 std::chrono::nanoseconds max_age);

struct PreparedExportDirectory {
  std::string id;
  std::filesystem::path path;
};

// Prunes hour-old exports, then creates exports/<new uuid>.
Result<PreparedExportDirectory, std::error_code> prepare_export_directory(
    const std::filesystem::path& user_data_path);

}  // namespace velmora
