/*
 * Prices sale lines from decimal texts and reduces them, together with the order's deductions, to
 * a payable total and its tax per rate. validate_checkout_item turns one input into a PricedLine;
 * compute_checkout_totals hands such lines to apply_line_deductions, which separates goods from
 * deductions for apply_order_deductions, and build_tax_breakdown then splits the net of each rate
 * into base and tax. Prices include tax, so tax is taken out of an amount and not added to it.
 * Order sums run in WideAmount and are narrowed to Cents last. The functions share no state, and a
 * failure returns at once with its text.
 */
#include "orders/model/checkout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "catalog/order_entry.hpp"

namespace velmora::orders {
namespace {

// 100% in hundredths of a percent, the scale parse_decimal_cents gives percentages and tax rates:
// "21.00" reads as 2100.
constexpr std::int64_t kHundredPercent = 10000;

// Replaces the parser's own error with the caller's message, so the failure names the member that
// was wrong.
TextResult<std::int64_t> parse_named(std::string_view text, std::string_view message) {
  auto value = parse_decimal_cents(text);
  if (!value) return Failure{std::string(message)};
  return *value;
}

WideAmount abs_wide(WideAmount v) { return v < 0 ? -v : v; }

// T x 10000 / (10000 + rate), half away from zero; a rate of zero or below divides by 10000.
TextResult<std::int64_t> tax_base_of(WideAmount total, std::int64_t rate) {
  // Total 1210 at 21% gives 1210 x 10000 / 12100 = 1000, which leaves 210 as tax for the caller to
  // subtract.
  WideAmount denominator = rate > 0 ? WideAmount{kHundredPercent} + rate : WideAmount{kHundredPercent};
  return divide_money(total * kHundredPercent, denominator);
}

TextResult<Cents> money_text(WideAmount value) {
  auto narrow = narrow_wide_money(value);
  if (!narrow) return Failure{std::move(narrow).error()};
  return Cents{*narrow};
}

// a x b / c truncated, for 0 <= a <= c, c > 0 and b >= 0: the result is at
// most b, whatever the product. Only a product past 128 bits comes here: b is
// split as q x c + r, and a x r / c is built bit by bit of a as a quotient
// and a remainder below c.
WideAmount share_of_product(WideAmount a, WideAmount b, WideAmount c) {
  using U128 = unsigned __int128;
  // Unsigned 128 bits leave room for the doubling below: c is under 2^127 and both remainders stay
  // under c, so neither a shift nor a sum of two remainders wraps.
  const U128 divisor = static_cast<U128>(c);
  // The whole part a x q is at most b because a <= c, so this product cannot overflow.
  U128 quotient = static_cast<U128>(a) * static_cast<U128>(b / c);
  U128 remainder = 0;
  U128 step_quotient = 0, step_remainder = static_cast<U128>(b % c);  // r x 2^k as quotient and remainder
  // With a = 3, b = 10, c = 4 the quotient starts at 3 x 2 = 6 and r is 2. Bit 0 adds remainder 2;
  // the step doubles to 4, which becomes quotient 1, remainder 0. Bit 1 adds that 1, giving 7,
  // which is 30 / 4 truncated.
  for (U128 bits = static_cast<U128>(a); bits != 0; bits >>= 1) {
    if (bits & 1) {
      quotient += step_quotient;
      remainder += step_remainder;
      // Both addends are below the divisor, so one subtraction is enough to bring the sum back
      // under it.
      if (remainder >= divisor) remainder -= divisor, ++quotient;
    }
    step_quotient <<= 1;
    step_remainder <<= 1;
    if (step_remainder >= divisor) step_remainder -= divisor, ++step_quotient;
  }
  return static_cast<WideAmount>(quotient);
}

// Canonical rate texts by numeric value, highest first; equal values keep map order.
std::vector<std::pair<std::string, WideAmount>> by_rate_descending(const AmountsByRate& amounts) {
  std::vector<std::pair<std::string, WideAmount>> out(amounts.begin(), amounts.end());
  // The map orders its keys as text, which puts "4.00" after "21.00", so the rates are compared as
  // numbers here. Each key must be a text parse_decimal_cents accepts, as the comparison takes the
  // value directly.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return parse_decimal_cents(a.first).value() > parse_decimal_cents(b.first).value();
  });
  return out;
}

}  // namespace

