/*
 * Takes one card request through the vendor library to one answer. The dispatcher checks
 * configuration, amount and original reference before it touches the session, then derives an
 * order number from a single clock reading. The operation runs through a wrapper that lends the
 * export a reply buffer; a result of -1 restarts the session and runs it once more. When the reply
 * is read as NoResponse, a query looks for the same payment among the operations the library
 * reports. Both runs and the query share one order number and one operation time, which is how the
 * query recognises the payment.
 */
#include "base/text.hpp"
#include "src-card-terminal/redsys_tpvpc/card_operations.hpp"

#include <vector>

#include "src-card-terminal/redsys_tpvpc/card_slip.hpp"
#include "src-card-terminal/redsys_tpvpc/operation_results.hpp"
#include "src-card-terminal/redsys_tpvpc/reply_tree.hpp"
#include "src-card-terminal/text.hpp"

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

constexpr std::int32_t kReplySize = 8192;

// The exports take C strings, so a NUL inside a text would silently cut it short there. The
// wrappers refuse such texts instead of sending a shortened amount or order.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Calls an export with a fresh zeroed reply buffer; the reply ends at the
// first NUL byte, or fills the buffer.
template <class Call>
OperationResult call_with_reply(Call&& call) {
  // The buffer lives only for this call, so the reply is copied out as UTF-8 before returning.
  std::vector<char> buffer(kReplySize, '\0');
  OperationResult out;
  out.result = call(buffer.data(), kReplySize);
  // The scan is bounded by the buffer because a reply that fills all 8192 bytes has no NUL to stop
  // at.
  std::size_t length = 0;
  while (length < buffer.size() && buffer[length] != '\0') ++length;
  out.reply = latin1_to_utf8(std::string_view(buffer.data(), length));
  return out;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Port and protocol version must be given together or both be absent; only their presence is
// compared here, not their text. Required fields made of white space alone count as missing.
bool is_usable_config(const RedsysTpvpc& config) {
  return !velmora::trim_white_space(config.merchant_code).empty() &&
         !velmora::trim_white_space(config.terminal).empty() &&
         !velmora::trim_white_space(config.signing_key).empty() &&
         config.port.has_value() == config.protocol_version.has_value();
}

// Splits "order:rts" at the first ':'; both parts non-empty.
std::optional<std::pair<std::string, std::string>> split_original(const std::string& reference) {
  // Only the first colon separates: "A:B:C" gives "A" and "B:C", while ":77", "77:" and "77" give
  // nothing.
  const auto colon = reference.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == reference.size()) return std::nullopt;
  return std::make_pair(reference.substr(0, colon), reference.substr(colon + 1));
}

// The words match those the charge and refund wrappers send, so the query asks for the same kind
// of operation. A Check would fall under "PAGO", but the dispatcher answers it before any query.
const char* operation_name(const CardTerminalRequest& request) {
  return std::holds_alternative<Refund>(request.value) ? "DEVOLUCION" : "PAGO";
}

// The error side holds a failure code for an operation that was not run. Once the export has been
// called its result is returned as a value, even when it is -1 or another non-zero number, and the
// caller interprets it.
TextResult<OperationResult> run_card_operation(TpvpcSession& session, const RedsysTpvpc& config,
                                               const CardTerminalRequest& request,
                                               const std::string& order_number) {
  auto opened = open_session(session, config);
  if (!opened) return std::move(opened).error();
  const TpvpcExports& exports = **opened;
  // Stays empty when a wrapper refuses a text, when the original reference does not split, or for
  // a Check; all of these end as kOperationFailed.
  std::optional<OperationResult> result;
  if (const auto* charge = std::get_if<Charge>(&request.value)) {
    result = call_oper_pin_pad(exports, charge->amount, order_number);
  } else if (const auto* refund = std::get_if<Refund>(&request.value)) {
    const auto original = split_original(refund->original.reference);
    if (original) {
      result = call_oper_com_contable(exports, original->first, original->second, refund->amount, order_number);
    }
  }
  if (!result) return std::string(codes::kOperationFailed);
  return std::move(*result);
}

