/*
 * Turns the text cells of an import into staged item rows that are either ready with a normalised
 * value in the checked fields or marked with a single issue. Fields are first cleaned and then run
 * through one ordered check, both when a row is built from cells and when it is rechecked after a
 * change. Building looks at the row alone; the recheck also uses the staging database to find
 * duplicate codes and the shop database to tell new rows from changed ones. The tax settings must
 * be read beforehand, since both paths take them as input.
 */
#include "catalog/item_import_checks.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/garment_icons.hpp"
#include "catalog/item_import_rows.hpp"
#include "catalog/translations.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "shop/settings_kv.hpp"
#include "tables/row_routines.hpp"

namespace velmora::catalog {
namespace {

// TextResult failures carry plain text, so a database error becomes its display text here and
// travels the same way as an issue code.
std::string text_of(const AppError& e) { return app_error_display(e); }

// Lets a decimal comma be typed: " 12,5 " becomes "12.5". Only trims and swaps characters; whether
// the result is a number is left to the parsers.
std::string commas_to_points(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c == ',') c = '.';
  }
  return out;
}

// Blank text becomes none, so a cell of spaces and a missing cell end up the same. A blank short
// code therefore does not take part in the duplicate check.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trim_white_space(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Name, price and tax rate are plain strings in the row and get nullptr. apply_item_import_field
// dereferences the result unchecked, so a new optional field needs a case here.
std::optional<std::string>* optional_member(ItemImportRow& row, ItemImportField field) {
  switch (field) {
    case ItemImportField::ShortCode: return &row.short_code;
    case ItemImportField::NameEs: return &row.name_es;
    case ItemImportField::NameCn: return &row.name_cn;
    case ItemImportField::NameEn: return &row.name_en;
    case ItemImportField::NameIt: return &row.name_it;
    case ItemImportField::Category: return &row.category;
    case ItemImportField::Unit: return &row.unit;
    case ItemImportField::Icon: return &row.icon;
    default: return nullptr;
  }
}

struct Issue {
  ItemImportField field;
  std::string reason;
};

// What the commit asks of a text it stores as a catalog name (an item's name
// and short code, a category, a translation).
bool fits_as_name(std::string_view text) { return check_name_text(text, "name", kNameMaxLength).ok(); }

// The optional texts the commit stores as names, in field order after the icon.
std::optional<Issue> check_name_fields(const ItemImportRow& row) {
  // The array order decides which field is reported when several texts fail.
  const std::pair<ItemImportField, const std::optional<std::string>*> texts[] = {
      {ItemImportField::ShortCode, &row.short_code}, {ItemImportField::NameEs, &row.name_es},
      {ItemImportField::NameCn, &row.name_cn},       {ItemImportField::NameEn, &row.name_en},
      {ItemImportField::NameIt, &row.name_it},       {ItemImportField::Category, &row.category}};
  for (const auto& [field, text] : texts) {
    // The first dereference reaches the optional, the second its text; an absent text passes.
    if (*text && !fits_as_name(**text)) return Issue{field, "INVALID_INPUT"};
  }
  return std::nullopt;
}

// The checks in their order; the fields passed hold their normalised values.
std::optional<Issue> check_fields(ItemImportRow& row, const ImportTaxSettings& tax) {
  // The first failure ends the checks, which is how a row gets one issue. Values normalised before
  // that point stay written in the row passed in, so a caller that wants the old texts on failure
  // must pass a copy.
  if (row.name.empty()) return Issue{ItemImportField::Name, "IMPORT_VALUE_REQUIRED"};
  if (!fits_as_name(row.name)) return Issue{ItemImportField::Name, "INVALID_INPUT"};
  auto price = parse_import_price(row.price);
  if (!price) return Issue{ItemImportField::Price, price.error()};
  row.price = *price;
  auto rate = parse_import_tax_rate(row.tax_rate, tax);
  if (!rate) return Issue{ItemImportField::TaxRate, rate.error()};
  row.tax_rate = *rate;
  auto unit = parse_import_unit(row.unit);
  if (!unit) return Issue{ItemImportField::Unit, unit.error()};
  row.unit = *unit;
  auto icon = parse_import_icon(row.icon);
  if (!icon) return Issue{ItemImportField::Icon, icon.error()};
  row.icon = *icon;
  return check_name_fields(row);
}

// Status, field and reason change together here and in clear_issue, so a field and reason are
// present just when the status is Issue.
void set_issue(ItemImportRow& row, const Issue& issue) {
  row.status = ImportRowStatus::Issue;
  row.issue_field = std::string(item_import_field_name(issue.field));
  row.issue_reason = issue.reason;
}

void clear_issue(ItemImportRow& row, ImportRowStatus status) {
  row.status = status;
  row.issue_field.reset();
  row.issue_reason.reset();
}

std::set<std::string> codes_of(const std::vector<ItemImportRow>& rows) {
  std::set<std::string> codes;
  for (const auto& r : rows) {
    if (r.short_code) codes.insert(*r.short_code);
  }
  return codes;
}

}  // namespace