// A price of 1250 and a quantity of 150 (1.50) give goods 1875; a discount of 1000 (10%) is 187.5,
// rounded to 188. The discount is taken from the absolute goods, so its sign does not follow them
// and callers apply the sign they need.
TextResult<GoodsLineAmounts> goods_line_amounts(std::int64_t price_cents, std::int64_t quantity_hundredths,
                                                std::int64_t discount_hundredths) {
  auto goods = multiply_money_hundredths(price_cents, quantity_hundredths);
  if (!goods) return Failure{std::move(goods).error()};
  auto discount = divide_money(abs_wide(*goods) * discount_hundredths, kHundredPercent);
  if (!discount) return Failure{std::move(discount).error()};
  return GoodsLineAmounts{*goods, *discount};
}

// Goods of -1875 with a discount of 188 turn the discount into -188 and the total into -1687, so a
// return mirrors the sale of the same quantity.
TextResult<LineAmounts> price_line_amounts(Cents price, std::int64_t quantity_hundredths,
                                           std::int64_t discount_hundredths, std::string_view tax_rate) {
  auto rate = parse_decimal_cents(tax_rate);
  if (!rate) return Failure{std::move(rate).error()};
  auto amounts = goods_line_amounts(price.value, quantity_hundredths, discount_hundredths);
  if (!amounts) return Failure{std::move(amounts).error()};
  std::int64_t discount = amounts->goods < 0 ? -amounts->discount : amounts->discount;
  // Subtracted in WideAmount so that a result outside 64 bits comes back as a failure from the
  // narrowing.
  auto total = narrow_wide_money(WideAmount{amounts->goods} - discount);
  if (!total) return Failure{std::move(total).error()};
  auto base = tax_base_of(*total, *rate);
  if (!base) return Failure{std::move(base).error()};
  return LineAmounts{*total, *base, discount};
}

// The result is a canonical text, and lines are later grouped by that text, so two lines of one
// rate must carry the same spelling. The store's rates are canonicalized before the line's is
// looked at: a malformed store rate fails the call whatever the line says.
TextResult<std::string> resolve_line_tax_rate(const std::vector<std::string>& store_rates,
                                              const std::optional<std::string>& line_rate) {
  if (store_rates.empty()) return Failure{std::string("store tax_rates is required")};
  std::vector<std::string> canonical;
  for (const auto& rate : store_rates) {
    auto text = canonicalize_decimal_text(rate);
    if (!text) return Failure{std::move(text).error()};
    canonical.push_back(std::move(*text));
  }
  // With a single store rate the line's own rate is not read at all, even when it is malformed or
  // different. The count is of entries, so a rate listed twice still requires the line to name
  // one.
  if (canonical.size() == 1) return canonical.front();
  auto given = optional_trimmed_text(line_rate ? std::optional<std::string_view>(*line_rate) : std::nullopt);
  if (!given) return Failure{std::string("tax_rate is required when store has multiple tax rates")};
  auto text = canonicalize_decimal_text(*given);
  if (!text) return Failure{std::string("tax_rate must be a finite number")};
  if (std::find(canonical.begin(), canonical.end(), *text) == canonical.end())
    return Failure{std::string("tax_rate is not allowed by store settings")};
  return std::move(*text);
}

