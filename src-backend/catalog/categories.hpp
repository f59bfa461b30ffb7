#pragma once

// Categories: each location's ordered list that groups its items.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/translations.hpp"

namespace velmora::catalog {

// By display order, then name (plain comparison), with the names the selection asks for.
Result<std::vector<CategoryPayload>> read_categories(CrudContext& ctx, TranslationSelection selection);
// categories/list: read_categories with all names.
Result<std::vector<CategoryPayload>> list_categories(CrudContext& ctx, const CategoriesListInput& input = {});
// Saves the location's whole list (stale-list check, names may be swapped);
// answers the saved list with all names.
Result<std::vector<CategoryPayload>> save_categories(CrudContext& ctx, const std::vector<CategorySaveBody>& entries);
// Deletes one category and its names; its items lose their category.
Result<CategoriesDeleteOutput> delete_category(CrudContext& ctx, const CategoryDeleteQuery& input);
// name -> category_id for every name, creating the missing categories with
// display orders from the counter (advanced once per created category).
Result<std::map<std::string, std::string>> ensure_categories_by_name(CrudContext& ctx,
                                                                     const std::vector<std::string>& names,
                                                                     std::int64_t& display_order);

}  // namespace velmora::catalog
