/*
 * Computes a partial refund as a difference: the goods are priced again at the quantities that
 * stay, the order's deductions are applied to them, and the recorded amounts are subtracted from
 * the result. Lines, tax rows and deduction changes are therefore signed, and negative where
 * something is taken back. build_refund runs the steps in order, each relying on the checks before
 * it, and preview_refund returns the payload of the same run. Sums are held as WideAmount and
 * narrowed to cents when the payload is filled, where a value out of range fails the refund.
 */
#include "orders/revisions/refund_computation.hpp"

#include <algorithm>
#include <map>

#include "orders/ledger/money_back.hpp"
#include "orders/model/checkout.hpp"
#include "orders/reads/order_loading.hpp"

namespace velmora::orders {
namespace {

// Shared by both staleness checks in check_refund_group, so an outdated revision and a superseded
// order give the same conflict.
AppError changed() { return new_app_error(errc::CONFLICT, "order has changed"); }

// Brings a wide sum back to cents, with an error rather than a wrapped value when it does not fit.
Result<Cents> money(WideAmount value) {
  auto narrow = narrow_wide_money(value);
  if (!narrow) return invalid_input(std::string(kIntegerOverflow));
  return Cents{*narrow};
}

// Prices a line at any quantity with its own discount and tax rate. The quantities before and
// after a refund both go through here, so the two sides follow the same pricing rules and can be
// subtracted.
Result<LineAmounts> amounts_at(const OrderLine& line, std::int64_t quantity) {
  VELMORA_ASSIGN_OR_RETURN(std::int64_t discount, stored_cents(line.line_discount_percentage));
  auto amounts = price_line_amounts(line.price, quantity, discount, line.tax_rate);
  if (!amounts) return invalid_input(std::move(amounts).error());
  return *amounts;
}

// Signed amounts of one tax rate: the state after the refund less what is already recorded.
struct TaxDifference {
  WideAmount base = 0;
  WideAmount tax = 0;
};

void subtract_rows(std::map<std::string, TaxDifference>& map, const std::vector<CheckoutTaxBreakdownRecord>& rows) {
  for (const auto& row : rows) {
    // A rate missing from the map starts at zero here, so a rate that no longer has goods still
    // gets a row. Recorded base 1000 and tax 210 with nothing left become -1000 and -210.
    auto& entry = map[row.tax_rate];
    entry.base -= row.taxable_base.value;
    entry.tax -= row.tax_amount.value;
  }
}

// A goods line with what earlier refunds left of it.
struct Goods {
  // Points into RevisionSource::lines, so that vector must stay alive and unchanged while the
  // goods are in use.
  const OrderLine* line;
  std::int64_t remaining;
};

// Staleness is tested before the request itself, so a caller holding an old view gets the conflict
// and not a complaint about its items. Without a group revision just that comparison is skipped;
// the order must still be the current one.
Result<void> check_refund_group(const OrderReadFacts& g, const RefundRequest& request) {
  if (request.group_revision && !is_current_group_revision(*request.group_revision, g.group_revision))
    return changed();
  if (request.order_id != g.current_order_id) return changed();
  if (g.order_status == OrderStatus::Cancelled) return invalid_input("a cancelled order is not refunded");
  if (request.items.empty()) return invalid_input("refund items are required");
  return {};
}

Result<std::vector<Goods>> remaining_goods(const RevisionSource& source) {
  std::vector<Goods> goods;
  for (const auto& line : source.lines) {
    // Lines with an adjustment kind are left out, so a request naming one is later refused as not
    // belonging to the order.
    if (line.adjustment_kind) continue;
    VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, stored_cents(line.quantity));
    auto taken = source.refunded.find(line.order_item_id);
    std::int64_t remaining = quantity;
    // Refunded quantities are kept as negative numbers, so adding them gives what is left: 300 and
    // -100 leave 200. A fully refunded line stays in the list with 0, and a request for it then
    // fails on quantity.
    if (taken != source.refunded.end() && __builtin_add_overflow(quantity, taken->second, &remaining))
      return db_unavailable("refunded quantity exceeds the integer range");
    goods.push_back({&line, remaining});
  }
  return goods;
}

// order_item_id -> minus the quantity asked back.
Result<std::map<std::int64_t, std::int64_t>> requested_quantities(const std::vector<Goods>& goods,
                                                                  const std::vector<OrderRefundItemInput>& items) {
  std::map<std::int64_t, std::int64_t> requested;
  for (const auto& item : items) {
    auto found = std::find_if(goods.begin(), goods.end(),
                              [&](const Goods& g) { return g.line->order_item_id == item.source_order_item_id; });
    if (found == goods.end()) return invalid_input("refund item does not belong to the current order");
    auto quantity = parse_decimal_cents(item.quantity);
    if (!quantity) return invalid_input(std::move(quantity).error());
    // Zero and negative quantities are refused as well, since the sign is turned below and a
    // negative request would add goods.
    if (*quantity <= 0 || *quantity > found->remaining)
      return invalid_input("refund quantity exceeds the remaining item quantity");
    // emplace does not overwrite, so a second entry for the same line is detected here. The limit
    // above is checked per entry: with 200 remaining, two entries of 150 would each pass it.
    if (!requested.emplace(item.source_order_item_id, -*quantity).second)
      return invalid_input("duplicate source_order_item_id");
  }
  return requested;
}

// The refund line of `delta` (negative) of a goods line, as sent and as written.
void add_refund_line(RefundComputation& out, const OrderLine& line, std::int64_t delta, const LineAmounts& after,
                     const LineAmounts& before) {
  // After minus before, so the differences are normally negative: a line going from 2000 to 1000
  // gives a total of -1000.
  std::int64_t total = after.total - before.total;
  std::int64_t base = after.tax_base - before.tax_base;
  std::int64_t discount = after.discount - before.discount;
  RefundLineRecord r;
  r.source_order_item_id = line.order_item_id;
  r.item_id = line.item_id;
  r.name = line.name;
  r.price = line.price;
  r.quantity = format_money_cents(delta);
  r.tax_rate = line.tax_rate;
  r.line_discount_percentage = line.line_discount_percentage;
  r.line_discount_amount = Cents{discount};
  r.line_subtotal = Cents{base};
  // Tax is taken as the rest of the total, so base and tax add up to it exactly: total -1000 with
  // base -826 gives tax -174.
  r.line_tax_amount = Cents{total - base};
  r.line_total_amount = Cents{total};
  r.selected_attributes = line.selected_attributes;
  r.notes = line.notes;
  r.adjustment_kind = line.adjustment_kind;
  r.gift_card_number = line.gift_card_number;
  r.source_ticket_number = line.source_ticket_number;
  r.source_open_order_id = line.source_open_order_id;
  r.unit = line.unit;
  // The written line starts as a copy of the goods line, then drops that line's own identity and
  // points back to it through source_order_item_id. Quantity and amounts are replaced by the
  // differences, so anything not overwritten here carries over from the sale.
  OrderLine written = line;
  written.order_item_id = 0;
  written.order_id.reset();
  written.source_order_item_id = line.order_item_id;
  written.quantity = r.quantity;
  written.line_discount_amount = r.line_discount_amount;
  written.line_subtotal = r.line_subtotal;
  written.line_tax_amount = r.line_tax_amount;
  written.line_total_amount = r.line_total_amount;
  out.lines.push_back(std::move(written));
  out.payload.items.push_back(std::move(r));
}

// by_rate covers all goods, including those not refunded, while refunded is a positive sum over
// the refunded lines alone.
struct KeptGoods {
  AmountsByRate by_rate;    // what the goods keep, per tax rate
  WideAmount refunded = 0;  // what the refund lines take off
};

// Prices every goods line after the refund and adds the refund lines.
Result<KeptGoods> price_refund_lines(RefundComputation& out, const std::vector<Goods>& goods,
                                     const std::map<std::int64_t, std::int64_t>& requested) {
  KeptGoods kept;
  // Goods without a refund are priced too, because the order deductions are applied to everything
  // that stays.
  for (const auto& [line, remaining] : goods) {
    auto recorded = requested.find(line->order_item_id);
    std::int64_t delta = recorded == requested.end() ? 0 : recorded->second;
    VELMORA_ASSIGN_OR_RETURN(auto after, amounts_at(*line, remaining + delta));
    // Added before the skip below, otherwise untouched lines would be missing from the totals per
    // rate.
    kept.by_rate[line->tax_rate] += after.total;
    if (delta == 0) continue;
    VELMORA_ASSIGN_OR_RETURN(auto before, amounts_at(*line, remaining));
    // The difference is negative for a refund, so subtracting it builds a positive amount: 1000
    // after and 2000 before add 1000.
    kept.refunded -= after.total - before.total;
    add_refund_line(out, *line, delta, after, before);
  }
  return kept;
}

// The tax lines after the refund less those of the document and its earlier
// refunds, highest rate first.
Result<std::vector<std::pair<std::string, TaxDifference>>> refund_tax_differences(crud::CrudContext& ctx,
                                                                                   const RevisionSource& source,
                                                                                   const AppliedDeductions& applied) {
  // Starts from the tax lines the order should have after this refund; everything already recorded
  // is then subtracted.
  auto breakdown = build_tax_breakdown(applied.net_by_rate);
  if (!breakdown) return invalid_input(std::move(breakdown).error());
  std::map<std::string, TaxDifference> differences;
  for (const auto& row : breakdown->rows) {
    auto& entry = differences[row.tax_rate];
    entry.base += row.taxable_base.value;
    entry.tax += row.tax_amount.value;
  }
  const auto& document = source.document;
  VELMORA_ASSIGN_OR_RETURN(auto current_rows, load_order_tax_breakdown(ctx, document.location_name, document.order_id));
  subtract_rows(differences, current_rows);
  // Earlier refunds carry negative rows, so subtracting them adds them back. With a base of 3000
  // in the document, -1000 in an earlier refund and 1000 kept now, the new row is 1000 - 3000 +
  // 1000 = -1000.
  for (const auto& refund : source.refunds) {
    VELMORA_ASSIGN_OR_RETURN(auto rows, load_order_tax_breakdown(ctx, refund.location_name, refund.order_id));
    subtract_rows(differences, rows);
  }
  std::vector<std::pair<std::string, TaxDifference>> ordered(differences.begin(), differences.end());
  // The map orders rates as text, which puts "10.00" before "4.00", so they are sorted again by
  // number. A rate that does not parse counts as 0, and equal values keep their text order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    auto rate = [](const std::string& t) { auto r = parse_decimal_cents(t); return r ? *r : 0; };
    return rate(a.first) > rate(b.first);
  });
  return ordered;
}