// The sign of price x quantity picks one of two outcomes: negative goods become an untaxed
// adjustment line and need an adjustment_kind, while zero or positive goods become a taxed line
// and must not have one. The checks run in a fixed order, and the first that fails decides the
// message.
TextResult<PricedLine> validate_checkout_item(const CheckoutItemInput& item, const std::vector<std::string>& store_rates,
                                              const CheckoutLineSource& source) {
  if (item.item_id && *item.item_id < 1) return Failure{std::string("item_id must be positive")};
  auto attributes = catalog::normalize_selected_attributes(item.selected_attributes);
  if (!attributes) return Failure{std::move(attributes).error()};
  // A line without item_id is a temporary one, with no catalog item its selections could belong
  // to.
  if (!item.item_id && *attributes)
    return Failure{std::string("temporary line must not include catalog selections")};
  VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, parse_named(item.quantity, "quantity must be a finite number"));
  // The quantity is in hundredths, so the smallest one accepted is 0.01.
  if (quantity < 1) return Failure{std::string("quantity must be greater than zero")};
  auto name = trim_white_space(*item.name);
  // Only a client-balance line may go without a name; the other adjustment kinds need one just as
  // goods do.
  bool balance_line = item.adjustment_kind == AdjustmentKind::ClientAmount;
  if (name.empty() && !balance_line) return Failure{std::string("item name is required")};
  VELMORA_ASSIGN_OR_RETURN(std::int64_t price, parse_named(item.price, "price must be a finite number"));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t discount_pct,
                           parse_named(item.line_discount_percentage.value_or("0.00"),
                                       "line_discount_percentage must be a finite number"));
  // The upper bound keeps the discount from exceeding the goods, so the total of a goods line
  // below cannot turn negative.
  if (discount_pct < 0 || discount_pct > kHundredPercent)
    return Failure{std::string("line_discount_percentage must be between 0 and 100")};
  VELMORA_ASSIGN_OR_RETURN(auto amounts, goods_line_amounts(price, quantity, discount_pct));

  PricedLine out;
  CheckoutLine& line = out.line;
  line.item_id = item.item_id;
  line.name = std::string(name);
  line.price = Cents{price};
  // Quantity and percentage are written back from their parsed values, so the line does not keep
  // the spelling that was typed.
  line.quantity = format_money_cents(quantity);
  line.line_discount_percentage = format_money_cents(discount_pct);
  line.notes = optional_trimmed_text(item.notes ? std::optional<std::string_view>(*item.notes) : std::nullopt);
  line.selected_attributes = std::move(*attributes);
  line.adjustment_kind = item.adjustment_kind;
  // The same normalization resolve_checkout_gift_cards applies before it looks a card up.
  if (item.gift_card_number) line.gift_card_number = trim_uppercase(*item.gift_card_number);
  line.source_ticket_number = source.source_ticket_number;
  line.unit = source.unit;
  out.open_order_item_id = item.open_order_item_id;
  out.source_open_order_id = source.source_open_order_id;

  // A price of -500 with quantity 1.00 ends here with a line total of -500 and no tax. The total
  // stays negative on the line; apply_line_deductions flips it into a deduction of 500.
  if (amounts.goods < 0) {
    if (discount_pct != 0) return Failure{std::string("line_discount_percentage must be zero for adjustment items")};
    if (!item.adjustment_kind) return Failure{std::string("negative order item requires adjustment_kind")};
    line.tax_rate = "0.00";
    line.line_discount_amount = Cents{0};
    line.line_subtotal = Cents{0};
    line.line_tax_amount = Cents{0};
    line.line_total_amount = Cents{amounts.goods};
    return out;
  }
  // Zero goods reach this point too, so an adjustment of 0.00 is refused.
  if (item.adjustment_kind) return Failure{std::string("adjustment item amount must be negative")};
  VELMORA_ASSIGN_OR_RETURN(line.tax_rate, resolve_line_tax_rate(store_rates, item.tax_rate));
  std::int64_t total = amounts.goods - amounts.discount;
  // The tax is the total minus the rounded base, not a second rounding, so subtotal and tax add up
  // exactly: 1000 at 21% gives 826 and 174.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t base, tax_base_of(total, parse_decimal_cents(line.tax_rate).value()));
  line.line_discount_amount = Cents{amounts.discount};
  line.line_subtotal = Cents{base};
  line.line_tax_amount = Cents{total - base};
  line.line_total_amount = Cents{total};
  return out;
}

// Stops at the first line that fails. The lines get the default source, so they carry no link to a
// ticket.
TextResult<std::vector<PricedLine>> validate_checkout_items(const std::vector<CheckoutItemInput>& items,
                                                            const std::vector<std::string>& store_rates) {
  std::vector<PricedLine> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    VELMORA_ASSIGN_OR_RETURN(auto line, validate_checkout_item(item, store_rates));
    out.push_back(std::move(line));
  }
  return out;
}

// The result is an ordinary input that still has to pass validate_checkout_item. The ticket line's
// rate is therefore checked again: with several store rates it must be one of them, and with a
// single store rate that rate replaces it.
CheckoutItemInput picked_line_from_ticket_item(const std::optional<std::int64_t>& item_id, std::string name,
                                               Cents price, std::string tax_rate,
                                               std::string line_discount_percentage,
                                               std::optional<std::vector<CheckoutSelectedAttributeInput>> attributes,
                                               std::optional<std::string> notes, std::string picked_quantity,
                                               std::int64_t open_order_item_id) {
  CheckoutItemInput out;
  out.open_order_item_id = open_order_item_id;
  out.item_id = item_id;
  *out.name = std::move(name);
  out.price = format_money_cents(price);  // the line is priced again as sent
  out.quantity = std::move(picked_quantity);
  out.line_discount_percentage = std::move(line_discount_percentage);
  out.notes = std::move(notes);
  out.selected_attributes = std::move(attributes);
  out.tax_rate = std::move(tax_rate);
  return out;
}

