/*
 * Keeps the location's price lists, the item prices in them and the choice of the current list. A
 * batch of cells is first checked as a whole, then its lists and items are looked up, the stored
 * prices are read, and only then is each cell applied. A cell carries the price its sender saw,
 * and a change is refused as a conflict when the stored price is neither that one nor already the
 * wanted one. Amounts are cents inside and decimal text in requests and replies. The functions
 * that edit lists or cells answer with all lists read anew.
 */
#include "catalog/price_lists.hpp"

#include <tuple>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/catalog_settings.hpp"
#include "catalog/items.hpp"

namespace velmora::catalog {
namespace {

using L = price_lists_Row;
using P = price_list_prices_Row;

// A checked cell: no list is the base column; prices in cents.
struct ValidatedPriceCell {
  std::optional<std::int64_t> price_list_id;
  // The price the sender saw; empty when it saw none.
  std::optional<std::int64_t> from;
  std::int64_t item_id = 0;
  // Empty asks for the list's price of the item to be removed, which differs from a price of zero.
  std::optional<std::int64_t> price;
};

// Absent text is a valid answer, not an error, and stays distinct from "0", which gives zero
// cents.
Result<std::optional<std::int64_t>> parse_optional_price(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::int64_t>{};
  auto cents = parse_decimal_cents(*text);
  if (!cents) return invalid_input("price must be a finite number");
  return std::optional<std::int64_t>(*cents);
}

Result<std::vector<ValidatedPriceCell>> validate_cells(const std::vector<PriceListCell>& cells) {
  // The list is part of the key, with the base column as a value of its own: one item may have a
  // base cell and a cell in each list, but not two in the same column.
  std::set<std::pair<std::optional<std::int64_t>, std::int64_t>> seen;
  std::vector<ValidatedPriceCell> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) {
    // Stored prices are read once for the batch, so a second cell for the same place would be
    // compared with a price the first had already changed.
    if (!seen.emplace(cell.price_list_id, cell.item_id).second) return invalid_input("price list cell is duplicated");
    VELMORA_ASSIGN_OR_RETURN(auto from, parse_optional_price(cell.from));
    VELMORA_ASSIGN_OR_RETURN(auto price, parse_optional_price(cell.price));
    // Only the new price has a range. The old one is merely compared, so a stored base price of -5
    // cents can still be named in `from` and replaced.
    if (price && *price < 0) return invalid_input("price must be non-negative");
    if (price) VELMORA_TRY(check_money_limit(*price, MoneyKind::LinePrice, "price"));
    // A base price can be replaced but not removed. set_price_list_cells also relies on this
    // check, as it reads both values of a base cell without testing them.
    if (!cell.price_list_id && (!price || !from)) return invalid_input("a base price needs the price it replaces");
    out.push_back(ValidatedPriceCell{cell.price_list_id, from, cell.item_id, price});
  }
  return out;
}

rows::price_list_prices_Key price_key(const CrudContext& ctx, std::int64_t list_id, std::int64_t item_id) {
  return {ctx.scope.location_name, list_id, item_id};
}

// Applies one list cell against the stored price (none without a row).
Result<void> apply_list_cell(CrudContext& ctx, const ValidatedPriceCell& cell, std::optional<std::int64_t> stored) {
  // Only for cells that name a list; the caller sends base cells elsewhere.
  const std::int64_t list_id = *cell.price_list_id;
  if (stored) {
    // Tested before `from`, so sending the same change twice succeeds. With 1000 stored and 900 in
    // `from`, a new price of 1000 passes and 1100 is a conflict.
    if (cell.price == stored) return {};
    if (cell.from != stored) return conflict("price list cell was changed elsewhere");
    if (cell.price) {
      VELMORA_TRY(rows::update_price_list_prices_row(ctx, price_key(ctx, list_id, cell.item_id),
                                                     rows::price_list_prices_Patch{Cents{*cell.price}}));
    } else {
      VELMORA_TRY(crud::delete_record(ctx, price_key(ctx, list_id, cell.item_id)));
    }
    return {};
  }
  // No row and no price wanted: the cell is already as asked, whatever `from` says.
  if (!cell.price) return {};
  // The sender saw a price, but its row is gone.
  if (cell.from) return conflict("price list cell was changed elsewhere");
  VELMORA_TRY(rows::insert_price_list_prices_row(
      ctx, rows::price_list_prices_Changes{ctx.scope.location_name, list_id, cell.item_id,
                                           Cents{*cell.price}}));
  return {};
}

}  // namespace

