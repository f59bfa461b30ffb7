#pragma once

// What each document counts for in reports and the derived document list:
// a sale on its day, a refund on its own, an adjustment by what it changed,
// a cancellation again, negated, on the day it happened.

#include <cstdint>
#include <vector>

#include "orders/model/orders_query.hpp"
#include "orders/reads/order_facts.hpp"

namespace velmora::orders {

struct OrderDocumentFacts {
  rows::orders_Row document;  // own amounts, the group's client, the invoice that replaced it
  std::vector<std::size_t> subtracted_documents;
  std::size_t position = 0;
  std::int64_t cash = 0;
  std::int64_t card = 0;
  std::int64_t change = 0;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  bool is_cancellation_mirror = false;
};

// In list order; a cancellation mirror before its document's record.
Result<std::vector<OrderDocumentFacts>> compute_order_document_facts(const OrderFactsContext& ctx,
                                                                     const std::vector<std::size_t>& positions);

// The facts of the documents the filter selects.
Result<std::vector<OrderDocumentFacts>> select_report_order_facts(const OrderFactsContext& ctx,
                                                                  const OrdersListFilter& filter);

// Per document: its stored gift card amount less that of the documents it subtracts.
Result<std::map<std::size_t, std::int64_t>> own_gift_card_amounts(const std::vector<OrderDocumentFacts>& facts,
                                                                  const OrderFactsContext& ctx);

}  // namespace velmora::orders
