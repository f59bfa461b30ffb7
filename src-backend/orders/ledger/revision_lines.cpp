/*
 * Works out what an order group looks like after its lines are restated, and how the client's
 * totals move with it. A caller loads the document with its refunds, derives the remaining lines
 * and hands them to resolve_revision_lines with the group's summary and the request. There each
 * restated line either continues a remaining line or is a new one checked against the catalog and
 * the store's rates; then all are priced together. Database access here is reading, except for
 * apply_client_totals_change, which is given the group before and after the revision.
 */
#include "orders/ledger/revision_lines.hpp"

#include <algorithm>
#include <set>

#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "clients/client_balance.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "orders/ledger/money_back.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/orders_reads.hpp"

namespace velmora::orders {
namespace {

// Wide amounts are narrowed before formatting, so one that does not fit becomes an input error
// instead of a wrong text.
Result<std::string> money_or_overflow(WideAmount value) {
  auto narrow = narrow_wide_money(value);
  if (!narrow) return invalid_input(std::string(kIntegerOverflow));
  return format_money_cents(*narrow);
}

bool same_attributes(const std::optional<std::vector<CheckoutSelectedAttributeInput>>& a,
                     const std::optional<std::vector<CheckoutSelectedAttributeInput>>& b) {
  // Absent matches absent alone: a missing list and an empty one count as different.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// The accepted rates: the store's and every remaining line's, sorted, once each.
std::vector<std::string> accepted_tax_rates(const std::vector<std::string>& store_rates,
                                            const std::vector<OrderLine>& remaining) {
  // The set sorts the rates as text, so "10" comes before "4". Store rates are brought to
  // canonical form first, so two spellings of one rate merge; a rate that cannot be parsed is kept
  // as written.
  std::set<std::string> rates;
  for (const auto& rate : store_rates) {
    auto canonical = canonicalize_decimal_text(rate);
    rates.insert(canonical ? *canonical : rate);
  }
  for (const auto& line : remaining) rates.insert(line.tax_rate);
  return {rates.begin(), rates.end()};
}

}  // namespace

Result<std::optional<RevisionSource>> load_revision_source(crud::CrudContext& ctx, std::string_view location_name,
                                                           std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto document,
                           rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  // An unknown document is an empty answer, not an error, and its lines and refunds are not read.
  if (!document) return std::optional<RevisionSource>{};
  RevisionSource source;
  VELMORA_ASSIGN_OR_RETURN(source.lines, load_order_items(ctx, location_name, order_id));
  VELMORA_ASSIGN_OR_RETURN(source.refunds, load_order_refunds(ctx, location_name, order_id));
  // Needs the refunds loaded just above, since the sums are taken over them.
  VELMORA_ASSIGN_OR_RETURN(source.refunded, sum_refunded_quantity_by_source_item(ctx, source.refunds));
  source.document = std::move(*document);
  return std::optional<RevisionSource>(std::move(source));
}

Result<std::vector<OrderLine>> remaining_lines_of(const RevisionSource& source) {
  return remaining_order_items(source.lines, source.refunded);
}

Result<OrderReadFacts> load_group_of(crud::CrudContext& ctx, const TerminalContext& terminal,
                                     const rows::orders_Row& document) {
  return load_order_group(ctx, terminal, document.location_name, document.order_group_id);
}

Result<void> resolve_catalog_selections(const catalog::SaleLineCatalog& catalog, CheckoutItemInput& item,
                                        ItemUnit& unit) {
  // A free line without a catalog item keeps its own rate, unit and attributes.
  if (!item.item_id) return {};
  auto found = catalog.items.find(*item.item_id);
  if (found == catalog.items.end()) return invalid_input("item does not exist");
  auto normalized = catalog::normalize_selected_attributes(item.selected_attributes);
  if (!normalized) return invalid_input(std::move(normalized).error());
  // An item with no options is checked against this empty list instead of skipping the check.
  static const std::vector<catalog::SelectableOption> kNoOptions;
  auto options = catalog.options.find(*item.item_id);
  auto resolved = catalog::validate_selected_attributes(options == catalog.options.end() ? kNoOptions : options->second,
                                                        *normalized);
  if (!resolved) return invalid_input(std::move(resolved).error());
  item.selected_attributes = std::move(*resolved);
  // The catalog's rate replaces whatever the request sent for this item.
  item.tax_rate = found->second.tax_rate;
  VELMORA_ASSIGN_OR_RETURN(auto stored_unit, catalog::decode_item_unit_column(found->second.unit));
  // The cast goes through the number, so both unit enums must keep the same values in the same
  // order.
  unit = static_cast<ItemUnit>(static_cast<int>(stored_unit));
  return {};
}

// Compares by position, so the same lines in another order count as a difference. The caller must
// compare the lengths itself: two lines against three would look equal if the first two match.
bool revision_lines_differ(const std::vector<OrderLine>& goods, const std::vector<PricedLine>& restated) {
  std::size_t n = std::min(goods.size(), restated.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = goods[i];
    const auto& b = restated[i].line;
    if (a.item_id != b.item_id || a.name != b.name || a.price != b.price || a.quantity != b.quantity ||
        a.tax_rate != b.tax_rate || a.line_discount_percentage != b.line_discount_percentage ||
        !same_attributes(a.selected_attributes, b.selected_attributes))
      return true;
  }
  return false;
}

Result<RevisionResult> resolve_revision_lines(crud::CrudContext& ctx, const std::vector<OrderLine>& remaining,
                                              const OrderGroupSummaryPayload& group, const RevisionRequest& request) {
  VELMORA_ASSIGN_OR_RETURN(auto store_rates, fiscal::read_tax_rates_setting(ctx, ctx.scope.location_name));
  // Points into `remaining`, which must stay unchanged while the map is in use.
  std::map<std::int64_t, const OrderLine*> by_id;
  for (const auto& line : remaining) by_id[line.order_item_id] = &line;

  // A line continues a stored one when it names its id and keeps the same item. With another item
  // it is treated as a new line, though the id it names must still belong to the order.
  auto continued_line = [&](const OrderRevisionItemInput& input) -> const OrderLine* {
    if (!input.order_item_id) return nullptr;
    auto found = by_id.find(*input.order_item_id);
    if (found == by_id.end() || found->second->item_id != input.item_id) return nullptr;
    return found->second;
  };
  // The catalog is needed for lines that are new; continued ones stand on their stored data, so an
  // item since withdrawn does not block them. With no new catalog line the load is skipped.
  std::set<std::int64_t> catalog_ids;
  for (const auto& input : request.items)
    if (input.item_id && !continued_line(input)) catalog_ids.insert(*input.item_id);
  catalog::SaleLineCatalog catalog;
  if (!catalog_ids.empty()) {
    VELMORA_ASSIGN_OR_RETURN(catalog, catalog::load_sale_line_catalog(ctx, catalog_ids));
  }

  struct Pending {
    CheckoutItemInput item;
    CheckoutLineSource source;
  };
  std::vector<Pending> pending;
  std::set<std::int64_t> named;
  for (const auto& input : request.items) {
    if (input.order_item_id) {
      // Two restated lines may not claim the same stored line, or both would inherit its ticket
      // and drop-off links.
      if (!named.insert(*input.order_item_id).second) return invalid_input("duplicate order_item_id");
      if (!by_id.contains(*input.order_item_id)) return invalid_input("order_item_id does not belong to the source order");
    }
    Pending p;
    p.item.item_id = input.item_id;
    *p.item.name = input.name;
    p.item.price = input.price;
    p.item.quantity = input.quantity;
    p.item.tax_rate = input.tax_rate;
    p.item.line_discount_percentage = input.line_discount_percentage;
    p.item.notes = input.notes;
    p.item.selected_attributes = input.selected_attributes;
    if (const OrderLine* continued = continued_line(input)) {
      // A continued line keeps its stored rate whatever the request says, even if the store no
      // longer offers it.
      p.item.tax_rate = continued->tax_rate;
      p.item.open_order_item_id = continued->source_open_order_item_id;
      p.source.source_ticket_number = continued->source_ticket_number;
      p.source.source_open_order_id = continued->source_open_order_id;
      p.source.unit = continued->unit;
    } else {
      VELMORA_TRY(resolve_catalog_selections(catalog, p.item, p.source.unit));
      // New lines are held to the store's present rates; the wider list built below is not enough
      // for them.
      auto rate = resolve_line_tax_rate(store_rates, p.item.tax_rate);
      if (!rate) return invalid_input(std::move(rate).error());
      p.item.tax_rate = std::move(*rate);
    }
    pending.push_back(std::move(p));
  }

  // Rates of the remaining lines are added so that a continued line with a rate the store has
  // dropped still passes validate_checkout_item.
  const std::vector<std::string> rates = accepted_tax_rates(store_rates, remaining);
  // Kept in canonical form because it is compared as text with the group's percentage further
  // down.
  std::string percentage = "0.00";
  if (request.discount_percentage) {
    auto canonical = canonicalize_decimal_text(*request.discount_percentage);
    if (!canonical) return invalid_input(std::move(canonical).error());
    percentage = std::move(*canonical);
  }
  // What the group now holds from gift card and client balance is passed along with the amounts
  // the request wants returned.
  const std::int64_t gift_held = group.gift_card_amount_used.value;
  const std::int64_t balance_held = group.client_amount_used.value;
  VELMORA_ASSIGN_OR_RETURN(auto offers, pick_returned_deductions(request.returned.gift_card, request.returned.balance,
                                                                 gift_held, balance_held));
  DeductionTexts texts;
  texts.discount_percentage = percentage;
  texts.fixed_discount_amount = request.fixed_discount_amount;
  VELMORA_ASSIGN_OR_RETURN(texts.gift_card_amount_used, money_or_overflow(offers.gift_card));
  VELMORA_ASSIGN_OR_RETURN(texts.client_amount_used, money_or_overflow(offers.balance));

  // Comes after the discount and the returned amounts, so a faulty percentage is reported before
  // an empty list.
  if (pending.empty()) return invalid_input("order items are required");
  std::vector<PricedLine> priced;
  priced.reserve(pending.size());
  for (const auto& p : pending) {
    auto line = validate_checkout_item(p.item, rates, p.source);
    if (!line) return invalid_input(std::move(line).error());
    VELMORA_TRY(check_line_texts(line->line));
    priced.push_back(std::move(*line));
  }
  // Line limits are checked before the totals are built from those lines, document limits on the
  // finished totals.
  if (auto checked = check_line_money_limits(priced); !checked) return invalid_input(std::move(checked).error());
  auto totals = compute_checkout_totals(priced, texts);
  if (!totals) return invalid_input(std::move(totals).error());
  if (auto checked = check_document_money_limits(*totals); !checked) return invalid_input(std::move(checked).error());

  RevisionResult out;
  out.computation = std::move(*totals);
  // Adjustment lines are left out, since the restated lines are compared with goods.
  std::vector<OrderLine> goods;
  for (const auto& line : remaining)
    if (!line.adjustment_kind) goods.push_back(line);
  auto& c = out.computation;
  // Unchanged means nothing returned, the same percentage and fixed discount, and equal goods
  // lines. The length test stands before revision_lines_differ, which ignores surplus lines.
  out.unchanged = !request.returned.gift_card && !request.returned.balance && percentage == group.discount_percentage &&
                  c.fixed_discount_amount == group.fixed_discount_amount && c.lines.size() == goods.size() &&
                  !revision_lines_differ(goods, c.lines);
  // An unchanged order answers with the group's own figures, so recomputing cannot shift its total
  // by a rounding difference.
  if (out.unchanged) {
    c.total_amount = group.total_amount;
    c.percent_discount_amount = group.percent_discount_amount;
    c.gift_card_amount_used = group.gift_card_amount_used;
    c.client_amount_used = group.client_amount_used;
    c.negative_adjustment_remainder_amount = Cents{0};
  }
  return out;
}

Result<void> apply_client_totals_change(crud::CrudContext& ctx, const OrderGroupSummaryPayload& before,
                                        const OrderGroupSummaryPayload& after) {
  // Without a client after the revision there are no totals to move.
  if (!after.client_id) return {};
  auto spent = [](const OrderGroupSummaryPayload& g) -> WideAmount {
    if (g.order_status == OrderStatus::Cancelled) return 0;
    // The balance used counts as spent beside the total: 20.00 with 5.00 from the balance is 2500
    // cents. If the total falls to 15.00, the change is 2000 - 2500 = -500.
    return WideAmount{g.total_amount.value} + g.client_amount_used.value;
  };
  auto count = [](const OrderGroupSummaryPayload& g) -> std::int64_t {
    // A refunded group stops counting as an order but, unlike a cancelled one, its amounts still
    // enter the spent sum. Going from paid to refunded gives 0 - 1 = -1 orders.
    bool gone = g.order_status == OrderStatus::Cancelled || g.payment_status == PaymentStatus::Refunded;
    return gone ? 0 : 1;
  };
  WideAmount spent_change = spent(after);
  std::int64_t orders_change = count(after);
  // A group that had no client before adds its full amount and count, as nothing was credited for
  // it earlier.
  if (before.client_id) {
    spent_change -= spent(before);
    orders_change -= count(before);
  }
  return clients::adjust_client_totals(ctx, *after.client_id, spent_change, orders_change);
}

}  // namespace velmora::orders
