#pragma once

// Charge, refund and check through the vendor library session, with the
// retry on -1 and the verification query for open outcomes.

#include <cstdint>
#include <optional>
#include <string>

#include "src-card-terminal/local_time.hpp"
#include "src-card-terminal/protocol_types.hpp"
#include "src-card-terminal/redsys_tpvpc/session.hpp"

namespace velmora::card_terminal::redsys_tpvpc {

// Result of an operation export and its reply, as UTF-8 text.
struct OperationResult {
  std::int32_t result = 0;
  std::string reply;
};

// One answer for one request; never fails otherwise.
TerminalOutcome dispatch_card_request(const CardTerminalRequest& request, TpvpcSession& session,
                                      const LocalClock& clock = local_now);

// First eight ASCII letters and digits of the reference, then the time as
// "%y%m%d%H%M%S".
std::string make_order_number(std::string_view reference, LocalTime time);

// 1 to 9 digits, a point, 2 digits, not zero.
bool is_usable_amount(std::string_view amount);

// Operation export wrappers; nothing when a text holds a NUL character.
std::optional<OperationResult> call_oper_pin_pad(const TpvpcExports& exports, const std::string& amount,
                                                 const std::string& order_number);
std::optional<OperationResult> call_oper_com_contable(const TpvpcExports& exports,
                                                      const std::string& original_order,
                                                      const std::string& original_rts, const std::string& amount,
                                                      const std::string& order_number);
std::optional<OperationResult> call_oper_consulta(const TpvpcExports& exports, const std::string& order_number,
                                                  const std::string& window_start, const std::string& window_end,
                                                  const std::string& operation);

// The approved result of the one authorised queried operation that matches.
TerminalOutcome find_queried_operation(const CardTerminalRequest& request, const std::string& order_number,
                                       LocalTime operation_time, std::string_view reply);

}  // namespace velmora::card_terminal::redsys_tpvpc
