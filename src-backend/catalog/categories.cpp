/*
 * Reads, saves and deletes one location's categories and keeps their translated names and item
 * links in step. A save takes the whole list: check_entries normalises it, the ids are compared
 * with the stored ones, and the changes are made by delete, insert or patch before the list is
 * read back. Translations are keyed by category id, which is why a renamed category keeps its id.
 * ensure_categories_by_name is the lighter path, adding just what is missing. No function here
 * begins or commits a transaction, so a caller that needs all or nothing must hold one.
 */
#include "catalog/categories.hpp"

#include <set>

#include "base/text.hpp"

namespace velmora::catalog {
namespace {

using C = categories_Row;

struct CheckedEntry {
  std::optional<std::string> category_id;
  std::string name;
  std::int64_t display_order = 0;
  // Points into the caller's entries, which must therefore outlive the checked list.
  const std::optional<std::vector<CatalogTranslationPayload>>* translations = nullptr;
};

Result<std::vector<CheckedEntry>> check_entries(const std::vector<CategorySaveBody>& entries) {
  std::set<std::string> names, ids;
  std::vector<CheckedEntry> out;
  for (const auto& e : entries) {
    CheckedEntry c;
    c.name = std::string(trim_white_space(e.name));
    VELMORA_TRY(check_name_text(c.name, "name", kNameMaxLength));
    // Uniqueness is tested after trimming, so " A " and "A" collide; case is kept, so "a" and "A"
    // are two names.
    if (c.name.empty() || !names.insert(c.name).second)
      return invalid_input("category name must be nonempty and unique");
    if (e.display_order < 1) return invalid_input("display_order must be a positive integer");
    if (e.category_id) {
      std::string id(trim_white_space(*e.category_id));
      if (id.empty() || !ids.insert(id).second) return invalid_input("category_id must be nonempty and unique");
      c.category_id = std::move(id);
    }
    c.display_order = e.display_order;
    c.translations = &e.translations;
    out.push_back(std::move(c));
  }
  return out;
}

Result<C> insert_category(CrudContext& ctx, std::optional<std::string> id, std::string name, std::int64_t order) {
  return rows::insert_categories_row(
      ctx, rows::categories_Changes{std::move(id), ctx.scope.location_name, std::move(name), order, {}, {}});
}

}  // namespace

Result<std::vector<CategoryPayload>> read_categories(CrudContext& ctx, TranslationSelection selection) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, select_rows<C>(ctx, at_location<C>(ctx),
                                                     {sort_by(rows::categories_col::display_order), sort_by(rows::categories_col::name)}));
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.category_id);
  VELMORA_ASSIGN_OR_RETURN(auto names, load_translations(ctx, kCategoryTarget, ids, selection));
  std::vector<CategoryPayload> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    CategoryPayload p{r.category_id,         std::move(r.tax_id),     std::move(r.store_type),
                      std::move(r.location_name), std::move(r.name), r.display_order,
                      std::move(r.created_at),    std::move(r.updated_at), {}};
    if (auto it = names.find(p.category_id); it != names.end()) p.translations = std::move(it->second);
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<CategoryPayload>> save_categories(CrudContext& ctx, const std::vector<CategorySaveBody>& entries) {
  VELMORA_ASSIGN_OR_RETURN(auto checked, check_entries(entries));
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_categories(ctx, TranslationSelection::None));
  std::map<std::string, std::string> stored_names;
  for (const auto& s : stored) stored_names.emplace(s.category_id, s.name);
  std::set<std::string> given;
  for (const auto& c : checked) {
    if (c.category_id) given.insert(*c.category_id);
  }
  std::set<std::string> stored_ids;
  for (const auto& [id, name] : stored_names) stored_ids.insert(id);
  // Both sets must match exactly: with a and b stored, sending only a, or a, b and an unknown c,
  // is a conflict. Entries without an id are new and take no part in the comparison.
  if (given != stored_ids) return conflict("category list is out of date");

  // Renamed categories go first, so names can move between categories.
  std::set<std::string> renamed;
  for (const auto& c : checked) {
    if (!c.category_id || stored_names.at(*c.category_id) == c.name) continue;
    VELMORA_TRY(crud::delete_record(ctx, rows::categories_Key{*c.category_id}));
    renamed.insert(*c.category_id);
  }
  for (const auto& c : checked) {
    std::string id;
    // A renamed row was deleted above and comes back under its old id, so items and translations
    // that hold the id still find it. In a swap both old names are gone before either new one is
    // inserted.
    if (!c.category_id || renamed.count(*c.category_id)) {
      VELMORA_ASSIGN_OR_RETURN(auto row, insert_category(ctx, c.category_id, c.name, c.display_order));
      id = std::move(row.category_id);
    } else {
      id = *c.category_id;
      rows::categories_Patch patch;
      patch.display_order = c.display_order;
      VELMORA_TRY(rows::update_categories_row(ctx, rows::categories_Key{id}, std::move(patch)));
    }
    // Omitted translations leave the stored names alone; a list that is given, even an empty one,
    // goes to the replacement.
    if (*c.translations) VELMORA_TRY(replace_target_translations(ctx, kCategoryTarget, id, **c.translations));
  }
  return read_categories(ctx, TranslationSelection::All);
}

