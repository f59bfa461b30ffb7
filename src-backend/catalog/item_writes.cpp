#include "catalog/item_writes.hpp"

#include <map>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/items.hpp"
#include "catalog/price_lists.hpp"
#include "catalog/translations.hpp"
#include "fiscal/fiscal_settings.hpp"

namespace velmora::catalog {
namespace {

using B = item_attribute_groups_Row;
using G = attribute_groups_Row;

Result<std::string> canonical_tax_rate(std::string_view text) {
  auto canonical = canonicalize_decimal_text(text);
  if (!canonical) return invalid_input("tax_rate must be a finite number");
  return std::move(*canonical);
}

Result<std::optional<std::vector<std::int64_t>>> check_group_ids(
    const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids) return std::optional<std::vector<std::int64_t>>{};
  std::set<std::int64_t> seen;
  for (auto id : *ids) {
    if (id < 1 || !seen.insert(id).second)
      return invalid_input("attribute_group_ids must contain unique positive integers");
  }
  return ids;
}

Result<void> check_rate_in_store_rates(CrudContext& ctx, const std::string& rate) {
  VELMORA_ASSIGN_OR_RETURN(auto rates, fiscal::read_tax_rates_setting(ctx, ctx.scope.location_name));
  auto check = fiscal::check_tax_rate_in_rates(rate, rates);
  if (!check) return invalid_input(std::move(check).error());
  return {};
}

// The category must be one of the location's (checked here rather than by
// the deferred reference at commit).
Result<void> check_category_exists(CrudContext& ctx, const std::optional<std::string>& category_id) {
  if (!category_id) return {};
  using C = categories_Row;
  FilterNode filter = f::all({at_location<C>(ctx), f::eq(rows::categories_col::category_id, boost::json::value(*category_id))});
  VELMORA_ASSIGN_OR_RETURN(bool found, crud::exists_row(ctx, crud::record_table<C>(), filter));
  if (!found) return invalid_input("category does not exist");
  return {};
}

// The item's name and short code as names (base/text), when given.
Result<void> check_item_texts(const std::optional<std::string>& name, const std::optional<std::string>& short_code) {
  if (name) VELMORA_TRY(check_name_text(*name, "name", kNameMaxLength));
  if (short_code) VELMORA_TRY(check_name_text(*short_code, "short_code", kNameMaxLength));
  return {};
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  return optional_trimmed_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

Result<ItemPayload> payload_of(CrudContext& ctx, items_Row row) {
  std::vector<items_Row> rows;
  rows.push_back(std::move(row));
  VELMORA_ASSIGN_OR_RETURN(auto payloads, build_item_payloads(ctx, std::move(rows), TranslationSelection::All));
  return std::move(payloads.front());
}

Result<std::optional<items_Row>> read_item(CrudContext& ctx, std::int64_t item_id) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, read_items_by_ids(ctx, {item_id}));
  if (rows.empty()) return std::optional<items_Row>{};
  return std::optional<items_Row>(std::move(rows.front()));
}

AppError item_missing() { return new_app_error(errc::ITEM_NOT_FOUND, "item does not exist"); }

}  // namespace

Result<std::string> parse_amount_field(std::string_view text, std::string_view label) {
  auto cents = parse_decimal_cents(text);
  if (!cents || *cents < 0) return invalid_input(std::string(label) + " must be a non-negative decimal");
  return format_money_cents(*cents);
}