// Turns the computation into the payload. It reads refund_amount, discount_returned and added_due
// from out, so build_refund must have set them first.
Result<void> fill_refund_payload(RefundComputation& out, WideAmount refunded_goods, WideAmount paid,
                                 const AppliedDeductions& applied,
                                 const std::vector<std::pair<std::string, TaxDifference>>& ordered) {
  const auto& g = out.group;
  auto& p = out.payload;
  const std::int64_t group_gift = g.gift_card_amount_used.value;
  const std::int64_t group_balance = g.client_amount_used.value;
  const std::int64_t group_fixed = g.fixed_discount_amount.value;
  const std::int64_t group_percent = g.percent_discount_amount.value;
  VELMORA_ASSIGN_OR_RETURN(p.goods_amount, money(refunded_goods));
  VELMORA_ASSIGN_OR_RETURN(p.paid_amount, money(paid));
  VELMORA_ASSIGN_OR_RETURN(p.remaining_amount, money(applied.total_amount));
  VELMORA_ASSIGN_OR_RETURN(p.refund_amount, money(out.refund_amount));
  VELMORA_ASSIGN_OR_RETURN(p.discount_returned, money(out.discount_returned));
  VELMORA_ASSIGN_OR_RETURN(p.deductions,
                           returned_deductions_payload(DeductionCaps{group_gift, group_balance}, applied));
  // The payload shows no negative debt; out.added_due keeps its sign.
  VELMORA_ASSIGN_OR_RETURN(p.added_due_amount, money(std::max<WideAmount>(0, out.added_due)));
  WideAmount base_sum = 0, tax_sum = 0;
  for (const auto& [rate, d] : ordered) {
    base_sum += d.base;
    tax_sum += d.tax;
  }
  VELMORA_ASSIGN_OR_RETURN(p.subtotal, money(base_sum));
  VELMORA_ASSIGN_OR_RETURN(p.tax_amount, money(tax_sum));
  // The total is built from the same tax differences as subtotal and tax, so the three always
  // agree.
  VELMORA_ASSIGN_OR_RETURN(p.total_amount, money(base_sum + tax_sum));
  // The group's amount is subtracted from the one kept, so a returned deduction is negative: 500
  // in the group and 300 kept give -200. The three lines below follow the same rule.
  VELMORA_ASSIGN_OR_RETURN(p.fixed_discount_amount, money(applied.fixed_discount_amount - group_fixed));
  VELMORA_ASSIGN_OR_RETURN(p.gift_card_amount_used, money(applied.gift_card_amount_used - group_gift));
  VELMORA_ASSIGN_OR_RETURN(p.client_amount_used, money(applied.client_amount_used - group_balance));
  VELMORA_ASSIGN_OR_RETURN(p.percent_discount_amount, money(applied.percent_discount_amount - group_percent));
  for (const auto& [rate, d] : ordered) {
    CheckoutTaxBreakdownRecord row{rate, {}, {}};
    VELMORA_ASSIGN_OR_RETURN(row.taxable_base, money(d.base));
    VELMORA_ASSIGN_OR_RETURN(row.tax_amount, money(d.tax));
    p.tax_breakdown.push_back(std::move(row));
  }
  return {};
}

}  // namespace

