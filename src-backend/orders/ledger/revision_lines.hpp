#pragma once

// What the revisions of an order group share: the current document with
// what its refunds took back, the restated lines of an adjustment, the
// catalog check of a sale line and the client's totals after a revision.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "catalog/order_entry.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/checkout.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// One stored document as a revision reads it.
struct RevisionSource {
  rows::orders_Row document;
  std::vector<OrderLine> lines;                          // in stored order
  std::map<std::int64_t, std::int64_t> refunded;         // order_item_id -> hundredths taken back (<= 0)
  std::vector<rows::orders_Row> refunds;                 // its refund documents
};

// Nothing when the store has no such document.
Result<std::optional<RevisionSource>> load_revision_source(crud::CrudContext& ctx, std::string_view location_name,
                                                           std::int64_t order_id);

// Its lines less what its refunds took back (`remaining_order_items`).
Result<std::vector<OrderLine>> remaining_lines_of(const RevisionSource& source);

// The group facts of the document's group.
Result<OrderReadFacts> load_group_of(crud::CrudContext& ctx, const TerminalContext& terminal,
                                     const rows::orders_Row& document);

// A catalog line takes the item's tax rate and unit and its checked
// attribute choices: INVALID_INPUT "item does not exist" or the choice's fault.
Result<void> resolve_catalog_selections(const catalog::SaleLineCatalog& catalog, CheckoutItemInput& item,
                                        ItemUnit& unit);

struct RevisionResult {
  CheckoutTotals computation;  // lines carry their drop-off garment in open_order_item_id
  bool unchanged = false;
};

struct RevisionRequest {
  const std::vector<OrderRevisionItemInput>& items;
  std::optional<std::string> discount_percentage;
  std::optional<std::string> fixed_discount_amount;
  ReturnedDeductions returned;
};

// The restated order of an adjustment or its preview; reads only.
Result<RevisionResult> resolve_revision_lines(crud::CrudContext& ctx, const std::vector<OrderLine>& remaining,
                                              const OrderGroupSummaryPayload& group, const RevisionRequest& request);

// Positional comparison of the goods lines with the restated ones (notes and
// unit aside); stops at the shorter list.
bool revision_lines_differ(const std::vector<OrderLine>& goods, const std::vector<PricedLine>& restated);

// The client's total_spent and total_orders follow the group from before to after.
Result<void> apply_client_totals_change(crud::CrudContext& ctx, const OrderGroupSummaryPayload& before,
                                        const OrderGroupSummaryPayload& after);

}  // namespace velmora::orders
