/*
 * Picks and reduces entries from lines, gift cards, payments and garment quantities that the
 * caller has already loaded. Several functions return pointers into the vector they were given, so
 * that vector must outlive the result and must not be resized meanwhile. The functions do not
 * depend on one another; those that convert or subtract quantities return a Result, and the plain
 * filters cannot fail.
 */
#include "orders/reads/order_selections.hpp"

#include "base/error_catalogue.hpp"
#include "orders/reads/order_facts.hpp"

namespace velmora::orders {

Result<std::vector<std::pair<const OrderLine*, std::int64_t>>> collect_refundable_lines(
    const std::vector<OrderLine>& lines, const std::map<std::int64_t, std::int64_t>& refunded) {
  std::vector<std::pair<const OrderLine*, std::int64_t>> out;
  for (const auto& line : lines) {
    if (line.adjustment_kind) continue;
    VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, stored_cents(line.quantity));
    // Refunded quantities are negative, so they are added: "3.00" is 300 and a refund of -150
    // leaves 150. A line without an entry keeps its full quantity.
    if (auto taken = refunded.find(line.order_item_id); taken != refunded.end()) {
      if (__builtin_add_overflow(quantity, taken->second, &quantity))
        return db_unavailable("refunded quantity exceeds the integer range");
    }
    out.emplace_back(&line, quantity);
  }
  return out;
}

// rates is taken by value and extended, so the caller's own list stays unchanged unless it is
// moved in.
std::vector<std::string> collect_line_tax_rates(std::vector<std::string> rates, const std::vector<OrderLine>& lines) {
  for (const auto& line : lines) rates.push_back(line.tax_rate);
  return rates;
}

std::vector<const OrderLine*> collect_goods_lines(const std::vector<OrderLine>& lines) {
  std::vector<const OrderLine*> out;
  for (const auto& line : lines) {
    if (!line.adjustment_kind) out.push_back(&line);
  }
  return out;
}

std::vector<const rows::gift_cards_Row*> collect_gift_cards_issued_by(const std::vector<rows::gift_cards_Row>& cards,
                                                                       std::int64_t order_id) {
  std::vector<const rows::gift_cards_Row*> out;
  for (const auto& card : cards) {
    if (card.source_order_id == order_id) out.push_back(&card);
  }
  return out;
}

std::vector<const PaymentRecord*> collect_transaction_payments(const std::vector<PaymentRecord>& payments) {
  std::vector<const PaymentRecord*> out;
  for (const auto& p : payments) {
    if (p.transaction) out.push_back(&p);
  }
  return out;
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> collect_paid_garment_reductions(
    const PaidGarmentQuantities& quantities) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [garment, q] : quantities) {
    const auto& [current, requested] = q;
    // An unchanged garment is skipped, so each pair in the result carries a reduction above zero.
    if (current == requested) continue;
    // One raised garment refuses the whole request, including reductions already collected. A
    // garment with current 0 and requested 100 counts as raised.
    if (requested > current)
      return invalid_input("a garment of the ticket paid at drop-off is not raised; add the garment as a new line");
    // Both sums may exceed 64 bits; only their difference has to fit. Current 300 and requested
    // 100 give 200.
    auto reduced = narrow_wide_money(current - requested);
    if (!reduced) return invalid_input(std::string(kIntegerOverflow));
    out.emplace_back(garment, *reduced);
  }
  return out;
}

}  // namespace velmora::orders
