#include "src-card-terminal/redsys_tpvpc/session.hpp"

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

bool same_config(const RedsysTpvpc& a, const RedsysTpvpc& b) {
  return a.merchant_code == b.merchant_code && a.terminal == b.terminal && a.signing_key == b.signing_key &&
         a.port == b.port && a.protocol_version == b.protocol_version;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }
bool has_nul(const std::optional<std::string>& text) { return text && has_nul(*text); }

const char* c_string_or_null(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

bool load(TpvpcSession& session) {
  const auto library = platform::load_beside_program(platform::vendor_library_file_name());
  if (!library) return false;
  TpvpcExports exports;
  exports.ini = reinterpret_cast<tpvpc::IniFn>(platform::find_export(*library, tpvpc::kIniName));
  exports.para = reinterpret_cast<tpvpc::ParaFn>(platform::find_export(*library, tpvpc::kParaName));
  exports.oper_pin_pad =
      reinterpret_cast<tpvpc::OperPinPadFn>(platform::find_export(*library, tpvpc::kOperPinPadName));
  exports.oper_com_contable =
      reinterpret_cast<tpvpc::OperComContableFn>(platform::find_export(*library, tpvpc::kOperComContableName));
  exports.oper_consulta =
      reinterpret_cast<tpvpc::OperConsultaFn>(platform::find_export(*library, tpvpc::kOperConsultaName));
  if (!exports.ini || !exports.para || !exports.oper_pin_pad || !exports.oper_com_contable ||
      !exports.oper_consulta) {
    platform::unload(*library);
    return false;
  }
  session.library = library;
  session.exports = exports;
  return true;
}

}  // namespace

TpvpcSession::~TpvpcSession() { close_session(*this); }

const char* start_failure_code(std::int32_t result) {
  switch (result) {
    case -13: return codes::kPinpadNotFound;
    case -16: return codes::kNetworkUnavailable;
    case -18: return codes::kCredentialsRejected;
    case -19: return codes::kPinpadNotConfigured;
    case -20: return codes::kPortInvalid;
    case -21: return codes::kProtocolVersionInvalid;
    case -40: return codes::kLibraryExpired;
    default: return codes::kStartFailed;
  }
}

TextResult<const TpvpcExports*> open_session(TpvpcSession& session, const RedsysTpvpc& config) {
  if (session.empty()) {
    if (!load(session)) return std::string(codes::kLibraryUnavailable);
  } else if (session.started_with && same_config(*session.started_with, config)) {
    return &session.exports;
  }
  stop_session(session);
  if (has_nul(config.merchant_code) || has_nul(config.terminal) || has_nul(config.signing_key) ||
      has_nul(config.port) || has_nul(config.protocol_version)) {
    return std::string(codes::kNotConfigured);
  }
  const std::int32_t result =
      session.exports.ini(config.merchant_code.c_str(), config.terminal.c_str(), config.signing_key.c_str(),
                          c_string_or_null(config.port), c_string_or_null(config.protocol_version));
  if (result != 0) return std::string(start_failure_code(result));
  session.started_with = config;
  return &session.exports;
}

void stop_session(TpvpcSession& session) {
  if (session.empty()) return;
  const bool was_started = session.started_with.has_value();
  session.started_with.reset();
  if (was_started) (void)session.exports.para();
}

void close_session(TpvpcSession& session) {
  if (session.empty()) return;
  stop_session(session);
  platform::unload(*session.library);
  session.library.reset();
  session.exports = {};
}

}  // namespace velmora::card_terminal::redsys_tpvpc
