/*
 * Prepares what the order screen shows and checks what a sale line may choose. For the screen, the
 * current list's prices are laid over the items' base prices. For sale lines, links, groups and
 * options are flattened into one list of options per item, and the validation folds such a list
 * back into groups by name. Validation takes price deltas from the options, whereas normalization
 * knows no catalog and keeps the caller's deltas in canonical form.
 */
#include "catalog/order_entry.hpp"

#include <tuple>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/attribute_groups.hpp"
#include "catalog/categories.hpp"
#include "catalog/items.hpp"
#include "catalog/price_lists.hpp"

namespace velmora::catalog {
namespace {

using B = item_attribute_groups_Row;
using G = attribute_groups_Row;
using O = attribute_options_Row;

}  // namespace

Result<OrderEntryCatalogPayload> load_order_entry_catalog(CrudContext& ctx, const OrderEntryCatalogQuery&) {
  constexpr TranslationSelection selection = TranslationSelection::Chinese;
  VELMORA_ASSIGN_OR_RETURN(auto rows, select_rows<items_Row>(ctx, at_location<items_Row>(ctx),
                                                             {sort_by(rows::items_col::display_order)}));
  // Empty when no list is current, and then each item keeps its base price.
  VELMORA_ASSIGN_OR_RETURN(auto prices, load_current_price_list_prices(ctx));
  VELMORA_ASSIGN_OR_RETURN(auto items, build_item_payloads(ctx, std::move(rows), selection));
  OrderEntryCatalogPayload out;
  out.items.reserve(items.size());
  for (auto& item : items) {
    OrderEntryItemPayload e;
    e.item_id = item.item_id;
    e.display_order = item.display_order;
    e.category_id = std::move(item.category_id);
    e.name = std::move(item.name);
    e.short_code = std::move(item.short_code);
    auto price = prices.find(item.item_id);
    // Having an entry decides, not its amount, so a list price of zero also replaces the base
    // price.
    e.price = price != prices.end() ? std::move(price->second) : std::move(item.price);
    e.tax_rate = std::move(item.tax_rate);
    e.unit = item.unit;
    e.icon = item.icon;
    e.attribute_groups = std::move(item.attribute_groups);
    e.translations = std::move(item.translations);
    out.items.push_back(std::move(e));
  }
  VELMORA_ASSIGN_OR_RETURN(out.categories, read_categories(ctx, selection));
  return out;
}

// An id without an item in the location is missing from the result without an error, so callers
// must look for it. An item with nothing to choose is in `items` but has no entry in `options`.
Result<SaleLineCatalog> load_sale_line_catalog(CrudContext& ctx, const std::set<std::int64_t>& item_ids) {
  SaleLineCatalog out;
  VELMORA_ASSIGN_OR_RETURN(auto rows, read_items_by_ids(ctx, item_ids));
  for (auto& r : rows) out.items.emplace(r.item_id, std::move(r));
  if (out.items.empty()) return out;
  std::set<std::int64_t> found;
  for (const auto& [id, row] : out.items) found.insert(id);
  // Links and options come sorted by display order.
  VELMORA_ASSIGN_OR_RETURN(auto read, read_item_group_rows(ctx, found));
  // The maps below hold pointers into these rows, so `read` has to stay alive and unchanged until
  // the options are built.
  const auto& [links, groups, options] = read;
  using GroupKey = std::tuple<std::string, std::string, std::string, std::int64_t>;
  std::map<GroupKey, const G*> group_by_key;
  for (const auto& g : groups) group_by_key[{g.tax_id, g.store_type, g.location_name, g.attribute_group_id}] = &g;
  std::map<GroupKey, std::vector<const O*>> options_by_group;
  for (const auto& o : options) {
    // Pushed in the order read, which keeps each group's options by display order.
    options_by_group[{o.tax_id, o.store_type, o.location_name, o.attribute_group_id}].push_back(&o);
  }
  for (const auto& link : links) {
    GroupKey key{link.tax_id, link.store_type, link.location_name, link.attribute_group_id};
    auto g = group_by_key.find(key);
    if (g == group_by_key.end()) continue;
    // A selection mode that cannot be parsed fails the whole load, not just this group.
    VELMORA_ASSIGN_OR_RETURN(auto mode, parse_selection_mode(g->second->selection_mode));
    auto opts = options_by_group.find(key);
    // A linked group without options adds nothing, so its required flag never reaches the
    // validation.
    if (opts == options_by_group.end()) continue;
    auto& list = out.options[link.item_id];
    for (const O* o : opts->second) {
      list.push_back(SelectableOption{g->second->group_name, o->option_value, format_money_cents(o->price_delta),
                                      g->second->is_required, mode});
    }
  }
  return out;
}

TextResult<SelectedAttributes> validate_selected_attributes(const std::vector<SelectableOption>& options,
                                                            const SelectedAttributes& selected) {
  struct Group {
    bool is_required = false;
    AttributeSelectionMode mode = AttributeSelectionMode::Single;
    std::map<std::string, std::string> deltas;
  };
  std::map<std::string, Group> groups;
  for (const auto& o : options) {
    // Groups are told apart by name alone. If two linked groups share a name, the first one listed
    // sets the required flag and the mode, and a repeated option value keeps its first delta.
    auto [it, inserted] = groups.try_emplace(o.group_name);
    if (inserted) {
      it->second.is_required = o.is_required;
      it->second.mode = o.selection_mode;
    }
    it->second.deltas.emplace(o.option_value, o.price_delta);
  }
  std::vector<CheckoutSelectedAttributeInput> out;
  std::set<std::string> seen_groups;
  std::set<std::pair<std::string, std::string>> seen_pairs;
  if (selected) {
    for (const auto& entry : *selected) {
      // Names are compared exactly as given, with no trimming here.
      auto g = groups.find(entry.attribute_key);
      if (g == groups.end()) return Failure{std::string("selected attribute group is not bound to item")};
      // The insert stands first so that it runs for every mode: the check of required groups below
      // reads seen_groups. A second entry is refused only in a single selection group.
      if (!seen_groups.insert(entry.attribute_key).second && g->second.mode == AttributeSelectionMode::Single)
        return Failure{std::string("single selection group allows one option")};
      // Reached by a repeated group only when it allows several options; there two different
      // values pass and the same value twice does not.
      if (!seen_pairs.emplace(entry.attribute_key, entry.attribute_value).second)
        return Failure{std::string("selected attribute option is duplicated")};
      auto option = g->second.deltas.find(entry.attribute_value);
      if (option == g->second.deltas.end()) return Failure{std::string("selected attribute option does not exist")};
      // The delta comes from the item's options; the one sent with the entry is ignored.
      out.push_back(CheckoutSelectedAttributeInput{entry.attribute_key, entry.attribute_value, option->second});
    }
  }
  // Runs even when nothing was selected, so a line without choices still fails if the item has a
  // required group.
  for (const auto& [name, group] : groups) {
    if (group.is_required && !seen_groups.count(name))
      return Failure{std::string("required item attribute is not selected")};
  }
  if (out.empty()) return SelectedAttributes{};
  return SelectedAttributes{std::move(out)};
}

// Works on the text alone: unknown groups, repeated options and selection modes are left to
// validate_selected_attributes. The first bad entry fails the whole selection.
TextResult<SelectedAttributes> normalize_selected_attributes(const SelectedAttributes& selected) {
  if (!selected || selected->empty()) return SelectedAttributes{};
  std::vector<CheckoutSelectedAttributeInput> out;
  out.reserve(selected->size());
  for (const auto& entry : *selected) {
    // Trimmed before the test for emptiness, so a key of nothing but spaces is refused.
    std::string key(trim_white_space(entry.attribute_key));
    std::string value(trim_white_space(entry.attribute_value));
    if (key.empty() || value.empty()) return Failure{std::string("selected attribute key and value are required")};
    auto delta = canonicalize_decimal_text(entry.price_delta);
    if (!delta) return Failure{std::string("selected attribute price_delta must be a finite number")};
    out.push_back(CheckoutSelectedAttributeInput{std::move(key), std::move(value), std::move(*delta)});
  }
  return SelectedAttributes{std::move(out)};
}

}  // namespace velmora::catalog
