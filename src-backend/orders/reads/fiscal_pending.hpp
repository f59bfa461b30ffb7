#pragma once

// The fiscal send queue's state as `orders/fiscal_pending` answers it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct OrdersFiscalPendingInput {};
VELMORA_JSON_RECORD_NAMED(OrdersFiscalPendingInput, "Input", "OrdersFiscalPendingInput", (), ())

struct OrdersFiscalPendingOutput {
  std::int64_t pending_count = 0;
  std::optional<std::string> pending_since;
  std::optional<std::string> last_send_failed_at;
  std::int64_t rejected_count = 0;
  std::optional<std::string> rejected_since;
  friend bool operator==(const OrdersFiscalPendingOutput&, const OrdersFiscalPendingOutput&) = default;
};
VELMORA_JSON_RECORD(OrdersFiscalPendingOutput, (),
                    (pending_count, pending_since, last_send_failed_at, rejected_count, rejected_since))

// The send queue of the chain in force at the calling terminal's location.
Result<OrdersFiscalPendingOutput> fiscal_pending_summary(crud::CrudContext& ctx,
                                                         const OrdersFiscalPendingInput& input = {});

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::OrdersFiscalPendingInput)
VELMORA_JSON_COMPILED(velmora::orders::OrdersFiscalPendingOutput)