namespace {

// validate_item_create; a batch keeps the store's rates and the categories found.
Result<ValidatedItem> validate_create(CrudContext& ctx, const ItemCreateBody& body, ItemCreateBatch* batch) {
  ValidatedItem v;
  v.name = std::string(trim_white_space(body.name));
  if (body.tax_rate) {
    VELMORA_ASSIGN_OR_RETURN(v.tax_rate, canonical_tax_rate(*body.tax_rate));
  } else {
    // The store's default rate; one that is no decimal text is left to the
    // membership check below, since the request named no rate.
    VELMORA_ASSIGN_OR_RETURN(auto stored, fiscal::read_tax_rate_setting(ctx, ctx.scope.location_name));
    auto canonical = canonicalize_decimal_text(stored);
    v.tax_rate = canonical ? std::move(*canonical) : std::move(stored);
  }
  v.category_id = trimmed_or_none(body.category_id);
  v.short_code = trimmed_or_none(body.short_code);
  VELMORA_ASSIGN_OR_RETURN(v.attribute_group_ids, check_group_ids(body.attribute_group_ids));
  v.unit = body.unit.value_or(ItemUnit::Piece);
  v.icon = body.icon;
  if (v.name.empty()) return invalid_input("item name is required");
  VELMORA_TRY(check_item_texts(v.name, v.short_code));
  if (!batch) {
    VELMORA_TRY(check_rate_in_store_rates(ctx, v.tax_rate));
    VELMORA_TRY(check_category_exists(ctx, v.category_id));
    return v;
  }
  if (!batch->tax_rates) {
    VELMORA_ASSIGN_OR_RETURN(auto rates, fiscal::read_tax_rates_setting(ctx, ctx.scope.location_name));
    batch->tax_rates = std::move(rates);
  }
  auto check = fiscal::check_tax_rate_in_rates(v.tax_rate, *batch->tax_rates);
  if (!check) return invalid_input(std::move(check).error());
  if (v.category_id && !batch->categories.contains(*v.category_id)) {
    VELMORA_TRY(check_category_exists(ctx, v.category_id));
    batch->categories.insert(*v.category_id);
  }
  return v;
}

rows::items_Changes item_changes(const CrudContext& ctx, const ValidatedItem& v, const std::string& price_text,
                                 std::int64_t display_order) {
  rows::items_Changes changes;
  changes.location_name = ctx.scope.location_name;
  changes.display_order = display_order;
  changes.category_id = v.category_id;
  changes.name = v.name;
  changes.short_code = v.short_code;
  changes.price = parse_money_literal(price_text);
  changes.tax_rate = v.tax_rate;
  changes.unit = std::string(item_unit_text(v.unit));
  changes.icon = v.icon ? std::optional<std::string>(std::string(garment_icon_key(*v.icon))) : std::nullopt;
  changes.notes = std::optional<std::string>{};
  return changes;
}

Result<std::int64_t> next_item_display_order(CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto last, select_rows<items_Row>(ctx, at_location<items_Row>(ctx),
                                                             {sort_by(rows::items_col::display_order,
                                                                      crud::Direction::Desc)},
                                                             1));
  return last.empty() ? 1 : last.front().display_order + 1;
}

Result<std::string> checked_price(const ItemCreateBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto price_text, parse_amount_field(body.price, "item price"));
  VELMORA_TRY(check_money_limit(parse_money_literal(price_text), MoneyKind::LinePrice, "price"));
  return price_text;
}

}  // namespace

Result<ValidatedItem> validate_item_create(CrudContext& ctx, const ItemCreateBody& body) {
  return validate_create(ctx, body, nullptr);
}

Result<ValidatedItem> validate_item_update(CrudContext& ctx, const ItemUpdateBody& body, const items_Row& stored) {
  ValidatedItem v;
  v.item_id = stored.item_id;
  v.name = body.name ? std::string(trim_white_space(*body.name)) : stored.name;
  if (body.tax_rate) {
    VELMORA_ASSIGN_OR_RETURN(v.tax_rate, canonical_tax_rate(*body.tax_rate));
  } else {
    v.tax_rate = stored.tax_rate;
  }
  v.category_id = body.category_id ? trimmed_or_none(*body.category_id) : stored.category_id;
  v.short_code = body.short_code ? trimmed_or_none(*body.short_code) : stored.short_code;
  VELMORA_ASSIGN_OR_RETURN(v.attribute_group_ids, check_group_ids(body.attribute_group_ids));
  if (body.unit) {
    v.unit = *body.unit;
  } else {
    VELMORA_ASSIGN_OR_RETURN(v.unit, decode_item_unit_column(stored.unit));
  }
  if (body.icon) {
    v.icon = *body.icon;
  } else {
    VELMORA_ASSIGN_OR_RETURN(v.icon, decode_garment_icon_column(stored.icon));
  }
  if (v.name.empty()) return invalid_input("item name is required");
  VELMORA_TRY(check_item_texts(body.name ? std::optional<std::string>(v.name) : std::nullopt,
                               body.short_code ? v.short_code : std::nullopt));
  VELMORA_TRY(check_rate_in_store_rates(ctx, v.tax_rate));
  VELMORA_TRY(check_category_exists(ctx, v.category_id));
  return v;
}

