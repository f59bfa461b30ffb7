#include "catalog/items_sheet.hpp"

#include <map>

#include "base/money.hpp"
#include "base/xlsx_writer.hpp"
#include "catalog/translations.hpp"
#include "preferences/preference_validation.hpp"

namespace velmora::catalog {

Result<FileDownload> export_items_sheet(CrudContext& ctx) {
  using C = categories_Row;
  VELMORA_ASSIGN_OR_RETURN(auto items, select_rows<items_Row>(ctx, at_location<items_Row>(ctx),
                                                              {sort_by(rows::items_col::sort_export_code_name,
                                                                       crud::Direction::Asc,
                                                                       crud::Collation::NaturalNoCase)}));
  std::set<std::string> category_ids;
  for (const auto& item : items) {
    if (item.category_id) category_ids.insert(*item.category_id);
  }
  std::map<std::string, std::string> category_names;
  if (!category_ids.empty()) {
    FilterNode filter = f::all({at_location<C>(ctx), f::in({rows::categories_col::category_id}, text_tuples(category_ids))});
    VELMORA_ASSIGN_OR_RETURN(auto categories, select_rows<C>(ctx, std::move(filter)));
    for (auto& c : categories) category_names.emplace(std::move(c.category_id), std::move(c.name));
  }
  VELMORA_ASSIGN_OR_RETURN(auto main_language, preferences::store_region_default_language(ctx, ctx.scope.location_name));
  VELMORA_ASSIGN_OR_RETURN(auto names, load_item_translation_names(ctx, items));

  const auto languages = preferences::enum_texts<CustomerLanguage>();
  std::vector<std::vector<std::string>> sheet;
  sheet.reserve(items.size() + 1);
  sheet.push_back({"short_code", "name", "name_es", "name_cn", "name_en", "name_it", "category", "price", "tax_rate",
                   "unit", "icon"});
  for (auto& item : items) {
    std::vector<std::string> row;
    row.reserve(11);
    row.push_back(item.short_code.value_or(""));
    row.push_back(item.name);
    for (std::size_t i = 0; i < languages.size(); ++i) {
      auto found = names.find({item.item_id, std::string(languages[i])});
      const bool main = static_cast<CustomerLanguage>(i) == main_language;
      row.push_back(main || found == names.end() ? std::string() : found->second);
    }
    auto category = item.category_id ? category_names.find(*item.category_id) : category_names.end();
    row.push_back(category == category_names.end() ? std::string() : category->second);
    row.push_back(format_money_cents(item.price));
    row.push_back(item.tax_rate);
    row.push_back(item.unit);
    row.push_back(item.icon.value_or(""));
    sheet.push_back(std::move(row));
  }
  auto bytes = build_xlsx_workbook(kItemsSheetName, sheet);
  if (!bytes) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(bytes).error());
  return FileDownload{std::string(kItemsSheetFileName), std::string(kXlsxMediaType), std::move(*bytes)};
}

}  // namespace velmora::catalog
