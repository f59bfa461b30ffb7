#pragma once

// A refund of part of a settled order computed without writing: the
// difference document (lines, deductions, tax lines) and the money that
// leaves the order; the refund preview answers it as it stands.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "database/terminal_context.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/ledger/revision_writer.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct RefundRequest {
  std::int64_t order_id = 0;
  std::optional<std::int64_t> group_revision;  // none for the preview
  const std::vector<OrderRefundItemInput>& items;
  ReturnedDeductions returned;
};

struct RefundComputation {
  RevisionSource source;  // the group's current document
  OrderReadFacts group;
  OrderRefundPreviewPayload payload;
  std::vector<OrderLine> lines;  // the refund lines as written
  WideAmount refund_amount = 0;
  WideAmount discount_returned = 0;
  WideAmount added_due = 0;  // may be negative
};

Result<RefundComputation> build_refund(crud::CrudContext& ctx, const TerminalContext& terminal,
                                       const RefundRequest& request);

// orders/refund_preview: no group revision is checked.
Result<OrderRefundPreviewPayload> preview_refund(crud::CrudContext& ctx, const TerminalContext& terminal,
                                                 const OrderRefundPreviewBody& body);

}  // namespace velmora::orders
