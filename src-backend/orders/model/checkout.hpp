#pragma once

// Pricing of sale lines and the money facts of a sale: deductions in their
// fixed order (fixed discount, gift card, percentage of what is left, client
// balance), the payable spread over the tax rates and the tax per rate.
// Failures are English texts the callers send as INVALID_INPUT.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/checkout_records.hpp"

namespace velmora::orders {

struct GoodsLineAmounts {
  std::int64_t goods = 0;     // price x quantity
  std::int64_t discount = 0;  // |goods| x percentage
};

struct LineAmounts {
  std::int64_t total = 0;
  std::int64_t tax_base = 0;
  std::int64_t discount = 0;
};

TextResult<GoodsLineAmounts> goods_line_amounts(std::int64_t price_cents, std::int64_t quantity_hundredths,
                                                std::int64_t discount_hundredths);
// Prices a kept or returned quantity of a stored line; the discount takes
// the sign of the goods.
TextResult<LineAmounts> price_line_amounts(Cents price, std::int64_t quantity_hundredths,
                                           std::int64_t discount_hundredths, std::string_view tax_rate);

TextResult<std::string> resolve_line_tax_rate(const std::vector<std::string>& store_rates,
                                              const std::optional<std::string>& line_rate);

TextResult<PricedLine> validate_checkout_item(const CheckoutItemInput& item, const std::vector<std::string>& store_rates,
                                              const CheckoutLineSource& source = {});
TextResult<std::vector<PricedLine>> validate_checkout_items(const std::vector<CheckoutItemInput>& items,
                                                            const std::vector<std::string>& store_rates);

// A stored ticket line as a sale reads it.
struct TicketLineForSale {
  std::optional<std::int64_t> item_id;
  std::string name;
  Cents price;
  std::string tax_rate;
  std::string line_discount_percentage;
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  std::optional<std::string> notes;
  ItemUnit unit = ItemUnit::Piece;
};

// A sale line with the ticket and ticket line it came from.
struct PickedSaleLine {
  CheckoutItemInput item;
  CheckoutLineSource source;
};

// The sale line of the picked part of a ticket line; price it with
// `validate_checkout_item(picked.item, rates, picked.source)`.
PickedSaleLine picked_line_from_ticket_item(const TicketLineForSale& line, std::string picked_quantity,
                                            std::int64_t open_order_item_id, std::string open_order_id,
                                            std::int64_t ticket_number);

// The sale line of a garment picked from a ticket line (without its ticket).
CheckoutItemInput picked_line_from_ticket_item(const std::optional<std::int64_t>& item_id, std::string name,
                                               Cents price, std::string tax_rate,
                                               std::string line_discount_percentage,
                                               std::optional<std::vector<CheckoutSelectedAttributeInput>> attributes,
                                               std::optional<std::string> notes, std::string picked_quantity,
                                               std::int64_t open_order_item_id);

// Gross or net cents per canonical tax-rate text.
using AmountsByRate = std::map<std::string, WideAmount>;

struct AppliedDeductions {
  WideAmount fixed_discount_amount = 0;
  WideAmount gift_card_amount_used = 0;
  WideAmount percent_discount_amount = 0;
  WideAmount client_amount_used = 0;
  WideAmount total_amount = 0;
  WideAmount negative_adjustment_remainder_amount = 0;
  AmountsByRate net_by_rate;  // adds up to total_amount
};

// percentage in hundredths of a percent; every amount non-negative.
TextResult<AppliedDeductions> apply_order_deductions(const AmountsByRate& gross_by_rate, WideAmount fixed_discount,
                                                     WideAmount gift_card, WideAmount client_balance,
                                                     std::int64_t percentage);

struct TaxBreakdown {
  Cents subtotal;
  Cents tax_amount;
  std::vector<CheckoutTaxBreakdownRecord> rows;  // highest rate first
};

TextResult<TaxBreakdown> build_tax_breakdown(const AmountsByRate& net_by_rate);

struct CheckoutTotals {
  Cents subtotal;
  Cents tax_amount;
  Cents total_amount;
  Cents discount_amount;
  Cents percent_discount_amount;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents negative_adjustment_remainder_amount;
  Cents client_amount_used;
  std::vector<CheckoutTaxBreakdownRecord> tax_breakdown;
  std::vector<PricedLine> lines;  // goods lines only, in input order
};

struct DeductionTexts {
  std::optional<std::string> discount_percentage;
  std::optional<std::string> fixed_discount_amount;
  std::optional<std::string> gift_card_amount_used;
  std::optional<std::string> client_amount_used;
};

TextResult<CheckoutTotals> compute_checkout_totals(const std::vector<PricedLine>& lines, const DeductionTexts& texts);
TextResult<CheckoutTotals> compute_checkout_without_deductions(const std::vector<PricedLine>& lines,
                                                               const std::string& discount_percentage);
// Its total_amount alone, not narrowed: the total of stored lines priced
// again for a read, which may pass 64 bits.
TextResult<WideAmount> compute_checkout_total_wide(const std::vector<PricedLine>& lines,
                                                   const std::string& discount_percentage);
// The limits of money taken in (base/money), "{member} is too large": each
// line's price and line_total_amount; a document's total_amount and the
// remainder gift card its negative adjustments leave. Entry points check
// what they take in; stored lines priced again for a read are not checked.
TextResult<void> check_line_money_limits(const std::vector<PricedLine>& lines);
TextResult<void> check_document_money_limits(const CheckoutTotals& totals);

// The bounds of a line's texts as typed (base/text): its name a name, its
// notes a note ("{member} is too long", "{member} contains a control character").
Result<void> check_line_texts(const CheckoutLine& line);

// "order items are required" without lines; then the line checks and the totals.
TextResult<CheckoutTotals> compute_request_totals(const std::vector<CheckoutItemInput>& items,
                                                  const std::vector<std::string>& store_rates,
                                                  const DeductionTexts& texts);

}  // namespace velmora::orders
