/*
 * Writes the location's items as a workbook of one sheet, one row of text cells per item. The
 * items are read in pages along their id, with their translated names gathered on the way, and are
 * then sorted in memory. The export takes that sorted list, looks up category names and the
 * store's main language, and hands each row to the workbook writer. Read errors pass through
 * unchanged, while writer errors are turned into FILE_EXPORT_FAILED.
 */
#include "catalog/items_sheet.hpp"

#include <map>
#include <numeric>

#include "base/money.hpp"
#include "base/work_cut.hpp"
#include "base/xlsx_writer.hpp"
#include "catalog/translations.hpp"
#include "database/natural_collation.hpp"
#include "preferences/preference_validation.hpp"

namespace velmora::catalog {
namespace {

using C = categories_Row;

// The location's items along their id, a page at a time, with the names of
// each page in every language.
Result<std::vector<items_Row>> read_item_pages(CrudContext& ctx, std::size_t page_rows, ItemTranslationNames& names) {
  // At least one row a page: with a limit of 0 no page could be shorter than the limit and the
  // loop would not end.
  const auto limit = static_cast<std::uint32_t>(std::clamp<std::size_t>(page_rows, 1, crud::all_rows_limit));
  std::vector<items_Row> items;
  for (;;) {
    std::vector<FilterNode> parts{at_location<items_Row>(ctx)};
    if (!items.empty()) {
      // Each further page starts after the last id held, which is right only because the pages are
      // sorted by id: after a page ending at id 9, the next asks for ids above 9.
      parts.push_back(f::compare(rows::items_col::item_id, crud::CompareOp::Gt, boost::json::value(items.back().item_id)));
    }
    VELMORA_ASSIGN_OR_RETURN(auto page, select_rows<items_Row>(ctx, f::all(std::move(parts)),
                                                               {sort_by(rows::items_col::item_id)}, limit));
    VELMORA_ASSIGN_OR_RETURN(auto page_names, load_item_translation_names(ctx, page));
    names.merge(page_names);
    // A short page is the last one. When 8 items meet a limit of 8, a second, empty page is read
    // to learn that.
    const bool last = page.size() < limit;
    items.insert(items.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (last) return items;
  }
}

}  // namespace

Result<std::vector<items_Row>> read_items_in_sheet_order(CrudContext& ctx, ItemTranslationNames& names,
                                                         std::size_t page_rows) {
  VELMORA_ASSIGN_OR_RETURN(auto items, read_item_pages(ctx, page_rows, names));
  // Each key lowered once, as the collation lowers both texts of every
  // comparison; their places sorted, not the rows: a merge moves numbers.
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    // The size is the number of keys made so far, so the cut is looked at before key 0, key 2000,
    // key 4000 and so on.
    if (keys.size() % kItemsSheetPageRows == 0 && work_cut()) return db_unavailable(std::string(kItemsSheetCut));
    keys.push_back(db::natural_nocase_key(item.sort_export_code_name));
  }
  // After the sort, order[i] is the present place of the row that belongs at place i.
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  // Short code or name in natural order, then the item id.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    // Keys that compare equal, as those of "a1" and "A1", fall back to the id, so the order does
    // not hang on how the rows arrived.
    const int c = db::compare_natural_keys(keys[a], keys[b]);
    return c != 0 ? c < 0 : items[a].item_id < items[b].item_id;
  };
  if (!stable_sort_unless_cut(order.begin(), order.end(), before)) return db_unavailable(std::string(kItemsSheetCut));
  // The rows put in that order where they are, each cycle of places followed
  // once, so the list is never held twice.
  for (std::uint32_t first = 0; first < order.size(); ++first) {
    // The row is in its place already, or an earlier cycle put it there and marked it.
    if (order[first] == first) continue;
    // With order {2, 0, 1}, row 0 is set aside, row 2 goes to place 0, row 1 to place 2, and the
    // row set aside to place 1.
    items_Row moving = std::move(items[first]);
    std::uint32_t at = first;
    for (;;) {
      const std::uint32_t from = order[at];
      // Marks the place as done, so the outer loop does not walk this cycle again.
      order[at] = at;
      if (from == first) break;
      items[at] = std::move(items[from]);
      at = from;
    }
    items[at] = std::move(moving);
  }
  return items;
}

Result<FileDownload> export_items_sheet(CrudContext& ctx) {
  ItemTranslationNames names;
  VELMORA_ASSIGN_OR_RETURN(auto items, read_items_in_sheet_order(ctx, names));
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

  // The rows go straight into the workbook, which looks at the cut as it grows.
  auto sheet = start_xlsx_package(kItemsSheetName);
  if (!sheet) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(sheet).error());
  // The position in this list is also used as the enum's value below, and the name_* headings
  // follow the same order; a new language needs its heading at the matching place.
  const auto languages = preferences::enum_texts<CustomerLanguage>();
  std::vector<std::string> row{"short_code", "name", "name_es", "name_cn", "name_en", "name_it", "category", "price",
                               "tax_rate", "unit", "icon"};
  auto appended = append_xlsx_text_row(*sheet, row);
  for (auto& item : items) {
    // A failed append ends the loop here and is reported once, after it.
    if (!appended) break;
    row.clear();
    row.push_back(item.short_code.value_or(""));
    row.push_back(std::move(item.name));
    for (std::size_t i = 0; i < languages.size(); ++i) {
      auto found = names.find({item.item_id, std::string(languages[i])});
      const bool main = static_cast<CustomerLanguage>(i) == main_language;
      // The main language's cell stays empty even when a translation is stored for it.
      row.push_back(main || found == names.end() ? std::string() : found->second);
    }
    auto category = item.category_id ? category_names.find(*item.category_id) : category_names.end();
    // An item without a category, or whose category has no row in this location, gets an empty
    // cell.
    row.push_back(category == category_names.end() ? std::string() : category->second);
    // Cents become text with two decimals: 1250 is written as 12.50 and -5 as -0.05.
    row.push_back(format_money_cents(item.price));
    row.push_back(std::move(item.tax_rate));
    row.push_back(std::move(item.unit));
    row.push_back(item.icon.value_or(""));
    appended = append_xlsx_text_row(*sheet, row);
  }
  if (!appended) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(appended).error());
  auto bytes = finish_xlsx_workbook(std::move(sheet).value());
  if (!bytes) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(bytes).error());
  return FileDownload{std::string(kItemsSheetFileName), std::string(kXlsxMediaType), std::move(*bytes)};
}

}  // namespace velmora::catalog
