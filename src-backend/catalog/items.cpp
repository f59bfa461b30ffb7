/*
 * Reads a location's items and turns the rows into the payloads that callers receive, with
 * attribute groups, options and translations attached. Rows come from list_items or
 * read_items_by_ids and go through build_item_payloads, which collects their ids and fetches the
 * related rows for the whole set instead of item by item. The related rows are joined in memory by
 * id, and the payloads keep the order of the rows passed in. A failed read or a stored text that
 * cannot be decoded fails the whole call, so no partial list is returned.
 */
#include "catalog/items.hpp"

#include <map>

#include "base/money.hpp"
#include "catalog/attribute_groups.hpp"

namespace velmora::catalog {
namespace {

using B = item_attribute_groups_Row;
using G = attribute_groups_Row;
using O = attribute_options_Row;

// The attribute groups of the items, per item id, in link order.
Result<std::map<std::int64_t, std::vector<AttributeGroupPayload>>> groups_by_item(CrudContext& ctx,
                                                                                  const std::vector<items_Row>& rows) {
  // Only items with at least one group get an entry, so a lookup that finds nothing means no
  // groups.
  std::map<std::int64_t, std::vector<AttributeGroupPayload>> out;
  std::set<std::int64_t> item_ids;
  for (const auto& r : rows) item_ids.insert(r.item_id);
  VELMORA_ASSIGN_OR_RETURN(auto read, read_item_group_rows(ctx, item_ids));
  // Bound by reference so that the loops below can move the texts out. The names follow the member
  // order of ItemGroupRows.
  auto& [links, groups, options] = read;
  std::map<std::int64_t, std::vector<AttributeOptionPayload>> options_by_group;
  for (auto& o : options) {
    // Options arrive sorted by display order, and appending keeps that order within each group.
    options_by_group[o.attribute_group_id].push_back(AttributeOptionPayload{
        o.attribute_option_id, std::move(o.option_value), format_money_cents(o.price_delta), o.is_default, o.display_order,
        std::move(o.tax_id), std::move(o.store_type), std::move(o.location_name), std::move(o.created_at),
        std::move(o.updated_at)});
  }
  std::map<std::int64_t, AttributeGroupPayload> by_id;
  for (auto& g : groups) {
    VELMORA_ASSIGN_OR_RETURN(auto mode, parse_selection_mode(g.selection_mode));
    AttributeGroupPayload payload{g.attribute_group_id, std::move(g.group_name), g.is_required, mode,
                                  g.group_order, std::move(g.tax_id), std::move(g.store_type),
                                  std::move(g.location_name), std::move(g.created_at), std::move(g.updated_at), {}};
    // The options were sorted into lists beforehand, so each group can take its own whole. A group
    // without options keeps the empty list.
    if (auto it = options_by_group.find(payload.attribute_group_id); it != options_by_group.end()) {
      payload.options = std::move(it->second);
    }
    by_id.emplace(payload.attribute_group_id, std::move(payload));
  }
  // Links are sorted by position across all items, so appending gives each item its own order.
  // Links item 1 to group 5, item 2 to group 5, item 1 to group 2 yield [5,2] for item 1 and [5]
  // for item 2.
  for (const auto& link : links) {
    auto it = by_id.find(link.attribute_group_id);
    // Copied, not moved, because several items can share a group. A link whose group was not read
    // is skipped.
    if (it != by_id.end()) out[link.item_id].push_back(it->second);
  }
  return out;
}

}  // namespace

Result<ItemGroupRows> read_item_group_rows(CrudContext& ctx, const std::set<std::int64_t>& item_ids) {
  ItemGroupRows out;
  if (item_ids.empty()) return out;
  // The location is checked on the links; groups and options are then picked by the ids those
  // links name.
  FilterNode link_filter = f::all({at_location<B>(ctx), f::in({rows::item_attribute_groups_col::item_id}, id_tuples(item_ids))});
  // The group id settles equal positions, so the order stays the same from read to read.
  VELMORA_ASSIGN_OR_RETURN(out.links, select_rows<B>(ctx, std::move(link_filter),
                                                     {sort_by(rows::item_attribute_groups_col::display_order),
                                                      sort_by(rows::item_attribute_groups_col::attribute_group_id)}));
  // Without links there are no group ids to look up, and both remaining queries are skipped.
  if (out.links.empty()) return out;
  std::set<std::int64_t> group_ids;
  for (const auto& l : out.links) group_ids.insert(l.attribute_group_id);
  VELMORA_ASSIGN_OR_RETURN(out.groups,
                           select_rows<G>(ctx, f::in({rows::attribute_groups_col::attribute_group_id}, id_tuples(group_ids))));
  VELMORA_ASSIGN_OR_RETURN(out.options,
                           select_rows<O>(ctx, f::in({rows::attribute_options_col::attribute_group_id}, id_tuples(group_ids)),
                                          {sort_by(rows::attribute_options_col::display_order)}));
  return out;
}

// Ids that do not exist or belong to another location are simply absent from the result, and no
// order is asked for. A caller that needs every id has to compare what came back.
Result<std::vector<items_Row>> read_items_by_ids(CrudContext& ctx, const std::set<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<items_Row>{};
  FilterNode filter =
      f::all({at_location<items_Row>(ctx), f::in({rows::items_col::item_id}, id_tuples(ids))});
  return select_rows<items_Row>(ctx, std::move(filter));
}

// Takes the rows by value because their texts are moved into the payloads.
Result<std::vector<ItemPayload>> build_item_payloads(CrudContext& ctx, std::vector<items_Row> rows,
                                                     TranslationSelection selection) {
  VELMORA_ASSIGN_OR_RETURN(auto groups, groups_by_item(ctx, rows));
  // Translations are keyed by the id as text, both here and in the lookup below.
  std::set<std::string> target_ids;
  for (const auto& r : rows) target_ids.insert(std::to_string(r.item_id));
  VELMORA_ASSIGN_OR_RETURN(auto names, load_translations(ctx, kItemTarget, target_ids, selection));
  std::vector<ItemPayload> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    VELMORA_ASSIGN_OR_RETURN(auto unit, decode_item_unit_column(r.unit));
    VELMORA_ASSIGN_OR_RETURN(auto icon, decode_garment_icon_column(r.icon));
    ItemPayload p;
    p.tax_id = std::move(r.tax_id);
    p.store_type = std::move(r.store_type);
    p.location_name = std::move(r.location_name);
    p.item_id = r.item_id;
    p.display_order = r.display_order;
    p.category_id = std::move(r.category_id);
    p.name = std::move(r.name);
    p.short_code = std::move(r.short_code);
    // Cents become text with two decimals: 1235 gives 12.35.
    p.price = format_money_cents(r.price);
    p.tax_rate = std::move(r.tax_rate);
    p.unit = unit;
    p.icon = icon;
    p.created_at = std::move(r.created_at);
    p.updated_at = std::move(r.updated_at);
    // The lists are moved out of the maps, so each item id may appear only once in the rows; a
    // repeated one would find its lists already taken.
    if (auto it = groups.find(r.item_id); it != groups.end()) p.attribute_groups = std::move(it->second);
    if (auto it = names.find(std::to_string(r.item_id)); it != names.end()) p.translations = std::move(it->second);
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<ItemPayload>> list_items(CrudContext& ctx, const ItemsListInput&) {
  // Plain byte order would put Zapato before abrigo, as capitals sort ahead of small letters.
  VELMORA_ASSIGN_OR_RETURN(auto rows, select_rows<items_Row>(ctx, at_location<items_Row>(ctx),
                                                             {sort_by(rows::items_col::name, crud::Direction::Asc,
                                                                      crud::Collation::NoCase)}));
  return build_item_payloads(ctx, std::move(rows), TranslationSelection::All);
}

}  // namespace velmora::catalog