Result<RefundComputation> build_refund(crud::CrudContext& ctx, const TerminalContext& terminal,
                                       const RefundRequest& request) {
  VELMORA_ASSIGN_OR_RETURN(auto loaded, load_revision_source(ctx, terminal.location_name, request.order_id));
  if (!loaded) return new_app_error(errc::NOT_FOUND, "order does not exist");
  // The source is moved into out before anything refers to it. The references below and the line
  // pointers in goods all lead into out, so out.source must not be moved or replaced while they
  // are used.
  RefundComputation out{.source = std::move(*loaded), .group = {}, .payload = {}, .lines = {}};
  const auto& document = out.source.document;
  VELMORA_ASSIGN_OR_RETURN(out.group, load_group_of(ctx, terminal, document));
  const auto& g = out.group;
  VELMORA_TRY(check_refund_group(g, request));

  VELMORA_ASSIGN_OR_RETURN(auto goods, remaining_goods(out.source));
  // Quantities are validated here against what remains, so the pricing step below can add the
  // negative delta without going under zero.
  VELMORA_ASSIGN_OR_RETURN(auto requested, requested_quantities(goods, request.items));
  VELMORA_ASSIGN_OR_RETURN(auto kept_goods, price_refund_lines(out, goods, requested));

  const std::int64_t group_gift = g.gift_card_amount_used.value;
  const std::int64_t group_balance = g.client_amount_used.value;
  VELMORA_ASSIGN_OR_RETURN(auto kept, pick_returned_deductions(request.returned.gift_card, request.returned.balance,
                                                               group_gift, group_balance));
  // The fixed discount and the percentage come from the current document, while gift card and
  // balance are limited by what the whole group used.
  const std::int64_t fixed = document.fixed_discount_amount.value;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t percentage, stored_cents(document.discount_percentage));
  auto applied = apply_order_deductions(kept_goods.by_rate, fixed, kept.gift_card, kept.balance, percentage);
  if (!applied) return invalid_input(std::move(applied).error());

  const std::int64_t paid_cash = g.paid_cash_amount.value;
  const std::int64_t paid_card = g.paid_card_amount.value;
  const std::int64_t group_total = g.total_amount.value;
  const WideAmount paid = WideAmount{paid_cash} + paid_card;
  const WideAmount after_total = applied->total_amount;
  // Money leaves only when more was paid than the order is now worth: 5000 paid and 3000 left give
  // 2000, while 2000 paid and 3000 left give 0.
  out.refund_amount = std::max<WideAmount>(0, paid - after_total);
  // Compares the unpaid part after the refund with the unpaid part before. With 2000 paid, a total
  // going from 5000 to 4000 gives 2000 - 3000 = -1000, so the client owes less.
  out.added_due = std::max<WideAmount>(0, after_total - paid) - std::max<WideAmount>(0, group_total - paid);
  // Gift card and balance the group used, less what the smaller order still uses: 1000 used and
  // 400 kept return 600.
  out.discount_returned = (WideAmount{group_gift} + group_balance) -
                          (applied->gift_card_amount_used + applied->client_amount_used);
  // Covers refunds that move no money, return no deduction and leave the total as it was, for
  // example lines priced at zero.
  if (out.refund_amount == 0 && out.discount_returned == 0 && after_total == group_total)
    return invalid_input("the refunded lines change nothing");

  VELMORA_ASSIGN_OR_RETURN(auto ordered, refund_tax_differences(ctx, out.source, *applied));
  VELMORA_TRY(fill_refund_payload(out, kept_goods.refunded, paid, *applied, ordered));
  return out;
}

Result<OrderRefundPreviewPayload> preview_refund(crud::CrudContext& ctx, const TerminalContext& terminal,
                                                 const OrderRefundPreviewBody& body) {
  // With no group revision passed, a preview can still end in a conflict if the order is no longer
  // the group's current one.
  VELMORA_ASSIGN_OR_RETURN(auto computed,
                           build_refund(ctx, terminal, RefundRequest{body.order_id, std::nullopt, body.items,
                                                                     *body.returned_deductions}));
  return std::move(computed.payload);
}

}  // namespace velmora::orders