FilterNode price_list_prices_filter(const CrudContext& ctx, std::int64_t list_id) {
  return f::all({at_location<P>(ctx), f::eq(rows::price_list_prices_col::price_list_id, list_id)});
}

Result<void> require_price_lists_exist(CrudContext& ctx, const std::set<std::int64_t>& list_ids) {
  FilterNode filter = f::all({at_location<L>(ctx), f::in({rows::price_lists_col::price_list_id}, id_tuples(list_ids))});
  VELMORA_ASSIGN_OR_RETURN(auto count, crud::count_rows(ctx, crud::record_table<L>(), filter));
  // The ids are a set, so equal numbers mean that each one was found. A list of another location
  // is not counted and is reported as missing.
  if (static_cast<std::size_t>(count) != list_ids.size())
    return new_app_error(errc::NOT_FOUND, "price list does not exist");
  return {};
}

// The filter names no list, so the items lose their prices in all lists of the location.
Result<void> delete_item_list_prices(CrudContext& ctx, const std::set<std::int64_t>& item_ids) {
  FilterNode filter = f::all({at_location<P>(ctx), f::in({rows::price_list_prices_col::item_id}, id_tuples(item_ids))});
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<P>(), filter));
  return {};
}

Result<std::map<std::int64_t, std::string>> load_current_price_list_prices(CrudContext& ctx) {
  std::map<std::int64_t, std::string> out;
  VELMORA_ASSIGN_OR_RETURN(auto current, read_active_price_list_id(ctx));
  // An empty map tells the caller to use base prices. Items without a price in the current list
  // are left out in the same way, not filled in from the base.
  if (!current) return out;
  VELMORA_ASSIGN_OR_RETURN(auto prices, select_rows<P>(ctx, price_list_prices_filter(ctx, *current)));
  for (auto& p : prices) out.emplace(p.item_id, format_money_cents(p.price));
  return out;
}

Result<void> apply_base_price_change(CrudContext& ctx, const items_Row& item, std::int64_t from, std::int64_t price) {
  // Same order of tests as in apply_list_cell: a price already in place succeeds even if `from` is
  // out of date. `item` must hold the stored price, since it is what both tests compare with.
  if (price == item.price) return {};
  if (from != item.price) return conflict("base price was changed elsewhere");
  rows::items_Patch patch;
  patch.price = price;
  VELMORA_TRY(rows::update_items_row(ctx, rows::items_Key{item.item_id}, std::move(patch)));
  return {};
}

Result<std::vector<PriceListPayload>> list_price_lists(CrudContext& ctx, const PriceListsListInput&) {
  VELMORA_ASSIGN_OR_RETURN(auto lists, select_rows<L>(ctx, at_location<L>(ctx), {sort_by(rows::price_lists_col::price_list_id)}));
  // One read for the prices of all lists, shared out below, instead of one read per list.
  VELMORA_ASSIGN_OR_RETURN(auto prices, select_rows<P>(ctx, at_location<P>(ctx),
                                                       {sort_by(rows::price_list_prices_col::price_list_id), sort_by(rows::price_list_prices_col::item_id)}));
  std::map<std::int64_t, std::vector<PriceListPriceEntry>> by_list;
  // The rows come sorted by list and then item, so each list's entries end up by item id.
  for (auto& p : prices) by_list[p.price_list_id].push_back(PriceListPriceEntry{p.item_id, format_money_cents(p.price)});
  VELMORA_ASSIGN_OR_RETURN(auto current, read_active_price_list_id(ctx));
  std::vector<PriceListPayload> out;
  out.reserve(lists.size());
  for (auto& l : lists) {
    // With no current list the comparison is false for each list, so none is marked.
    PriceListPayload payload{l.price_list_id, std::move(l.name), current == l.price_list_id, {}};
    if (auto it = by_list.find(l.price_list_id); it != by_list.end()) payload.prices = std::move(it->second);
    out.push_back(std::move(payload));
  }
  return out;
}