PickedSaleLine picked_line_from_ticket_item(const TicketLineForSale& line, std::string picked_quantity,
                                            std::int64_t open_order_item_id, std::string open_order_id,
                                            std::int64_t ticket_number) {
  PickedSaleLine out;
  out.item = picked_line_from_ticket_item(line.item_id, line.name, line.price, line.tax_rate,
                                          line.line_discount_percentage, line.selected_attributes, line.notes,
                                          std::move(picked_quantity), open_order_item_id);
  // Kept beside the item, since validate_checkout_item takes the source as its own argument and
  // copies the ticket number and unit to the line and the order id to the PricedLine.
  out.source = CheckoutLineSource{ticket_number, std::move(open_order_id), line.unit};
  return out;
}

// Goods of 1000 at 21% and 500 at 10%, fixed 200, gift card 300, 10% and balance 100: 1500 falls
// to 1300, then 1000, then 900, then 800. The shares truncate to 533 and 266, and the missing cent
// goes to the 21% rate, making 534 + 266 = 800.
TextResult<AppliedDeductions> apply_order_deductions(const AmountsByRate& gross_by_rate, WideAmount fixed_discount,
                                                     WideAmount gift_card, WideAmount client_balance,
                                                     std::int64_t percentage) {
  // Only the upper bound is checked here; the percentage must arrive non-negative, which
  // read_header sees to for the header texts.
  if (percentage > kHundredPercent) return Failure{std::string("discount_percentage must be between 0 and 100")};
  WideAmount goods = 0;
  for (const auto& [rate, gross] : gross_by_rate) {
    // A negative rate would leave remainder cents unplaced.
    if (gross < 0) return Failure{std::string("the goods must not be negative")};
    goods += gross;
  }
  AppliedDeductions out;
  WideAmount rest = goods;
  // Each deduction is capped by what the earlier ones left, so the rest does not fall below zero.
  // Changing the order changes the amounts, since the percentage applies only to what remains
  // after the fixed discount and the gift card.
  out.fixed_discount_amount = std::min(rest, fixed_discount);
  rest -= out.fixed_discount_amount;
  out.gift_card_amount_used = std::min(rest, gift_card);
  rest -= out.gift_card_amount_used;
  VELMORA_ASSIGN_OR_RETURN(out.percent_discount_amount, divide_money_wide(rest * percentage, kHundredPercent));
  rest -= out.percent_discount_amount;
  out.client_amount_used = std::min(rest, client_balance);
  rest -= out.client_amount_used;
  out.total_amount = rest;
  // What the goods could not absorb of the fixed discount and gift cards: goods 1000, fixed 300
  // and gift card 900 use 300 + 700 and leave 200. Unused client balance is not counted; it is
  // simply not taken.
  out.negative_adjustment_remainder_amount =
      (fixed_discount + gift_card) - (out.fixed_discount_amount + out.gift_card_amount_used);

  WideAmount placed = 0;
  for (const auto& [rate, gross] : gross_by_rate) {
    WideAmount share = 0;
    // Goods of zero would divide by zero; the payable is zero then as well, so a zero share is
    // exact.
    if (goods != 0) {
      WideAmount product = 0;
      if (!__builtin_mul_overflow(gross, out.total_amount, &product)) {
        share = product / goods;
      } else if (out.total_amount >= 0 && gross <= goods) {
        share = share_of_product(gross, out.total_amount, goods);  // lines stored before money was bounded
      } else {
        return Failure{std::string("share is out of range")};
      }
    }
    // A zero share is stored too, so each rate of the goods still gets its row in the tax
    // breakdown.
    out.net_by_rate[rate] = share;
    placed += share;
  }
  WideAmount remainder = out.total_amount - placed;
  if (remainder < 0 || remainder >= (WideAmount{1} << 64)) return Failure{std::string("share is out of range")};
  // Each truncation above drops less than one cent, so fewer cents are left than there are rates
  // and a single pass places them all, highest rate first.
  for (const auto& [rate, gross] : by_rate_descending(gross_by_rate)) {
    if (remainder == 0) break;
    out.net_by_rate[rate] += 1;
    --remainder;
  }
  return out;
}