TextResult<ImportTaxSettings> read_import_tax_settings(crud::CrudContext& shop) {
  ImportTaxSettings tax;
  auto stored = read_setting(shop, store_setting_owner(shop.scope.location_name), "tax_rate");
  if (!stored) return Failure{text_of(stored.error())};
  // With no stored rate the struct's default of "21.00" stays.
  if (*stored) tax.default_rate = **stored;
  auto rates = fiscal::read_tax_rates_setting(shop, shop.scope.location_name);
  if (!rates) return Failure{text_of(rates.error())};
  tax.rates = std::move(*rates);
  return tax;
}

TextResult<std::string> parse_import_price(std::string_view text) {
  // The value goes through whole cents and back, so "12,5" is read as 1250 cents and answered as
  // "12.50".
  auto cents = parse_decimal_cents(commas_to_points(text));
  if (!cents) return Failure{std::string("IMPORT_NUMBER_INVALID")};
  // Tested before the limit so that a negative price gets its own reason; zero passes.
  if (*cents < 0) return Failure{std::string("IMPORT_NUMBER_NEGATIVE")};
  if (!within_money_limit(*cents, MoneyKind::LinePrice)) return Failure{std::string("IMPORT_NUMBER_INVALID")};
  return format_money_cents(*cents);
}

TextResult<std::string> parse_import_tax_rate(std::string_view text, const ImportTaxSettings& tax) {
  auto trimmed = trim_white_space(text);
  // Blank text takes the store's default rate, which then has to pass the same membership check as
  // a typed one.
  auto cleaned = commas_to_points(trimmed.empty() ? std::string_view(tax.default_rate) : trimmed);
  auto cents = parse_decimal_cents(cleaned);
  if (!cents) return Failure{std::string("IMPORT_TAX_RATE_INVALID")};
  // Rates are compared in canonical form: "21" and "21,0" both become "21.00" and match that entry
  // in the list.
  auto canonical = format_money_cents(*cents);
  if (!fiscal::check_tax_rate_in_rates(canonical, tax.rates)) return Failure{std::string("IMPORT_TAX_RATE_INVALID")};
  return canonical;
}

TextResult<std::optional<std::string>> parse_import_unit(const std::optional<std::string>& text) {
  auto value = trimmed_or_none(text);
  // A blank unit is a success holding none, not an issue; the icon below follows the same rule.
  if (!value) return std::optional<std::string>{};
  auto lower = trim_lowercase(*value);
  if (!item_unit_from_name(lower)) return Failure{std::string("INVALID_INPUT")};
  return std::optional<std::string>(lower);
}

TextResult<std::optional<std::string>> parse_import_icon(const std::optional<std::string>& text) {
  auto value = trimmed_or_none(text);
  if (!value) return std::optional<std::string>{};
  auto lower = trim_lowercase(*value);
  if (!garment_icon_from_name(lower)) return Failure{std::string("INVALID_INPUT")};
  return std::optional<std::string>(lower);
}

// Stores cleaned but unchecked text and leaves status and issue as they were. A cleared name
// becomes an empty string, which check_fields reports as IMPORT_VALUE_REQUIRED.
void apply_item_import_field(ItemImportRow& row, ItemImportField field, const std::optional<std::string>& value) {
  switch (field) {
    case ItemImportField::Name: row.name = value ? std::string(trim_white_space(*value)) : std::string(); return;
    case ItemImportField::Price: row.price = value ? commas_to_points(*value) : std::string(); return;
    case ItemImportField::TaxRate: row.tax_rate = value ? commas_to_points(*value) : std::string(); return;
    default: *optional_member(row, field) = trimmed_or_none(value);
  }
}

ItemImportRow build_item_import_row(std::int64_t raw_row_index, const std::vector<std::string>& cells,
                                    const ItemImportColumns& columns, const ImportTaxSettings& tax,
                                    ImportRowStatus status) {
  ItemImportRow row;
  row.raw_row_index = raw_row_index;
  row.import_row_id = std::to_string(raw_row_index);
  for (auto field : kItemImportFields) {
    auto at = columns.find(field);
    std::optional<std::string> cell;
    // A column that isn't mapped, or a line with fewer cells than the mapped position, counts as
    // no value instead of reading past the end.
    if (at != columns.end() && at->second < cells.size()) cell = cells[at->second];
    apply_item_import_field(row, field, cell);
  }
  // Has to follow the loop, which writes the tax rate even when its cell is missing. The default
  // is put in the row itself, so it remains visible if an earlier field fails.
  if (trim_white_space(row.tax_rate).empty()) row.tax_rate = tax.default_rate;
  // Duplicates are not looked for here, because one row can't show them; that takes
  // recheck_item_import_chunk.
  if (auto issue = check_fields(row, tax)) {
    set_issue(row, *issue);
  } else {
    clear_issue(row, status);
  }
  return row;
}