Result<std::vector<CategoryPayload>> list_categories(CrudContext& ctx, const CategoriesListInput&) {
  return read_categories(ctx, TranslationSelection::All);
}

Result<CategoriesDeleteOutput> delete_category(CrudContext& ctx, const CategoryDeleteQuery& input) {
  std::string id(trim_white_space(input.category_id));
  if (id.empty()) return invalid_input("category_id is required");
  // The location is part of the condition, so another location's id deletes nothing and is
  // answered as missing.
  FilterNode filter = f::all({at_location<C>(ctx), f::eq(rows::categories_col::category_id, boost::json::value(id))});
  VELMORA_ASSIGN_OR_RETURN(auto deleted, crud::delete_rows(ctx, crud::record_table<C>(), filter));
  if (deleted == 0) return invalid_input("category does not exist");
  VELMORA_TRY(delete_target_translations(ctx, kCategoryTarget, id));
  rows::items_Patch patch;
  // An empty value inside a set member writes NULL; a member left unset would keep the column.
  patch.category_id = std::optional<std::string>{};
  VELMORA_TRY(rows::update_items_rows(ctx, f::eq(rows::items_col::category_id, boost::json::value(id)),
                                      std::move(patch)));
  return CategoriesDeleteOutput{true, "分类已删除"};
}

Result<std::map<std::string, std::string>> ensure_categories_by_name(CrudContext& ctx,
                                                                     const std::vector<std::string>& names,
                                                                     std::int64_t& display_order) {
  std::map<std::string, std::string> out;
  // Returns before an IN condition without tuples would be built.
  if (names.empty()) return out;
  std::set<std::string> wanted(names.begin(), names.end());
  FilterNode filter = f::all({at_location<C>(ctx), f::in({rows::categories_col::name}, text_tuples(wanted))});
  VELMORA_ASSIGN_OR_RETURN(auto found, select_rows<C>(ctx, std::move(filter)));
  for (auto& r : found) out.emplace(std::move(r.name), std::move(r.category_id));
  for (const auto& name : names) {
    // A name created here joins the map at once, so its repeats are skipped. With nothing stored
    // and the counter at 3, the names X, Y, X create X at 3 and Y at 4 and leave the counter at 5.
    if (out.count(name)) continue;
    VELMORA_ASSIGN_OR_RETURN(auto row, insert_category(ctx, std::nullopt, name, display_order));
    out.emplace(name, std::move(row.category_id));
    ++display_order;
  }
  return out;
}

}  // namespace velmora::catalog