// Continuing the 800 example: 534 at 21% gives base 441 and tax 93, 266 at 10% gives 242 and 24.
// Subtotal 683 and tax 117 are sums of the rounded rows, so they match the rows and together equal
// the payable; a base computed from the whole total could differ by a cent.
TextResult<TaxBreakdown> build_tax_breakdown(const AmountsByRate& net_by_rate) {
  TaxBreakdown out;
  WideAmount base_sum = 0;
  WideAmount tax_sum = 0;
  for (const auto& [rate, net] : by_rate_descending(net_by_rate)) {
    auto rate_hundredths = parse_decimal_cents(rate);
    if (!rate_hundredths) return Failure{std::move(rate_hundredths).error()};
    auto base = tax_base_of(net, *rate_hundredths);
    if (!base) return Failure{std::move(base).error()};
    WideAmount tax = net - *base;
    base_sum += *base;
    tax_sum += tax;
    CheckoutTaxBreakdownRecord row{rate, Cents{*base}, {}};
    VELMORA_ASSIGN_OR_RETURN(row.tax_amount, money_text(tax));
    out.rows.push_back(std::move(row));
  }
  VELMORA_ASSIGN_OR_RETURN(out.subtotal, money_text(base_sum));
  VELMORA_ASSIGN_OR_RETURN(out.tax_amount, money_text(tax_sum));
  return out;
}

namespace {

// The goods by rate and the deductions of the adjustment lines and the
// header texts, applied.
TextResult<AppliedDeductions> apply_line_deductions(const std::vector<PricedLine>& lines, const DeductionTexts& texts) {
  // Summed in WideAmount, as many 64-bit line totals may add up to more than 64 bits hold.
  WideAmount fixed = 0, gift = 0, balance = 0;
  AmountsByRate gross;
  for (const auto& priced : lines) {
    const auto& line = priced.line;
    WideAmount total = line.line_total_amount.value;
    if (!line.adjustment_kind) {
      gross[line.tax_rate] += total;
      continue;
    }
    // Adjustment totals are negative, so subtracting them builds the non-negative amounts
    // apply_order_deductions expects.
    switch (*line.adjustment_kind) {
      case AdjustmentKind::FixedDiscount: fixed -= total; break;
      case AdjustmentKind::GiftCard: gift -= total; break;
      case AdjustmentKind::ClientAmount: balance -= total; break;
    }
  }
  // An absent text counts as zero, while one that is present must parse and must not be negative.
  auto read_header = [](const std::optional<std::string>& text, std::string_view name) -> TextResult<std::int64_t> {
    if (!text) return std::int64_t{0};
    auto value = parse_decimal_cents(*text);
    if (!value) return Failure{fmt::format("{} must be a finite number", name)};
    if (*value < 0) return Failure{fmt::format("{} must not be negative", name)};
    return *value;
  };
  VELMORA_ASSIGN_OR_RETURN(std::int64_t fixed_header, read_header(texts.fixed_discount_amount, "fixed_discount_amount"));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t gift_header, read_header(texts.gift_card_amount_used, "gift_card_amount_used"));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t balance_header, read_header(texts.client_amount_used, "client_amount_used"));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t percentage, read_header(texts.discount_percentage, "discount_percentage"));
  // Header amounts add to those of the lines: a fixed-discount line of -500 and a header of "2.00"
  // deduct 700 together.
  return apply_order_deductions(gross, fixed + fixed_header, gift + gift_header, balance + balance_header, percentage);
}

}  // namespace