// A failed or fruitless query proves nothing about the payment, so the answer stays NoResponse and
// is never turned into a decline.
TerminalOutcome verify_by_query(const CardTerminalRequest& request, TpvpcSession& session,
                                const std::string& order_number, LocalTime operation_time) {
  // The exports are used below without going through open_session, so an empty session has to be
  // ruled out first.
  if (session.empty()) return NoResponse{};
  // The window reaches ten minutes to each side: an operation at 09:05:02 is searched from
  // 08:55:02 to 09:15:02.
  const std::string start = format_local_time(operation_time - std::chrono::seconds(600), "%Y%m%d %H%M%S");
  const std::string end = format_local_time(operation_time + std::chrono::seconds(600), "%Y%m%d %H%M%S");
  const auto queried = call_oper_consulta(session.exports, order_number, start, end, operation_name(request));
  if (!queried || queried->result != 0) return NoResponse{};
  return find_queried_operation(request, order_number, operation_time, queried->reply);
}

// Walks depth first and also descends into matches, so operations are found at any depth. The
// element passed in is not tested itself. The collected pointers refer into the tree, which must
// outlive them.
void collect_operations(const ReplyElement& element, std::vector<const ReplyElement*>& out) {
  for (const auto& child : element.children) {
    if (child.name == "operacion") out.push_back(&child);
    collect_operations(child, out);
  }
}

}  // namespace

// Bytes outside the ASCII ranges are skipped one by one, so a multi-byte UTF-8 letter vanishes
// whole. The result has at most 8 + 12 = 20 characters, and just the 12 time digits when nothing
// in the reference qualifies.
std::string make_order_number(std::string_view reference, LocalTime time) {
  std::string order;
  for (char c : reference) {
    if (order.size() == 8) break;
    if (is_ascii_alnum(c)) order.push_back(c);
  }
  return order + format_local_time(time, "%y%m%d%H%M%S");
}

bool is_usable_amount(std::string_view amount) {
  const auto point = amount.find('.');
  // The length test forces exactly two characters after the point: "12.50" has its point at 2 and
  // size 2 + 3 = 5. A second point, as in "1..0", passes here and is caught by the digit test in
  // the loop.
  if (point == std::string_view::npos || point < 1 || point > 9 || amount.size() != point + 3) return false;
  bool all_zero = true;
  for (std::size_t i = 0; i < amount.size(); ++i) {
    if (i == point) continue;
    if (amount[i] < '0' || amount[i] > '9') return false;
    if (amount[i] != '0') all_zero = false;
  }
  return !all_zero;
}

std::optional<OperationResult> call_oper_pin_pad(const TpvpcExports& exports, const std::string& amount,
                                                 const std::string& order_number) {
  // An empty return means the export was not called, so no payment was started.
  if (has_nul(amount) || has_nul(order_number)) return std::nullopt;
  return call_with_reply([&](char* reply, std::int32_t size) {
    return exports.oper_pin_pad(amount.c_str(), order_number.c_str(), "PAGO", reply, size);
  });
}

std::optional<OperationResult> call_oper_com_contable(const TpvpcExports& exports,
                                                      const std::string& original_order,
                                                      const std::string& original_rts, const std::string& amount,
                                                      const std::string& order_number) {
  if (has_nul(original_order) || has_nul(original_rts) || has_nul(amount) || has_nul(order_number)) {
    return std::nullopt;
  }
  return call_with_reply([&](char* reply, std::int32_t size) {
    return exports.oper_com_contable(original_order.c_str(), original_rts.c_str(), amount.c_str(),
                                     order_number.c_str(), "DEVOLUCION", reply, size);
  });
}

std::optional<OperationResult> call_oper_consulta(const TpvpcExports& exports, const std::string& order_number,
                                                  const std::string& window_start, const std::string& window_end,
                                                  const std::string& operation) {
  if (has_nul(order_number) || has_nul(window_start) || has_nul(window_end) || has_nul(operation)) {
    return std::nullopt;
  }
  return call_with_reply([&](char* reply, std::int32_t size) {
    return exports.oper_consulta(nullptr, nullptr, order_number.c_str(), window_start.c_str(), window_end.c_str(),
                                 operation.c_str(), nullptr, "0", reply, size);
  });
}

