/*
 * Refuses a card approval that a request repeats or that a payment row already holds. The three
 * public checks differ only in which transactions they gather; all of them hand a list of pointers
 * to check_all, which stops at the first failure. The pointers refer to the caller's own objects
 * and are used only during the call.
 */
#include "orders/model/card_approvals.hpp"

#include <set>
#include <string>

#include "orders/model/payments.hpp"
#include "tables/row_codec.hpp"
#include "tables/rows/order_payments.hpp"

namespace velmora::orders {
namespace {

Result<void> check_all(crud::CrudContext& ctx, const std::vector<const PaymentTransaction*>& transactions) {
  std::set<std::string> seen;
  const auto& table = crud::record_table<rows::order_payments_Row>();
  for (const auto* tx : transactions) {
    // The text returned by this check, not the raw field, is what the two tests below compare.
    auto reference = check_transaction_reference(*tx);
    if (!reference) return new_app_error(errc::INVALID_INPUT, reference.error());
    // Order matters for the error given: for a reference sent twice, the first one is looked up
    // before the second is seen, so if it is already recorded the caller gets
    // CARD_TRANSACTION_ALREADY_RECORDED instead of this message.
    if (!seen.insert(*reference).second)
      return new_app_error(errc::INVALID_INPUT, "a card approval pays once: the request names it twice");
    // The provider is the constant text, not tx->provider, which holds while PaymentProvider has a
    // single value.
    auto filter = crud::filter::all({crud::filter::eq(rows::order_payments_col::provider,
                                                      boost::json::value(kRedsysProviderText)),
                                     crud::filter::eq(rows::order_payments_col::reference,
                                                      boost::json::value(*reference))});
    VELMORA_ASSIGN_OR_RETURN(std::int64_t count, crud::count_rows(ctx, table, filter));
    if (count > 0) return new_app_error(errc::CARD_TRANSACTION_ALREADY_RECORDED, "card transaction already recorded");
  }
  return {};
}

void collect(std::vector<const PaymentTransaction*>& out, const std::vector<PaymentInput>& payments) {
  for (const auto& p : payments) {
    // Payments without a card transaction are skipped, so a request with none of them passes
    // without a query.
    if (p.transaction) out.push_back(&*p.transaction);
  }
}

}  // namespace

Result<void> check_card_transaction_unrecorded(crud::CrudContext& ctx, const std::optional<PaymentTransaction>& tx) {
  if (!tx) return {};
  return check_all(ctx, {&*tx});
}

Result<void> check_card_transactions_unrecorded(crud::CrudContext& ctx, const std::vector<PaymentInput>& payments) {
  std::vector<const PaymentTransaction*> transactions;
  collect(transactions, payments);
  return check_all(ctx, transactions);
}

// Both sources go into one list, so a reference shared by the refund and a payment counts as a
// repeat.
Result<void> check_adjustment_card_transactions_unrecorded(crud::CrudContext& ctx,
                                                           const std::vector<PaymentInput>& payments,
                                                           const std::optional<PaymentTransaction>& card_transaction) {
  // The approval of the money paid back is checked before those of the payments.
  std::vector<const PaymentTransaction*> transactions;
  if (card_transaction) transactions.push_back(&*card_transaction);
  collect(transactions, payments);
  return check_all(ctx, transactions);
}

}  // namespace velmora::orders
