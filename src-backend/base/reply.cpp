/*
 * Builds the HTTP replies: JSON envelopes around data, error replies with a rate-limited log line,
 * and file downloads. The envelope functions come in two forms, one that builds a JSON value and
 * serialises it with sorted members, and one that wraps data already written as text. Both end in
 * json_response, which sets the headers. The export functions at the end manage a folder for
 * prepared files: old entries are pruned first, then a fresh folder with a random name is created.
 */
#include "base/reply.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/json_writer.hpp"
#include "base/log.hpp"

namespace velmora {
namespace http = boost::beast::http;
namespace bj = boost::json;

namespace {

constexpr std::string_view kErrorTarget = "velmora_pos_fixed::error";

// The number 11 is Beast's notation for HTTP/1.1. prepare_payload derives the length header from
// the body, so it has to run after the body is set.
HttpResponse json_response(http::status status, std::string body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// The ranges are spelled out, so the locale cannot let other letters through. Both name encoders
// below rely on this set holding no quote, space, percent sign or control character.
bool plain_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// app_error_display with the error's own text cut as a peer's; the context
// (written by the backend, bounded where it is made) stays whole.
std::string logged_detail(const AppError& error) {
  std::string out = logging::cut_peer_text(error.detail ? *error.detail : error.message);
  if (error.context) out += " (" + *error.context + ")";
  return out;
}

}  // namespace

// `detail` goes to the log alone; the reply carries just the code and the message. The log
// branches do not affect the reply, which is built the same way for all three.
HttpResponse app_error_into_response(AppError error, logging::RateShare share) {
  // A peer can cause these at will: written at a bounded rate, by code, and
  // with what they repeat of the request cut short; one whose cause was
  // logged where it was met is not written again.
  if (error.logged_where_met) {
    // counted in its own line
  } else if (error.detail) {
    logging::emit_limited("request_failed." + std::string(error.code.code), logging::Level::Error, kErrorTarget,
                          "backend request failed",
                          {{"status", error.code.status}, {"code", error.code.code}, {"detail", logged_detail(error)}},
                          share);
  } else {
    logging::emit_limited("request_rejected." + std::string(error.code.code), logging::Level::Warn, kErrorTarget,
                          "backend request rejected",
                          {{"status", error.code.status},
                           {"code", error.code.code},
                           {"message", logging::cut_peer_text(error.message)}},
                          share);
  }
  // Written by hand with the members already in sorted order, and with both strings escaped by
  // append_json_string.
  std::string body = "{\"data\":null,\"error\":{\"code\":";
  json::append_json_string(body, error.code.code);
  body += ",\"message\":";
  json::append_json_string(body, error.message);
  body += "}}";
  return json_response(static_cast<http::status>(error.code.status), std::move(body));
}

bj::value ok_envelope(bj::value data) {
  return bj::object{{"data", std::move(data)}, {"error", nullptr}};
}

bj::value write_envelope(bj::value data, std::vector<std::string> invalidated_operations) {
  bj::array operations;
  for (auto& name : invalidated_operations) operations.emplace_back(std::move(name));
  return bj::object{{"data", std::move(data)}, {"error", nullptr}, {"invalidated_operations", std::move(operations)}};
}

bj::value replay_envelope(std::optional<bj::value> stored_answer) {
  // A stored answer may itself be null, and then `data` looks the same as with no stored answer;
  // `already_recorded` is what tells the two apart.
  bool with_answer = stored_answer.has_value();
  return bj::object{{"already_recorded", with_answer ? "with_answer" : "without_answer"},
                    {"data", with_answer ? std::move(*stored_answer) : bj::value(nullptr)},
                    {"error", nullptr},
                    {"invalidated_operations", bj::array{}}};
}

HttpResponse json_body_response(bj::value value) { return json_response(http::status::ok, json::write_sorted(value)); }

HttpResponse ok_envelope_response(bj::value data) { return json_body_response(ok_envelope(std::move(data))); }

HttpResponse write_envelope_response(bj::value data, std::vector<std::string> invalidated_operations) {
  return json_body_response(write_envelope(std::move(data), std::move(invalidated_operations)));
}

namespace {

// `text` as {"data":text<tail>: in place when its buffer has the room and
// little more (a reply may be held long), else in a buffer of its size.
std::string enveloped(std::string text, std::string_view tail) {
  constexpr std::string_view kHead = kEnvelopeTextHead;
  const std::size_t size = kHead.size() + text.size() + tail.size();
  // The spare room may be at most 1/64 of the final size. With 1000 bytes of text and the 14-byte
  // ok tail the size is 8 + 1000 + 14 = 1022, so the buffer is reused for capacities from 1022 to
  // 1037. A larger one would keep unused memory for as long as the reply lives.
  if (text.capacity() >= size && text.capacity() - size <= size / 64) {
    text.insert(0, kHead);
    text += tail;
    return text;
  }
  std::string body;
  body.reserve(size);
  body += kHead;
  body += text;
  // Swapping with an empty temporary frees the old buffer here; clear() would keep its capacity.
  std::string().swap(text);
  body += tail;
  return body;
}

}  // namespace

// A null pointer and an empty list differ: null leaves the member out, as in an ok envelope, while
// an empty list writes "invalidated_operations":[]. The text starts with a comma, so it is valid
// only straight after the data.
std::string envelope_text_tail(const std::vector<std::string>* invalidated_operations) {
  if (invalidated_operations == nullptr) return ",\"error\":null}";
  std::string tail = ",\"error\":null,\"invalidated_operations\":[";
  bool first = true;
  for (const auto& name : *invalidated_operations) {
    if (!first) tail += ',';
    first = false;
    json::append_json_string(tail, name);
  }
  tail += "]}";
  return tail;
}

// The length header set here is that of the empty body, not of the text sent later.
HttpResponse envelope_text_head_response() { return json_response(http::status::ok, std::string()); }

HttpResponse ok_envelope_text_response(std::string data_text) {
  return json_response(http::status::ok, enveloped(std::move(data_text), envelope_text_tail(nullptr)));
}

HttpResponse write_envelope_text_response(std::string data_text,
                                          const std::vector<std::string>& invalidated_operations) {
  return json_response(http::status::ok, enveloped(std::move(data_text), envelope_text_tail(&invalidated_operations)));
}

HttpResponse replay_envelope_response(std::optional<bj::value> stored_answer) {
  return json_body_response(replay_envelope(std::move(stored_answer)));
}

std::string download_fallback_name(std::string_view file_name) {
  std::string out;
  // A byte of 0x80 or above yields one "_", and the continuation bytes (10xxxxxx) after it are
  // skipped, so "é.pdf", whose first letter takes two bytes, becomes "_.pdf".
  for (std::size_t i = 0; i < file_name.size();) {
    auto c = static_cast<unsigned char>(file_name[i]);
    if (c < 0x80) {
      out.push_back(plain_name_char(c) ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" per UTF-8 encoded character.
    out.push_back('_');
    ++i;
    while (i < file_name.size() && (static_cast<unsigned char>(file_name[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string download_encoded_name(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: a negative char would index before kHex. The two bytes of
  // "é", C3 A9, become "%C3%A9".
  for (unsigned char c : file_name) {
    if (plain_name_char(c) || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The plain name serves clients that do not read filename*, which carries the exact UTF-8 name.
// Neither form can contain a quote, so the quoted part cannot end early.
std::string content_disposition_value(std::string_view file_name) {
  return "attachment; filename=\"" + download_fallback_name(file_name) + "\"; filename*=UTF-8''" +
         download_encoded_name(file_name);
}

TextResult<HttpResponse> build_file_download_response(std::string_view file_name, std::string_view content_type,
                                                      std::string bytes) {
  // Control characters other than tab are refused, because a line break would end the header and
  // start another. The file name needs no such check, as its encoders let no control character
  // through.
  for (unsigned char c : content_type) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return std::string("invalid file download content type: failed to parse header value");
    }
  }
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type);
  response.set(http::field::content_disposition, content_disposition_value(file_name));
  response.body() = std::move(bytes);
  response.prepare_payload();
  return response;
}

TextResult<HttpResponse> file_download_response(FileDownload download) {
  return build_file_download_response(download.file_name, download.content_type, std::move(download.bytes));
}

bool prepared_file_expired(std::filesystem::file_time_type modified, std::chrono::nanoseconds max_age,
                           std::filesystem::file_time_type now) {
  // A time in the future, as after the clock was set back, would give a negative age. An age
  // exactly equal to max_age does count as expired.
  if (modified > now) return false;
  return now - modified >= max_age;
}

Result<void, std::error_code> prune_export_files(const std::filesystem::path& user_data_path,
                                                 std::chrono::nanoseconds max_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(user_data_path / "exports", ec);
  if (ec) {
    // No exports folder means nothing was ever prepared, which is success. Other failures end the
    // pruning at the first one, leaving later entries in place.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return ec;
  }
  // Read once, so the entries are all measured against the same moment.
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    // The entry's own time: a link is judged by itself, not by its target.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) return std::error_code(errno, std::generic_category());
    auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared with `now`.
    auto modified = std::chrono::file_clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
    if (!prepared_file_expired(modified, max_age, now)) continue;
    // For a link this removes the link and leaves its target alone.
    fs::remove_all(it->path(), ec);
    if (ec) return ec;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check; the error is reported here.
  if (ec) return ec;
  return {};
}

Result<PreparedExportDirectory, std::error_code> prepare_export_directory(
    const std::filesystem::path& user_data_path) {
  // A failed prune also stops the new export, and no folder is created.
  auto pruned = prune_export_files(user_data_path, kPreparedExportMaxAge);
  if (!pruned) return pruned.error();
  boost::uuids::uuid uuid = boost::uuids::random_generator()();
  std::string id = boost::uuids::to_string(uuid);
  // The 36-character text form loses its 4 dashes, leaving the 32 hex digits that serve as both id
  // and folder name.
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  auto path = user_data_path / "exports" / id;
  std::error_code ec;
  // Creates the exports folder too when it does not exist yet.
  std::filesystem::create_directories(path, ec);
  if (ec) return ec;
  return PreparedExportDirectory{std::move(id), std::move(path)};
}

}  // namespace velmora
