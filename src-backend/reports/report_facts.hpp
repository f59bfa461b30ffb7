#pragma once

// The report accumulator and the folds into it: a page of order groups into
// report documents, each document into the totals, status counts, entity
// statistics and time rows, and each garment line into its document's
// garment statistics.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "orders/reads/document_reads.hpp"
#include "orders/reads/order_document_facts.hpp"
#include "orders/reads/order_facts.hpp"
#include "reports/report_period.hpp"
#include "reports/reports_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::reports {

// A catalog item id, or the line's own name; ids before names.
struct GarmentKey {
  std::variant<std::int64_t, std::string> garment;
  catalog::ItemUnit unit = catalog::ItemUnit::Piece;
  auto operator<=>(const GarmentKey&) const = default;
};
struct GarmentStat {
  std::string name;  // of the first line counted
  WideAmount revenue = 0;
  std::int64_t quantity = 0;  // hundredths of the unit
};
using GarmentStats = std::map<GarmentKey, GarmentStat>;

struct EntityStats {
  WideAmount amount = 0;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
};

// (cashier, store-local start of the hour).
struct TimeRowKey {
  std::optional<std::int64_t> cashier_worker_id;
  LocalSeconds hour;
  auto operator<=>(const TimeRowKey&) const = default;
};
struct TimeRow {
  WideAmount total = 0;
  WideAmount cash = 0;
  WideAmount card = 0;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
};

struct ReportAccumulator {
  WideAmount grand_total = 0;
  WideAmount cash_total = 0;
  WideAmount card_total = 0;
  WideAmount discount_total = 0;
  WideAmount gift_card_total = 0;
  WideAmount client_amount_total = 0;
  WideAmount percent_discount_total = 0;
  WideAmount fixed_discount_total = 0;
  WideAmount line_discount_total = 0;
  ReportStatusCountsPayload status_counts;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  std::map<TimeRowKey, TimeRow> time_rows;
  GarmentStats garments;
  std::map<std::int64_t, EntityStats> clients;
  std::map<std::optional<std::int64_t>, EntityStats> cashiers;
  std::map<std::string, EntityStats> locations;
};

// The state an opening sale gives its group's status count.
struct GroupState {
  bool cancelled = false;
  orders::PaymentStatus payment_status = orders::PaymentStatus::Unpaid;
};

// Deduction lines change nothing; revenue is price x quantity with the sign.
Result<void> fold_report_garment_line(GarmentStats& stats, const rows::order_items_Row& line, int sign);

Result<void> fold_report_document(ReportAccumulator& acc, const orders::OrderDocumentFacts& fact,
                                  const GarmentStats& garments, const std::optional<GroupState>& state,
                                  const ReportZones& zones);

// The report documents of whole groups that the filter keeps, with their
// garment lines (one read, by order_item_id), folded in order.
Result<void> fold_report_group(crud::CrudContext& ctx, const ReportScope& scope,
                               const orders::OrderFactsContext& groups, ReportAccumulator& acc);

}  // namespace velmora::reports