// Deductions change the totals and the tax breakdown only; the goods lines returned keep the
// amounts they were priced with. Their line totals therefore add up to total_amount plus
// discount_amount.
TextResult<CheckoutTotals> compute_checkout_totals(const std::vector<PricedLine>& lines, const DeductionTexts& texts) {
  VELMORA_ASSIGN_OR_RETURN(auto applied, apply_line_deductions(lines, texts));
  std::vector<PricedLine> goods_lines;
  for (const auto& priced : lines) {
    if (!priced.line.adjustment_kind) goods_lines.push_back(priced);
  }
  VELMORA_ASSIGN_OR_RETURN(auto breakdown, build_tax_breakdown(applied.net_by_rate));
  CheckoutTotals out;
  out.subtotal = breakdown.subtotal;
  out.tax_amount = breakdown.tax_amount;
  out.tax_breakdown = std::move(breakdown.rows);
  VELMORA_ASSIGN_OR_RETURN(out.total_amount, money_text(applied.total_amount));
  // The sum of all four deductions, each counted as far as it was used: in the example above 200 +
  // 300 + 100 + 100 = 700, the step from 1500 to 800.
  VELMORA_ASSIGN_OR_RETURN(out.discount_amount,
                           money_text(applied.fixed_discount_amount + applied.gift_card_amount_used +
                                      applied.percent_discount_amount + applied.client_amount_used));
  VELMORA_ASSIGN_OR_RETURN(out.percent_discount_amount, money_text(applied.percent_discount_amount));
  VELMORA_ASSIGN_OR_RETURN(out.fixed_discount_amount, money_text(applied.fixed_discount_amount));
  VELMORA_ASSIGN_OR_RETURN(out.gift_card_amount_used, money_text(applied.gift_card_amount_used));
  VELMORA_ASSIGN_OR_RETURN(out.negative_adjustment_remainder_amount,
                           money_text(applied.negative_adjustment_remainder_amount));
  VELMORA_ASSIGN_OR_RETURN(out.client_amount_used, money_text(applied.client_amount_used));
  out.lines = std::move(goods_lines);
  return out;
}

// Leaves out the three header amounts only. The percentage still applies, and so do any adjustment
// lines among the lines passed in.
TextResult<CheckoutTotals> compute_checkout_without_deductions(const std::vector<PricedLine>& lines,
                                                               const std::string& discount_percentage) {
  return compute_checkout_totals(lines, DeductionTexts{discount_percentage, {}, {}, {}});
}

// Shares the deduction steps with compute_checkout_totals but returns before the tax breakdown and
// the narrowing to Cents, so neither can make it fail.
TextResult<WideAmount> compute_checkout_total_wide(const std::vector<PricedLine>& lines,
                                                   const std::string& discount_percentage) {
  VELMORA_ASSIGN_OR_RETURN(auto applied, apply_line_deductions(lines, DeductionTexts{discount_percentage, {}, {}, {}}));
  return applied.total_amount;
}

Result<void> check_line_texts(const CheckoutLine& line) {
  VELMORA_TRY(check_name_text(line.name, "name", kNameMaxLength));
  if (line.notes) VELMORA_TRY(check_text_length(*line.notes, "notes", kNoteMaxLength));
  return {};
}

// The line total has its own check because the quantity can lift an acceptable price past the
// limit. Adjustment lines are covered only if the full priced list is passed;
// CheckoutTotals::lines no longer has them.
TextResult<void> check_line_money_limits(const std::vector<PricedLine>& lines) {
  for (const auto& priced : lines) {
    VELMORA_TRY(check_money_limit_text(priced.line.price.value, MoneyKind::LinePrice, "price"));
    VELMORA_TRY(check_money_limit_text(priced.line.line_total_amount.value, MoneyKind::LineTotal,
                                       "line_total_amount"));
  }
  return {};
}

// total_amount is checked first, so it is the member named when both are too large.
TextResult<void> check_document_money_limits(const CheckoutTotals& totals) {
  VELMORA_TRY(check_money_limit_text(totals.total_amount.value, MoneyKind::DocumentTotal, "total_amount"));
  return check_money_limit_text(totals.negative_adjustment_remainder_amount.value,
                                MoneyKind::GiftCardAmount, "negative_adjustment_remainder_amount");
}

// Applies neither the money limits nor the text bounds; those are separate calls. The lines are
// validated before the deduction texts are read, so a bad line is reported ahead of a bad header.
TextResult<CheckoutTotals> compute_request_totals(const std::vector<CheckoutItemInput>& items,
                                                  const std::vector<std::string>& store_rates,
                                                  const DeductionTexts& texts) {
  if (items.empty()) return Failure{std::string("order items are required")};
  VELMORA_ASSIGN_OR_RETURN(auto lines, validate_checkout_items(items, store_rates));
  return compute_checkout_totals(lines, texts);
}

}  // namespace velmora::orders
