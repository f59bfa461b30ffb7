#pragma once

// Reply envelopes {data, error} of the shell's commands, their error record
// and the readers for answers of the backend, the control plane and other
// terminals.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora::desktop {

struct BridgeError {
  std::string code;
  std::optional<std::string> message;
  std::optional<std::string> reason;
  std::optional<std::uint16_t> status;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(BridgeError, (), (code, message, reason, status))

// `data` null means absent.
struct Envelope {
  boost::json::value data;
  std::optional<BridgeError> error;
};

Envelope ok_envelope(boost::json::value data);
Envelope coded_error(std::string code, std::string text, int status = 500);
Envelope command_failed_error(std::string text, int status);
Envelope backend_not_ready_error(std::string text);
// The device-command error without a line; device_command_error also writes
// "desktop device command failed: code=... detail=..." to standard error.
Envelope device_error(std::string code, std::string message, int status);
Envelope device_command_error(std::string code, std::string message, int status, std::string_view detail);

// {"data":...,"error":{code,message,reason,status}|null}, members in that order.
boost::json::value envelope_value(const Envelope& e);
std::string envelope_text(const Envelope& e);

// Reads an answer body: object {data?, error?} (other members ignored) or a
// two-element array; `data` kept as any JSON value. The text is the reader's.
TextResult<Envelope> read_envelope(std::string_view body);

// The same, with `data` decoded as T (re-encoded in T's member order).
template <class T>
TextResult<Envelope> read_envelope_of(std::string_view body) {
  auto e = read_envelope(body);
  if (!e.ok()) return e;
  if (!e.value().data.is_null()) {
    auto d = json::decode_value<T>(e.value().data);
    if (!d.ok()) return Failure{std::move(d).error()};
    e.value().data = json::encode(d.value());
  }
  return e;
}

// Status filling of relayed answers: an error without status takes the
// answer's HTTP status.
void fill_status(Envelope& e, int http_status);

}  // namespace velmora::desktop
