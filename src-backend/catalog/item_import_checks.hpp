#pragma once

// The row checks of the item import: cleaning and checking each field of a
// staged garment row, its one issue, duplicate short codes, and new or
// changed by the garments of the terminal's store location.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "catalog/item_import_records.hpp"
#include "catalog/item_import_support.hpp"
#include "tables/crud_context.hpp"

namespace velmora::catalog {

struct ImportTaxSettings {
  std::string default_rate = "21.00";
  std::vector<std::string> rates = {"21.00"};
};

// The store's tax_rate and tax_rates; the failure's display text.
TextResult<ImportTaxSettings> read_import_tax_settings(crud::CrudContext& shop);

// Each answers the normalised text, or the issue code as failure.
TextResult<std::string> parse_import_price(std::string_view text);
TextResult<std::string> parse_import_tax_rate(std::string_view text, const ImportTaxSettings& tax);
TextResult<std::optional<std::string>> parse_import_unit(const std::optional<std::string>& text);
TextResult<std::optional<std::string>> parse_import_icon(const std::optional<std::string>& text);

using ItemImportColumns = std::map<ItemImportField, std::size_t>;

ItemImportRow build_item_import_row(std::int64_t raw_row_index, const std::vector<std::string>& cells,
                                    const ItemImportColumns& columns, const ImportTaxSettings& tax,
                                    ImportRowStatus status);
ItemImportRow recheck_item_import_row(ItemImportRow row, const ImportTaxSettings& tax, ImportRowStatus status,
                                      bool duplicated);
// Sets one field from a request (none clears it); the caller rechecks the row.
void apply_item_import_field(ItemImportRow& row, ItemImportField field, const std::optional<std::string>& value);

// Garments of the terminal's location under their short codes (none read for no codes).
using ExistingImportItems = std::map<std::string, ExistingImportItem>;
Result<ExistingImportItems> load_existing_items_by_code(crud::CrudContext& shop, const std::set<std::string>& codes);
// Every short code of the terminal's location, read in one statement: a code
// outside it has no garment, so a pass over many rows asks
// load_existing_items_by_code only for the codes it holds.
Result<std::set<std::string>> read_catalog_short_codes(crud::CrudContext& shop);
// The codes of `codes` found in `known`.
std::set<std::string> known_codes(const std::set<std::string>& codes, const std::set<std::string>& known);

// What the rechecks read and write.
struct ItemImportCheckContext {
  crud::CrudContext& staging;
  crud::CrudContext& shop;
  const ImportTaxSettings& tax;
};

// The rows rechecked together: changed when their code names a garment, else new.
TextResult<std::vector<ItemImportRow>> recheck_item_import_chunk(ItemImportCheckContext& ctx,
                                                                 std::vector<ItemImportRow> rows);
// Rechecks and stores every non-removed row carrying one of the codes.
TextResult<void> recheck_item_import_rows_with_codes(ItemImportCheckContext& ctx, const std::set<std::string>& codes);

}  // namespace velmora::catalog
