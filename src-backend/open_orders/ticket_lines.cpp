/*
 * Converts ticket lines between client input, priced lines and stored rows, and numbers the labels
 * of their garments. Input passes through validate_ticket_items, number_labels and
 * open_order_item_row_from_line on its way to a row. Stored rows come back through
 * priced_line_from_ticket_item, which prices them again with their own tax rate. Bad input is
 * reported as invalid input, whereas a stored row that cannot be read or priced is reported as a
 * database problem.
 */
#include "open_orders/ticket_lines.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/garment_icons.hpp"
#include "catalog/order_entry.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/model/checkout.hpp"

namespace velmora::open_orders {

namespace {

constexpr std::int64_t kMaxLabelsOfLine = 4294967295LL;

// An absent list equals only another absent list; absent and present-but-empty count as different.
bool same_attributes(const SelectedAttributeList& a, const SelectedAttributeList& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace


// Whole pieces get a label each: "3" is 300 hundredths and gives 3. A fraction such as "2.5"
// leaves a remainder of 50 and gives 1, as do measured units and quantities that are unreadable or
// not positive.
std::int64_t garment_label_count(std::string_view quantity, bool measured) {
  if (measured) return 1;
  auto cents = parse_decimal_cents(quantity);
  if (!cents.ok() || *cents <= 0 || *cents % 100 != 0) return 1;
  return std::min(*cents / 100, kMaxLabelsOfLine);
}

Result<void> check_ticket_texts(const std::optional<std::string>& notes,
                                const std::optional<std::string>& delivery_address) {
  if (notes) VELMORA_TRY(check_text_length(*notes, "notes", kNoteMaxLength));
  if (delivery_address) VELMORA_TRY(check_text_length(*delivery_address, "delivery_address", kNoteMaxLength));
  return {};
}

// Checks and prices the full list of lines for a ticket. `stored` holds the ticket's current lines
// and is what an open_order_item_id is matched against. Lines unchanged in item and attributes
// keep their stored tax rate and unit, and the others are resolved through the catalog.
Result<std::vector<PricedLine>> validate_ticket_items(crud::CrudContext& ctx, std::string_view location_name,
                                                      const std::vector<CheckoutItemInput>& items,
                                                      const std::vector<rows::open_order_items_Row>& stored,
                                                      LineRates line_rates) {
  if (items.empty()) return invalid_input("ticket items are required");
  // Holds pointers into `stored`, so that vector must not change while the map is in use.
  std::map<std::int64_t, const rows::open_order_items_Row*> by_id;
  for (const auto& row : stored) by_id.emplace(row.open_order_item_id, &row);
  VELMORA_ASSIGN_OR_RETURN(auto store_rates, fiscal::read_tax_rates_setting(ctx, location_name));

  struct Pending {
    CheckoutItemInput item;
    ItemUnit unit = ItemUnit::Piece;
    bool kept = false;
  };
  std::vector<Pending> pending;
  pending.reserve(items.size());
  std::set<std::int64_t> named;
  std::set<std::int64_t> catalog_ids;
  // Lines are checked one after another, each through its catalog resolution;
  // the catalog is read once, so a line's own refusal waits until the lines
  // before it were resolved.
  std::optional<AppError> refused;
  auto check_line = [&](const CheckoutItemInput& item) -> Result<void> {
    if (item.adjustment_kind || item.gift_card_number) return invalid_input("ticket items are garments only");
    Pending p{item};
    if (item.open_order_item_id) {
      // Without this, two inputs could claim the same stored row.
      if (!named.insert(*item.open_order_item_id).second) return invalid_input("duplicate open_order_item_id");
      auto row = by_id.find(*item.open_order_item_id);
      if (row == by_id.end()) return invalid_input("open_order_item_id does not belong to the ticket");
      VELMORA_ASSIGN_OR_RETURN(auto stored_line, priced_line_from_ticket_item(*row->second));
      // Price, quantity and notes are not part of this test, so a line whose quantity was edited
      // is still kept. A changed item or attribute sends the line through the catalog again.
      if (item.item_id == stored_line.line.item_id &&
          same_attributes(item.selected_attributes, stored_line.line.selected_attributes)) {
        p.kept = true;
        // Overrides whatever rate the client sent for this line.
        p.item.tax_rate = stored_line.line.tax_rate;
        p.unit = stored_line.line.unit;
      }
    }
    if (!p.kept && item.item_id) catalog_ids.insert(*item.item_id);
    pending.push_back(std::move(p));
    return {};
  };
  for (const auto& item : items) {
    if (auto checked = check_line(item); !checked) {
      refused = std::move(checked).error();
      break;
    }
  }
  catalog::SaleLineCatalog catalog;
  // Kept lines and lines without an item need no catalog, so a ticket made only of those skips the
  // read.
  if (!catalog_ids.empty()) {
    VELMORA_ASSIGN_OR_RETURN(catalog, catalog::load_sale_line_catalog(ctx, catalog_ids));
  }
  for (auto& p : pending) {
    if (!p.kept && p.item.item_id) VELMORA_TRY(orders::resolve_catalog_selections(catalog, p.item, p.unit));
  }
  if (refused) return std::move(*refused);

  // Pricing after every line was resolved.
  std::vector<PricedLine> out;
  out.reserve(pending.size());
  for (auto& p : pending) {
    // A kept line keeps the rate it was taken in at; the others take the store's rates.
    std::vector<std::string> rates = p.kept ? std::vector<std::string>{*p.item.tax_rate} : store_rates;
    // Applies to a line with neither item nor rate when the store has several rates: the list is
    // cut to its first entry, so rates 21 and 10 become just 21.
    if (line_rates == LineRates::LeftToTheTicket && !p.item.item_id && !p.item.tax_rate && rates.size() > 1)
      rates.resize(1);
    orders::CheckoutLineSource source;
    source.unit = p.unit;
    auto priced = orders::validate_checkout_item(p.item, rates, source);
    if (!priced) return invalid_input(std::move(priced).error());
    // Carries the id over to the priced line, so the caller can tell an edited stored line from a
    // new one.
    priced->open_order_item_id = p.item.open_order_item_id;
    VELMORA_TRY(orders::check_line_texts(priced->line));
    out.push_back(std::move(*priced));
  }
  if (auto checked = orders::check_line_money_limits(out); !checked) return invalid_input(std::move(checked).error());
  // The sum is built in the wide type and checked afterwards, so lines that are each within their
  // limit cannot overflow the total.
  WideAmount total = 0;
  for (const auto& line : out) total += line.line.line_total_amount.value;
  VELMORA_TRY(check_money_limit(total, MoneyKind::DocumentTotal, "total_amount"));
  return out;
}

// Gives each line a consecutive range starting at 1. Counts of 2, 1 and 3 yield 1-2, 3-3 and 4-6
// with a total of 6. The ranges stand in the same order as the lines.
Result<NumberedLabels> number_labels(const std::vector<PricedLine>& lines) {
  NumberedLabels out;
  out.ranges.reserve(lines.size());
  std::int64_t counter = 0;
  for (const auto& line : lines) {
    std::int64_t count = garment_label_count(line.line.quantity, is_measured(line.line.unit));
    // Compares with the room that is left before adding, so the counter never passes the limit.
    if (count > kMaxTicketLabels - counter) return invalid_input("a ticket has at most 10000 garment labels");
    out.ranges.push_back(LabelRange{counter + 1, counter + count});
    counter += count;
  }
  out.label_total = counter;
  return out;
}

// An absent list is stored as null and an empty one as JSON text, which keeps the two apart for
// same_attributes when the line is read back.
Result<std::optional<std::string>> selected_attributes_column_text(const SelectedAttributeList& attributes) {
  if (!attributes) return std::optional<std::string>{};
  return std::optional<std::string>(json::write_ordered(json::encode(*attributes)));
}

Result<std::vector<CheckoutSelectedAttributeInput>> parse_selected_attributes_json(std::string_view text) {
  auto parsed = json::decode_text<std::vector<CheckoutSelectedAttributeInput>>(text);
  if (!parsed) return db_unavailable("selected_attributes is invalid: " + std::move(parsed).error());
  return std::move(*parsed);
}

// Copies an already priced line and does no checks of its own. `position` and `labels` come from
// the caller, which must take the range number_labels produced for this same line.
Result<rows::open_order_items_Changes> open_order_item_row_from_line(std::string_view location_name,
                                                                     const std::string& open_order_id,
                                                                     const PricedLine& priced, std::int64_t position,
                                                                     LabelRange labels) {
  const auto& line = priced.line;
  rows::open_order_items_Changes row;
  row.location_name = std::string(location_name);
  row.open_order_id = open_order_id;
  row.item_id = line.item_id;
  row.name = line.name;
  row.price = line.price;
  row.quantity = line.quantity;
  row.tax_rate = line.tax_rate;
  row.notes = line.notes;
  VELMORA_ASSIGN_OR_RETURN(auto attributes, selected_attributes_column_text(line.selected_attributes));
  row.selected_attributes = std::move(attributes);
  row.line_discount_percentage = line.line_discount_percentage;
  row.position = position;
  row.unit = catalog::item_unit_text(line.unit);
  row.first_label_number = labels.first;
  row.last_label_number = labels.last;
  return row;
}

// The line's own rate is the only one offered to the pricing, so a later change of the store's
// rates neither alters nor invalidates a stored line.
Result<PricedLine> price_ticket_line(const CheckoutItemInput& item, ItemUnit unit) {
  if (!item.tax_rate) return db_unavailable("a ticket line states its tax rate");
  orders::CheckoutLineSource source;
  source.unit = unit;
  auto priced = orders::validate_checkout_item(item, {*item.tax_rate}, source);
  if (!priced) return db_unavailable(std::move(priced).error());
  priced->open_order_item_id = item.open_order_item_id;
  return std::move(*priced);
}

// Rebuilds the input form of a row and prices it again, so amounts that are not stored, such as
// the line total, follow from the stored price, quantity, rate and discount.
Result<PricedLine> priced_line_from_ticket_item(const rows::open_order_items_Row& row) {
  CheckoutItemInput item;
  item.open_order_item_id = row.open_order_item_id;
  item.item_id = row.item_id;
  *item.name = row.name;
  item.price = format_money_cents(row.price);
  item.quantity = row.quantity;
  item.tax_rate = row.tax_rate;
  item.line_discount_percentage = row.line_discount_percentage;
  item.notes = row.notes;
  if (row.selected_attributes) {
    VELMORA_ASSIGN_OR_RETURN(item.selected_attributes, parse_selected_attributes_json(*row.selected_attributes));
  }
  VELMORA_ASSIGN_OR_RETURN(auto unit, catalog::decode_item_unit_column(row.unit));
  VELMORA_ASSIGN_OR_RETURN(auto priced, price_ticket_line(item, unit));
  // The stored list stands as stored: pricing drops an empty one.
  priced.line.selected_attributes = std::move(item.selected_attributes);
  return priced;
}

Result<PricedTicketLine> ticket_line_with_labels(const rows::open_order_items_Row& row) {
  std::int64_t span = 0;
  // The span is last minus first, so -1 stands for an empty range and 0 for one label. The
  // subtraction is overflow-checked, and the upper bound limits how many numbers
  // in_store_label_numbers later lists.
  if (__builtin_sub_overflow(row.last_label_number, row.first_label_number, &span) || span < -1 ||
      span >= kMaxTicketLabels) {
    return db_unavailable("label span out of range");
  }
  VELMORA_ASSIGN_OR_RETURN(auto priced, priced_line_from_ticket_item(row));
  PricedTicketLine out;
  out.open_order_item_id = row.open_order_item_id;
  out.first_label_number = row.first_label_number;
  out.last_label_number = row.last_label_number;
  // The range keeps its size after a partial pickup while the quantity shrinks, so the smaller
  // count wins. A range of 1 to 5 with quantity 3 left gives 3 labels; with quantity 5 it gives 5.
  out.label_count = std::min(span + 1, garment_label_count(priced.line.quantity, is_measured(priced.line.unit)));
  out.priced = std::move(priced);
  return out;
}

// Assumes that garments leave from the low end of the range: with labels 1 to 5 and a count of 3
// it returns 3, 4 and 5.
std::vector<std::int64_t> in_store_label_numbers(const PricedTicketLine& line) {
  std::vector<std::int64_t> all;
  for (std::int64_t n = line.first_label_number; n <= line.last_label_number; ++n) all.push_back(n);
  std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(0, line.label_count));
  // Drops numbers from the front only when the range is longer than the count; a count of 0
  // empties the list.
  if (keep < all.size()) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(keep));
  return all;
}

}  // namespace velmora::open_orders
