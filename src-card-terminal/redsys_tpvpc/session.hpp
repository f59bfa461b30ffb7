#pragma once

// The vendor library session: loading, start with a configuration, reuse,
// stop and unloading.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "src-card-terminal/platform/shared_library.hpp"
#include "src-card-terminal/platform/tpvpc_exports.hpp"
#include "src-card-terminal/protocol_types.hpp"

namespace velmora::card_terminal::redsys_tpvpc {

struct TpvpcExports {
  tpvpc::IniFn ini = nullptr;
  tpvpc::ParaFn para = nullptr;
  tpvpc::OperPinPadFn oper_pin_pad = nullptr;
  tpvpc::OperComContableFn oper_com_contable = nullptr;
  tpvpc::OperConsultaFn oper_consulta = nullptr;
};

// Session slot: empty (no library), loaded (library and exports), or
// started (also the configuration of the last successful start). Closed
// when discarded.
struct TpvpcSession {
  std::optional<platform::LibraryHandle> library;
  TpvpcExports exports;
  std::optional<RedsysTpvpc> started_with;

  TpvpcSession() = default;
  TpvpcSession(const TpvpcSession&) = delete;
  TpvpcSession& operator=(const TpvpcSession&) = delete;
  ~TpvpcSession();

  bool empty() const { return !library.has_value(); }
};

// The exports of a library started with `config`, or a failure code. A
// running start with an equal configuration is reused as it is.
TextResult<const TpvpcExports*> open_session(TpvpcSession& session, const RedsysTpvpc& config);

// A started session is stopped and stays loaded.
void stop_session(TpvpcSession& session);

// Stops a started session and unloads the library; the slot becomes empty.
void close_session(TpvpcSession& session);

// Failure code of a start result other than 0.
const char* start_failure_code(std::int32_t result);

}  // namespace velmora::card_terminal::redsys_tpvpc