Result<void> replace_item_attribute_groups(CrudContext& ctx, const items_Row& item,
                                           const std::vector<std::int64_t>& group_ids) {
  const std::set<std::int64_t> wanted(group_ids.begin(), group_ids.end());
  if (!wanted.empty()) {
    FilterNode filter = f::all({at_location<G>(ctx), f::in({rows::attribute_groups_col::attribute_group_id}, id_tuples(wanted))});
    VELMORA_ASSIGN_OR_RETURN(auto count, crud::count_rows(ctx, crud::record_table<G>(), filter));
    if (static_cast<std::size_t>(count) < wanted.size()) return invalid_input("attribute group does not exist");
  }
  FilterNode of_item = f::all({at_location<B>(ctx), f::eq(rows::item_attribute_groups_col::item_id, item.item_id)});
  VELMORA_ASSIGN_OR_RETURN(auto current, select_rows<B>(ctx, of_item));
  FilterNode stale = of_item;
  stale.children.push_back(f::not_in({rows::item_attribute_groups_col::attribute_group_id}, id_tuples(wanted)));
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<B>(), stale));
  std::set<std::int64_t> linked;
  for (const auto& link : current) linked.insert(link.attribute_group_id);
  for (std::size_t i = 0; i < group_ids.size(); ++i) {
    const auto order = static_cast<std::int64_t>(i);
    if (linked.count(group_ids[i])) {
      rows::item_attribute_groups_Patch patch;
      patch.display_order = order;
      VELMORA_TRY(rows::update_item_attribute_groups_row(
          ctx, rows::item_attribute_groups_Key{ctx.scope.location_name, item.item_id, group_ids[i]},
          std::move(patch)));
    } else {
      VELMORA_TRY(rows::insert_item_attribute_groups_row(
          ctx, rows::item_attribute_groups_Changes{ctx.scope.location_name, item.item_id, group_ids[i], order, {}, {}}));
    }
  }
  return {};
}

Result<ItemPayload> create_item(CrudContext& ctx, const ItemCreateBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto price_text, checked_price(body));
  VELMORA_ASSIGN_OR_RETURN(auto v, validate_item_create(ctx, body));
  VELMORA_ASSIGN_OR_RETURN(auto display_order, next_item_display_order(ctx));
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_items_row(ctx, item_changes(ctx, v, price_text, display_order)));
  VELMORA_TRY(replace_item_attribute_groups(ctx, row, v.attribute_group_ids.value_or(std::vector<std::int64_t>{})));
  if (body.translations) {
    VELMORA_TRY(replace_target_translations(ctx, kItemTarget, std::to_string(row.item_id), *body.translations));
  }
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_item(ctx, row.item_id));
  if (!stored) return db_unavailable("item was not created");
  return payload_of(ctx, std::move(*stored));
}

ItemCreateBatch::ItemCreateBatch(CrudContext& shop)
    : ctx(shop),
      items(shop, crud::record_table<items_Row>(), &checked),
      translations(shop, crud::record_table<catalog_translations_Row>(), &checked) {}

namespace {

// The checked item's column values at the batch's next display order.
Result<crud::ColumnValues> batch_item_pairs(ItemCreateBatch& batch, const ItemCreateBody& body) {
  CrudContext& ctx = batch.ctx;
  VELMORA_ASSIGN_OR_RETURN(auto price_text, checked_price(body));
  VELMORA_ASSIGN_OR_RETURN(auto v, validate_create(ctx, body, &batch));
  if (!batch.next_display_order) {
    VELMORA_ASSIGN_OR_RETURN(auto first, next_item_display_order(ctx));
    batch.next_display_order = first;
  }
  return crud::encode_pairs(item_changes(ctx, v, price_text, *batch.next_display_order));
}

}  // namespace

Result<items_Row> create_item_in_batch(ItemCreateBatch& batch, const ItemCreateBody& body) {
  CrudContext& ctx = batch.ctx;
  VELMORA_ASSIGN_OR_RETURN(auto pairs, batch_item_pairs(batch, body));
  VELMORA_ASSIGN_OR_RETURN(auto stored, batch.items.insert(std::move(pairs)));
  VELMORA_ASSIGN_OR_RETURN(auto row, crud::decode_row<items_Row>(stored));
  *batch.next_display_order += 1;
  // A new item has no attribute-group links: only given ones (checked above) are written.
  if (body.attribute_group_ids && !body.attribute_group_ids->empty()) {
    VELMORA_TRY(replace_item_attribute_groups(ctx, row, *body.attribute_group_ids));
  }
  if (body.translations) {
    VELMORA_TRY(replace_target_translations(ctx, kItemTarget, std::to_string(row.item_id), *body.translations));
  }
  return row;
}

