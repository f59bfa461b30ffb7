#pragma once

// orders/preview: what an adjustment would make of an order, written nowhere.

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The group's cash and card, net of change and money paid back.
Result<Cents> settled_amount_of_group(const OrderGroupSummaryPayload& group);

// What the group holds of each deduction and what the restated order keeps.
Result<ReturnedDeductionsPayload> adjustment_deductions_preview(const OrderGroupSummaryPayload& group,
                                                                const RevisionResult& revision);

Result<OrderPreviewPayload> preview_order(crud::CrudContext& ctx, const TerminalContext& terminal,
                                          const OrderPreviewBody& body);

}  // namespace velmora::orders