Result<std::vector<PriceListPayload>> save_price_list(CrudContext& ctx, const PriceListBody& body) {
  std::string name(trim_white_space(body.name));
  // Tested after trimming, so a name of spaces counts as missing; the length limit below also
  // applies to the trimmed name.
  if (name.empty()) return invalid_input("price list name is required");
  VELMORA_TRY(check_name_text(name, "name", kNameMaxLength));
  // With an id the list is renamed and must exist in this location; without one a new list is
  // added, which holds no prices and does not become current.
  if (body.price_list_id) {
    VELMORA_TRY(require_price_lists_exist(ctx, {*body.price_list_id}));
    rows::price_lists_Patch patch;
    patch.name = std::move(name);
    VELMORA_TRY(rows::update_price_lists_row(ctx, rows::price_lists_Key{*body.price_list_id}, std::move(patch)));
  } else {
    VELMORA_TRY(rows::insert_price_lists_row(ctx, rows::price_lists_Changes{ctx.scope.location_name, std::move(name),
                                                                            {}, {}}));
  }
  return list_price_lists(ctx);
}

Result<std::vector<PriceListPayload>> set_current_price_list(CrudContext& ctx, const PriceListsSetCurrentInput& input) {
  const auto& list_id = input.price_list_id;
  std::string value;
  if (list_id) {
    // Checked before the write, so the setting cannot be pointed at a list that this location does
    // not have.
    VELMORA_TRY(require_price_lists_exist(ctx, {*list_id}));
    value = std::to_string(*list_id);
  }
  VELMORA_TRY(write_active_price_list_id(ctx, value));
  return list_price_lists(ctx);
}

Result<std::vector<PriceListPayload>> delete_price_list(CrudContext& ctx, const PriceListsDeleteInput& input) {
  const std::int64_t list_id = input.price_list_id;
  VELMORA_TRY(require_price_lists_exist(ctx, {list_id}));
  // The prices go before their list, so that no price row is left naming a list that is gone.
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<P>(), price_list_prices_filter(ctx, list_id)));
  VELMORA_TRY(crud::delete_record(ctx, rows::price_lists_Key{list_id}));
  VELMORA_ASSIGN_OR_RETURN(auto current, read_active_price_list_id(ctx));
  // Rewritten only if it names the deleted list; when another list is current, it stays so.
  if (current == list_id) VELMORA_TRY(write_active_price_list_id(ctx, ""));
  return list_price_lists(ctx);
}

Result<std::vector<PriceListPayload>> set_price_list_cells(CrudContext& ctx, const PriceListsSetPricesInput& input) {
  // Every cell is checked before anything is written, so a malformed one stops the batch with no
  // price changed.
  VELMORA_ASSIGN_OR_RETURN(auto checked, validate_cells(input.cells));
  if (checked.empty()) return list_price_lists(ctx);
  std::set<std::int64_t> list_ids, item_ids;
  for (const auto& c : checked) {
    if (c.price_list_id) list_ids.insert(*c.price_list_id);
    item_ids.insert(c.item_id);
  }
  // A batch of base cells alone names no list and skips this check.
  if (!list_ids.empty()) VELMORA_TRY(require_price_lists_exist(ctx, list_ids));
  VELMORA_ASSIGN_OR_RETURN(auto item_rows, read_items_by_ids(ctx, item_ids));
  // read_items_by_ids leaves out absent ids, so fewer rows than ids means that an item is missing.
  if (item_rows.size() < item_ids.size()) return new_app_error(errc::NOT_FOUND, "item does not exist");
  std::map<std::int64_t, items_Row> items;
  for (auto& r : item_rows) items.emplace(r.item_id, std::move(r));
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> stored;
  if (!list_ids.empty()) {
    // Matches every pairing of the lists and items: cells (1, 10) and (2, 20) also bring in (1,
    // 20) and (2, 10), which are never looked up.
    FilterNode filter = f::all({at_location<P>(ctx), f::in({rows::price_list_prices_col::price_list_id}, id_tuples(list_ids)),
                                f::in({rows::price_list_prices_col::item_id}, id_tuples(item_ids))});
    VELMORA_ASSIGN_OR_RETURN(auto rows, select_rows<P>(ctx, std::move(filter)));
    for (const auto& r : rows) stored[{r.price_list_id, r.item_id}] = r.price.value;
  }
  for (const auto& cell : checked) {
    if (cell.price_list_id) {
      auto it = stored.find({*cell.price_list_id, cell.item_id});
      // Stays empty without a row, which apply_list_cell treats differently from a stored price of
      // zero.
      std::optional<std::int64_t> value;
      if (it != stored.end()) value = it->second;
      VELMORA_TRY(apply_list_cell(ctx, cell, value));
    } else {
      items_Row& item = items.at(cell.item_id);
      VELMORA_TRY(apply_base_price_change(ctx, item, *cell.from, *cell.price));
      item.price = *cell.price;
    }
  }
  return list_price_lists(ctx);
}

}  // namespace velmora::catalog
