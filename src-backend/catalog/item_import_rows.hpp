#pragma once

// The staged rows of an item import in the session's staging database: one
// JSON payload per row, read by id, walked in keyset chunks of 500, counted,
// summarised and paged. Failures are message texts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "catalog/item_import_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/row_routines.hpp"

namespace velmora::catalog {

inline constexpr std::size_t kItemImportChunk = 500;

std::string write_item_import_row(const ItemImportRow& row);
TextResult<ItemImportRow> read_item_import_row(std::string_view payload);

TextResult<void> insert_item_import_row(crud::CrudContext& staging, const ItemImportRow& row);
// insert_item_import_row for many rows: one prepared insert run again for each.
class ItemImportRowWriter {
 public:
  explicit ItemImportRowWriter(crud::CrudContext& staging);
  TextResult<void> insert(const ItemImportRow& row);

 private:
  crud::RowInserter inserter_;
};
// "item import row does not exist" without a row of that id.
TextResult<void> update_item_import_row(crud::CrudContext& staging, const ItemImportRow& row);
// The same for a removed row.
TextResult<ItemImportRow> get_item_import_row(crud::CrudContext& staging, std::string_view import_row_id);
TextResult<void> set_item_import_row_removed(crud::CrudContext& staging, std::string_view import_row_id);
TextResult<std::int64_t> count_item_import_rows_with_status(crud::CrudContext& staging,
                                                            std::optional<ImportRowStatus> status);

// No extra condition, short code among the codes, or issue on the field.
using ItemImportRowCondition = std::variant<std::monostate, std::set<std::string>, ItemImportField>;
// At most 500 non-removed rows after the index, ascending.
TextResult<std::vector<ItemImportRow>> next_item_import_rows(crud::CrudContext& staging, std::int64_t after,
                                                             const ItemImportRowCondition& condition = {});
// Non-removed rows carrying each code (for the duplicate check).
TextResult<std::set<std::string>> find_duplicate_short_codes(crud::CrudContext& staging,
                                                             const std::set<std::string>& codes);

// Empties rows and mapped_fields.
TextResult<void> clear_item_import_rows(crud::CrudContext& staging);
TextResult<void> store_mapped_fields(crud::CrudContext& staging, const std::set<std::string>& fields);
TextResult<std::set<std::string>> read_mapped_fields(crud::CrudContext& staging);

TextResult<ItemImportSummary> summarize_item_import_rows(crud::CrudContext& staging);
// The page's bounds, then its status filter (none or "all" is every row), are checked first.
TextResult<ItemImportPagePayload> read_item_import_page(crud::CrudContext& staging, std::optional<std::int64_t> page,
                                                        std::optional<std::int64_t> page_size,
                                                        const std::optional<std::string>& status);

std::string_view item_import_field_name(ItemImportField field);
std::optional<ItemImportField> item_import_field_from_name(std::string_view name);
// The eleven fields in their fixed order.
extern const std::array<ItemImportField, 11> kItemImportFields;

}  // namespace velmora::catalog
