/*
 * Turns a terminal into the JSON job of a SendFiscalRecords effect and reads such a job back, both
 * through the one SendRequest record, so the two directions share their member names. A separate
 * check reads the no_method mark straight from the JSON.
 */
#include "app/fiscal_send/fiscal_send_effect.hpp"

#include <string>

#include "base/json_codec.hpp"

namespace velmora::app {
namespace {

struct SendRequest {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  // Lets a job carry members beyond the four, such as no_method, and still decode.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(SendRequest, (), (tax_id, store_type, location_name, terminal_id))

}  // namespace

AfterCommitEffect fiscal_send_effect(const TerminalContext& terminal) {
  return SendFiscalRecords{json::encode(SendRequest{terminal.tax_id, terminal.store_type, terminal.location_name,
                                                    terminal.terminal_id})};
}

TextResult<TerminalContext> fiscal_send_terminal(const boost::json::value& job) {
  auto request = json::decode_value<SendRequest>(job);
  if (!request) return Failure{std::move(request).error()};
  TerminalContext terminal;
  terminal.tax_id = request->tax_id;
  terminal.store_type = request->store_type;
  terminal.location_name = request->location_name;
  terminal.terminal_id = request->terminal_id;
  return terminal;
}

// Anything but a boolean true counts as unmarked: a missing member, the text "true" or a job that
// is an array.
bool fiscal_send_without_method(const boost::json::value& job) {
  const auto* object = job.if_object();
  const auto* flag = object ? object->if_contains("no_method") : nullptr;
  return flag && flag->is_bool() && flag->get_bool();
}

}  // namespace velmora::app
