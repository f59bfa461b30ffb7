/*
 * Builds the {data, error} envelopes, writes them as JSON text and reads them back from answer
 * bodies. The error builders leave data null and narrow the status to 16 bits. Writing goes
 * through envelope_value; read_envelope takes the object and the array form, after which
 * fill_status can supply a status the answer lacked.
 */
#include "desktop/envelope.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdio>

namespace velmora::desktop {

Envelope ok_envelope(boost::json::value data) { return Envelope{std::move(data), std::nullopt}; }

// The one text fills both message and reason; device_error differs in leaving reason empty, which
// is written as null.
Envelope coded_error(std::string code, std::string text, int status) {
  BridgeError e{std::move(code), text, text, static_cast<std::uint16_t>(status)};
  return Envelope{nullptr, std::move(e)};
}

Envelope command_failed_error(std::string text, int status) {
  return coded_error("COMMAND_FAILED", std::move(text), status);
}

Envelope backend_not_ready_error(std::string text) { return coded_error("BACKEND_NOT_READY", std::move(text), 503); }

Envelope device_error(std::string code, std::string message, int status) {
  BridgeError e{std::move(code), std::move(message), std::nullopt, static_cast<std::uint16_t>(status)};
  return Envelope{nullptr, std::move(e)};
}

Envelope device_command_error(std::string code, std::string message, int status, std::string_view detail) {
  // Built before code is moved into the envelope below. The detail goes to standard error alone,
  // so the reply doesn't carry it.
  std::string line = "desktop device command failed: code=" + code + " detail=" + std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return device_error(std::move(code), std::move(message), status);
}

namespace {

boost::json::value opt_text(const std::optional<std::string>& s) {
  if (s) return boost::json::value(*s);
  return nullptr;
}

}  // namespace

boost::json::value envelope_value(const Envelope& e) {
  boost::json::object o;
  // The object keeps insertion order, so the order of these assignments is the member order of the
  // text.
  o["data"] = e.data;
  if (e.error) {
    boost::json::object err;
    err["code"] = e.error->code;
    err["message"] = opt_text(e.error->message);
    err["reason"] = opt_text(e.error->reason);
    if (e.error->status) err["status"] = *e.error->status;
    else err["status"] = nullptr;
    o["error"] = std::move(err);
  } else {
    o["error"] = nullptr;
  }
  return o;
}

std::string envelope_text(const Envelope& e) { return json::write_ordered(envelope_value(e)); }

TextResult<Envelope> read_envelope(std::string_view body) {
  auto parsed = json::decode_text<boost::json::value>(body);
  if (!parsed.ok()) return Failure{std::move(parsed).error()};
  const boost::json::value& v = parsed.value();
  // Both start as null, so a missing member reads the same as an explicit null: {} gives neither
  // data nor error.
  boost::json::value data = nullptr, error = nullptr;
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (auto* d = o.if_contains("data")) data = *d;
    if (auto* x = o.if_contains("error")) error = *x;
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.size() != 2) return Failure{std::string("invalid length ") + std::to_string(a.size()) + ", expected 2 elements"};
    data = a[0];
    error = a[1];
  } else {
    return Failure{std::string("invalid type, expected struct DesktopResponse")};
  }
  Envelope out{std::move(data), std::nullopt};
  if (!error.is_null()) {
    // The array form of an error must have all four members, as in ["C","m","r",500]; the object
    // form may leave out the optional ones.
    if (error.is_array() && error.get_array().size() != 4)
      return Failure{std::string("invalid length, expected 4 elements")};
    auto e = json::decode_value<BridgeError>(error);
    if (!e.ok()) return Failure{std::move(e).error()};
    out.error = std::move(e).value();
  }
  return out;
}

void fill_status(Envelope& e, int http_status) {
  // A status already in the answer wins: 409 stays 409 under an HTTP 403.
  if (e.error && !e.error->status) e.error->status = static_cast<std::uint16_t>(http_status);
}

}  // namespace velmora::desktop