ItemImportRow recheck_item_import_row(ItemImportRow row, const ImportTaxSettings& tax, ImportRowStatus status,
                                      bool duplicated) {
  // The checks normalise a copy. With price "5.5" and an unknown unit, the returned row keeps
  // "5.5" beside its issue; once the unit is valid, it comes back as "5.50".
  ItemImportRow checked = row;
  auto issue = check_fields(checked, tax);
  // A field issue takes precedence, so a duplicate code shows up after the row's other problems
  // are solved.
  if (!issue && duplicated) issue = Issue{ItemImportField::ShortCode, "IMPORT_CODE_DUPLICATE"};
  if (issue) {
    set_issue(row, *issue);
    return row;
  }
  // The row's previous status is not consulted, so an old issue disappears once its cause is gone.
  clear_issue(checked, status);
  return checked;
}

Result<ExistingImportItems> load_existing_items_by_code(crud::CrudContext& shop, const std::set<std::string>& codes) {
  ExistingImportItems out;
  if (codes.empty()) return out;
  VELMORA_ASSIGN_OR_RETURN(
      auto items, select_rows<items_Row>(shop, f::all({at_location<items_Row>(shop),
                                                       f::in({rows::items_col::short_code}, text_tuples(codes))})));
  // A set, so a category shared by many items is requested once.
  std::set<std::string> category_ids;
  for (const auto& item : items) {
    if (item.category_id) category_ids.insert(*item.category_id);
  }
  CategoryNamesByKey categories;
  if (!category_ids.empty()) {
    VELMORA_ASSIGN_OR_RETURN(
        auto rows, select_rows<categories_Row>(shop, f::all({at_location<categories_Row>(shop),
                                                             f::in({rows::categories_col::category_id},
                                                                   text_tuples(category_ids))})));
    for (auto& c : rows) categories[{c.location_name, c.category_id}] = c.name;
  }
  VELMORA_ASSIGN_OR_RETURN(auto translated, load_item_translation_names(shop, items));
  ItemNamesById names;
  // Regroups the flat pair keys into one map of names per item.
  for (auto& [key, name] : translated) names[key.first][key.second] = name;
  for (const auto& item : items) {
    if (!item.short_code) continue;
    auto [code, existing] = existing_import_item_from_row(item, categories, names);
    // emplace keeps the entry already there, so if two items yield the same code the first one
    // read wins.
    out.emplace(std::move(code), std::move(existing));
  }
  return out;
}

Result<std::set<std::string>> read_catalog_short_codes(crud::CrudContext& shop) {
  crud::RowQuery query;
  // The false argument turns the null test around: items without a short code are left out.
  query.filter = f::all({at_location<items_Row>(shop), f::is_null(rows::items_col::short_code, false)});
  const std::array<std::size_t, 1> columns{rows::items_col::short_code};
  std::set<std::string> codes;
  VELMORA_TRY(crud::query_columns_in_place(shop, crud::record_table<items_Row>(), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             // Index 0 is the position in the columns array above,
                                             // not in the table.
                                             VELMORA_ASSIGN_OR_RETURN(auto code, row.text(0));
                                             codes.emplace(code);
                                             return {};
                                           }));
  return codes;
}

std::set<std::string> known_codes(const std::set<std::string>& codes, const std::set<std::string>& known) {
  // Each code looked up: a chunk's few codes against a large catalog.
  std::set<std::string> out;
  for (const auto& code : codes) {
    // The codes come in ascending order, so the end of the set is the right insertion hint.
    if (known.contains(code)) out.insert(out.end(), code);
  }
  return out;
}

TextResult<std::vector<ItemImportRow>> recheck_item_import_chunk(ItemImportCheckContext& ctx,
                                                                 std::vector<ItemImportRow> rows) {
  auto codes = codes_of(rows);
  auto existing = load_existing_items_by_code(ctx.shop, codes);
  if (!existing) return Failure{text_of(existing.error())};
  // Duplicates are looked up in the staging database, not among the rows passed in, so an edited
  // code must be stored before this call to be counted.
  VELMORA_ASSIGN_OR_RETURN(auto duplicated, find_duplicate_short_codes(ctx.staging, codes));
  for (auto& row : rows) {
    bool known = row.short_code && existing->contains(*row.short_code);
    bool dup = row.short_code && duplicated.contains(*row.short_code);
    // known and dup are worked out first because the row is moved from in this call.
    row = recheck_item_import_row(std::move(row), ctx.tax, known ? ImportRowStatus::Changed : ImportRowStatus::New, dup);
  }
  return rows;
}

TextResult<void> recheck_item_import_rows_with_codes(ItemImportCheckContext& ctx, const std::set<std::string>& codes) {
  if (codes.empty()) return {};
  std::int64_t after = 0;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(auto chunk, next_item_import_rows(ctx.staging, after, codes));
    if (chunk.empty()) return {};
    // Must be read before the chunk is moved away below. The next query continues after this
    // index, which moves the loop past rows it has just rewritten.
    after = chunk.back().raw_row_index;
    VELMORA_ASSIGN_OR_RETURN(auto rechecked, recheck_item_import_chunk(ctx, std::move(chunk)));
    // The recheck leaves short_code untouched, so these writes don't change which rows match the
    // codes. A failure returns at once, with the updates of earlier rows already issued.
    for (const auto& row : rechecked) VELMORA_TRY(update_item_import_row(ctx.staging, row));
  }
}

}  // namespace velmora::catalog
