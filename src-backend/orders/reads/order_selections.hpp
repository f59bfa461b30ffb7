#pragma once

// Selections over lines, gift cards and payments already loaded: the
// refundable lines, the tax rates in play, goods lines, the cards a document
// issued, card-terminal payments and paid garments an adjustment reduces.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/reads/order_loading.hpp"
#include "tables/rows/gift_cards.hpp"

namespace velmora::orders {

// Goods lines in line order with the quantity (hundredths) their refunds
// left; a line refunded in full is listed with 0. Deduction lines are left out.
Result<std::vector<std::pair<const OrderLine*, std::int64_t>>> collect_refundable_lines(
    const std::vector<OrderLine>& lines, const std::map<std::int64_t, std::int64_t>& refunded);

// The given rates, then each line's rate in line order (duplicates kept).
std::vector<std::string> collect_line_tax_rates(std::vector<std::string> rates, const std::vector<OrderLine>& lines);

// The lines without adjustment_kind.
std::vector<const OrderLine*> collect_goods_lines(const std::vector<OrderLine>& lines);

// The cards whose source document is `order_id`.
std::vector<const rows::gift_cards_Row*> collect_gift_cards_issued_by(const std::vector<rows::gift_cards_Row>& cards,
                                                                       std::int64_t order_id);

// The payments that carry a card-terminal transaction.
std::vector<const PaymentRecord*> collect_transaction_payments(const std::vector<PaymentRecord>& payments);

// Per garment (source_open_order_item_id): (current, requested) hundredths,
// each the sum of its lines.
using PaidGarmentQuantities = std::map<std::int64_t, std::pair<WideAmount, WideAmount>>;

// (garment, current - requested) for each reduced garment, ascending; a raised
// garment is INVALID_INPUT "a garment of the ticket paid at drop-off is not
// raised; add the garment as a new line", a reduction past 64 bits INVALID_INPUT
// "integer overflow".
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> collect_paid_garment_reductions(
    const PaidGarmentQuantities& quantities);

}  // namespace velmora::orders