Result<std::int64_t> add_item_in_batch(ItemCreateBatch& batch, const ItemCreateBody& body) {
  if (body.attribute_group_ids || body.translations) {
    VELMORA_ASSIGN_OR_RETURN(auto row, create_item_in_batch(batch, body));
    return row.item_id;
  }
  VELMORA_ASSIGN_OR_RETURN(auto pairs, batch_item_pairs(batch, body));
  VELMORA_ASSIGN_OR_RETURN(auto item_id, batch.items.add_rowid(std::move(pairs)));
  *batch.next_display_order += 1;
  return item_id;
}

Result<void> add_new_item_translation(ItemCreateBatch& batch, std::int64_t item_id, std::string_view language,
                                      std::string name) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, crud::encode_pairs(rows::catalog_translations_Changes{
                                           batch.ctx.scope.location_name, std::string(kItemTarget),
                                           std::to_string(item_id), std::string(language), std::move(name)}));
  return batch.translations.add(std::move(pairs));
}

Result<ItemPayload> update_item(CrudContext& ctx, const ItemUpdateBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_item(ctx, body.item_id));
  if (!stored) return item_missing();
  if (body.price.has_value() != body.price_from.has_value())
    return invalid_input("price and price_from are given together");
  if (body.price) {
    VELMORA_ASSIGN_OR_RETURN(auto from, parse_amount_field(*body.price_from, "item price_from"));
    VELMORA_ASSIGN_OR_RETURN(auto price, parse_amount_field(*body.price, "item price"));
    VELMORA_TRY(check_money_limit(parse_money_literal(price), MoneyKind::LinePrice, "price"));
    VELMORA_TRY(apply_base_price_change(ctx, *stored, parse_money_literal(from), parse_money_literal(price)));
  }
  if (body.translations) {
    VELMORA_TRY(replace_target_translations(ctx, kItemTarget, std::to_string(stored->item_id), *body.translations));
  }
  VELMORA_ASSIGN_OR_RETURN(auto v, validate_item_update(ctx, body, *stored));
  rows::items_Patch patch;
  patch.name = v.name;
  patch.tax_rate = v.tax_rate;
  patch.unit = std::string(item_unit_text(v.unit));
  patch.category_id = v.category_id;
  patch.short_code = v.short_code;
  patch.icon = v.icon ? std::optional<std::string>(std::string(garment_icon_key(*v.icon))) : std::nullopt;
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_items_row(ctx, rows::items_Key{stored->item_id}, std::move(patch)));
  if (!updated) return item_missing();
  if (v.attribute_group_ids) VELMORA_TRY(replace_item_attribute_groups(ctx, *updated, *v.attribute_group_ids));
  return payload_of(ctx, std::move(*updated));
}

Result<ItemDeletePayload> delete_items_action(ItemDeleteContext& ctx, const ItemDeleteBody& body) {
  std::set<std::int64_t> ids;
  for (auto id : body.item_ids) {
    if (id < 1) return invalid_input("item_ids must contain positive item ids");
  }
  if (body.item_ids.empty()) return invalid_input("item_ids must contain positive item ids");
  for (auto id : body.item_ids) {
    if (!ids.insert(id).second) return invalid_input("item_ids must not contain duplicates");
  }
  VELMORA_ASSIGN_OR_RETURN(auto count, delete_items(ctx, ids));
  return ItemDeletePayload{count};
}

Result<std::uint64_t> delete_items(ItemDeleteContext& delete_ctx, const std::set<std::int64_t>& item_ids) {
  CrudContext& ctx = delete_ctx.crud;
  VELMORA_ASSIGN_OR_RETURN(auto rows, read_items_by_ids(ctx, item_ids));
  std::set<std::int64_t> found;
  for (const auto& r : rows) found.insert(r.item_id);
  VELMORA_ASSIGN_OR_RETURN(auto used_id, delete_ctx.first_item_on_ticket(ctx, item_ids));
  for (auto id : item_ids) {
    if (used_id == id) return conflict("item is used by an open order");
    if (!found.count(id)) return item_missing();
  }
  FilterNode links = f::all({at_location<B>(ctx), f::in({rows::item_attribute_groups_col::item_id}, id_tuples(item_ids))});
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<B>(), links));
  VELMORA_TRY(delete_item_list_prices(ctx, item_ids));
  for (auto id : item_ids) VELMORA_TRY(delete_target_translations(ctx, kItemTarget, std::to_string(id)));
  FilterNode items = f::all({at_location<items_Row>(ctx), f::in({rows::items_col::item_id}, id_tuples(item_ids))});
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<items_Row>(), items));
  return static_cast<std::uint64_t>(item_ids.size());
}

}  // namespace velmora::catalog