// Every filter must hold for an operation to count, and exactly one may remain. Anything less
// certain gives NoResponse.
TerminalOutcome find_queried_operation(const CardTerminalRequest& request, const std::string& order_number,
                                       LocalTime operation_time, std::string_view reply) {
  const auto root = parse_reply_tree(reply);
  if (!root) return NoResponse{};
  // Times before this limit are too old: for 09:05:02, 09:03:02 still passes and 09:03:01 does
  // not. There is no upper limit here.
  const LocalTime recency_limit = operation_time - std::chrono::seconds(120);
  const std::string& amount =
      std::visit(Overloaded{[](const Check&) -> const std::string& {
                              // Static because the lambda returns a reference that must outlive
                              // the call. Check needs its own overload since it has no amount
                              // member.
                              static const std::string none;
                              return none;
                            },
                            [](const auto& op) -> const std::string& { return op.amount; }},
                 request.value);
  std::vector<const ReplyElement*> operations;
  collect_operations(*root, operations);
  const ReplyElement* match = nullptr;
  int matches = 0;
  for (const ReplyElement* operation : operations) {
    const auto invoice = find_element_text(*operation, "factura");
    if (!invoice || !equals_ignoring_ascii_case(*invoice, order_number)) continue;
    const auto importe = find_element_text(*operation, "importe");
    // Amounts are compared as text, so "12.5" does not match "12.50".
    if (!importe || *importe != amount) continue;
    const auto when_text = find_element_text(*operation, "fechaOperacion");
    const auto when = when_text ? parse_local_time(*when_text) : std::nullopt;
    if (!when || *when < recency_limit) continue;
    if (!is_authorised_operation(*operation)) continue;
    match = operation;
    ++matches;
  }
  // With two matches there is no telling which one belongs to this request, so neither is
  // reported.
  if (matches != 1) return NoResponse{};
  if (auto approved = build_card_slip(request, *match)) return std::move(*approved);
  return NoResponse{};
}

TerminalOutcome dispatch_card_request(const CardTerminalRequest& request, TpvpcSession& session,
                                      const LocalClock& clock) {
  const RedsysTpvpc& config = tpvpc_config(request);
  if (!is_usable_config(config)) return failed(codes::kNotConfigured);
  if (std::holds_alternative<Check>(request.value)) {
    // Stopping first makes the answer come from a fresh opening with the given configuration.
    stop_session(session);
    auto opened = open_session(session, config);
    if (!opened) return failed(std::move(opened).error());
    return Ready{};
  }
  // Only Charge and Refund get this far. A further request type must be handled above, or
  // std::get<Refund> would throw.
  const std::string& amount = std::holds_alternative<Charge>(request.value) ? std::get<Charge>(request.value).amount
                                                                      : std::get<Refund>(request.value).amount;
  if (!is_usable_amount(amount)) return failed(codes::kOperationFailed);
  // Tested before the session is opened, although run_card_operation splits the reference again to
  // use its parts.
  if (const auto* refund = std::get_if<Refund>(&request.value); refund && !split_original(refund->original.reference)) {
    return failed(codes::kOperationFailed);
  }
  const std::string& reference = std::holds_alternative<Charge>(request.value) ? std::get<Charge>(request.value).reference
                                                                         : std::get<Refund>(request.value).reference;
  // Read once, so that the order number, the query window and the recency limit all rest on the
  // same moment.
  const LocalTime operation_time = clock();
  const std::string order_number = make_order_number(reference, operation_time);

  auto outcome = run_card_operation(session, config, request, order_number);
  // Only -1 causes a second run, and only one. The order number is kept, and a second -1 goes on
  // to the interpretation below like any other result.
  if (outcome && outcome->result == -1) {
    stop_session(session);
    outcome = run_card_operation(session, config, request, order_number);
  }
  if (!outcome) return failed(std::move(outcome).error());
  TerminalOutcome answer = interpret_operation_result(request, outcome->result, outcome->reply);
  // Definite answers are returned as they are; only an open outcome is worth a query.
  if (!std::holds_alternative<NoResponse>(answer.value)) return answer;
  return verify_by_query(request, session, order_number, operation_time);
}

}  // namespace velmora::card_terminal::redsys_tpvpc
