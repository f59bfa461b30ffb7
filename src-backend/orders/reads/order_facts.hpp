#pragma once

// The order read model: from stored documents and the sums of their
// payments, the facts of every order group (root, current document,
// refunds, client, revision) and of every document.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/order_enums.hpp"
#include "tables/rows/order_payments.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// (tax_id, store_type, location_name, id): an order key with `order_id`, a
// group key with `order_group_id`.
struct OrderKey {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::int64_t id = 0;
  auto operator<=>(const OrderKey&) const = default;
};
using GroupKey = OrderKey;

struct OrderKeyHash {
  std::size_t operator()(const OrderKey& k) const noexcept;
};
template <class V>
using OrderKeyMap = std::unordered_map<OrderKey, V, OrderKeyHash>;

OrderKey order_key_of_row(const rows::orders_Row& row);
GroupKey group_key_of_record(const rows::orders_Row& row);

// Copies the client id and the seven frozen client texts between records
// that name them alike (documents, read facts, document records).
template <class From, class To>
void copy_client_snapshot(const From& from, To& to) {
  to.client_id = from.client_id;
  to.client_phone = from.client_phone;
  to.client_tax_id = from.client_tax_id;
  to.client_name = from.client_name;
  to.client_address = from.client_address;
  to.client_postal_code = from.client_postal_code;
  to.client_city = from.client_city;
  to.client_email = from.client_email;
}

// Sums of `order_payments.amount` by method, received and paid back apart.
struct PaymentSums {
  ByPaymentMethod<WideAmount> received;
  ByPaymentMethod<WideAmount> paid_back;
  std::uint64_t rows = 0;
};
using PaymentSumsByOrder = OrderKeyMap<PaymentSums>;

Result<void> accumulate_payment_by_method(PaymentSums& sums, const rows::order_payments_Row& row);

// Hundredths of a stored canonical decimal text (quantities, percentages; amounts
// are Cents); DB_RUNTIME_UNAVAILABLE otherwise.
Result<std::int64_t> stored_cents(std::string_view text);
// DB_RUNTIME_UNAVAILABLE "integer overflow" beyond 64 bits.
Result<std::int64_t> checked_cents_orders(WideAmount value);

// What a document's goods cost before its deductions: total + discount.
Result<WideAmount> document_goods(const rows::orders_Row& document);

struct DocumentMoneyAmounts {
  std::int64_t paid_back_cash = 0;
  std::int64_t paid_back_card = 0;
  std::int64_t cash = 0;
  std::int64_t card = 0;
  std::int64_t change = 0;
};

Result<DocumentMoneyAmounts> order_money_amounts(const PaymentSums& sums, Cents total_amount);

struct OrderGroupFacts {
  std::optional<std::size_t> invoice_document;
  std::vector<std::size_t> refunds;  // ascending order_id
  std::size_t root_document = 0;
  std::size_t current_document = 0;
  std::size_t client_document = 0;
  std::int64_t revision_order_id = 0;
  std::uint64_t group_revision = 0;
  std::int64_t refunded_amount = 0;
  std::int64_t client_amount_returned = 0;
};

// Whether a request's group_revision (a signed 64-bit integer on the wire)
// names the group as it is now.
inline bool is_current_group_revision(std::int64_t sent, std::uint64_t current) {
  return sent >= 0 && static_cast<std::uint64_t>(sent) == current;
}

// Document positions by order key: the distinct scopes ranked in key order
// and (scope rank, order_id, position) entries sorted, found by binary search.
// `find(key)->second` is the position, as with a map.
class OrderIndex {
 public:
  struct Entry {
    std::size_t scope = 0;
    std::int64_t id = 0;
    std::size_t second = 0;
    auto operator<=>(const Entry&) const = default;
  };
  using const_iterator = std::vector<Entry>::const_iterator;

  explicit OrderIndex(const std::vector<rows::orders_Row>& documents = {});

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The first document with the key (order keys are unique in the database).
  const_iterator find(const OrderKey& key) const;
  bool contains(const OrderKey& key) const { return find(key) != end(); }
  std::size_t count(const OrderKey& key) const { return contains(key) ? 1 : 0; }
  std::size_t at(const OrderKey& key) const;  // std::out_of_range when absent

  // The same by scope rank, for walks over the documents themselves.
  std::optional<std::size_t> scope_rank(const OrderKey& key) const;
  std::size_t scope_of(std::size_t position) const { return scope_of_[position]; }
  std::optional<std::size_t> find_position(std::size_t scope, std::int64_t id) const;

 private:
  std::vector<OrderKey> scopes_;  // id unused; sorted
  std::vector<std::size_t> scope_of_;
  std::vector<Entry> entries_;
};

struct OrderFactsContext {
  std::vector<rows::orders_Row> documents;
  std::vector<DocumentMoneyAmounts> money;
  OrderIndex index;
  std::map<GroupKey, OrderGroupFacts> groups;  // walked in key order
  OrderKeyMap<std::size_t> related_invoices;  // document -> latest full invoice made from it
};

// Among the given positions, the latest full invoice made from the document
// `current_order_id` (greatest order_id, then the later position).
std::optional<std::size_t> latest_full_invoice_for(const std::vector<rows::orders_Row>& docs,
                                                   std::span<const std::size_t> positions,
                                                   std::int64_t current_order_id);
// Among the given positions, the latest document that names a client and is not a refund.
std::optional<std::size_t> latest_client_bearing_document(const std::vector<rows::orders_Row>& docs,
                                                          std::span<const std::size_t> positions);

Result<OrderFactsContext> build_order_facts_context(std::vector<rows::orders_Row> documents,
                                                    const PaymentSumsByOrder& payments);

}  // namespace velmora::orders
