/*
 * Writes staged import rows into the catalog, chunk by chunk. For each chunk the short codes are
 * looked up, the categories its rows will end in are ensured, and then each row either updates the
 * garment with its code or creates a new one. Run carries the policies, mapped fields, next
 * display order and counts through these steps. Categories come before rows because a row is saved
 * with a category id. A failure returns at once with earlier writes still in place, so the
 * caller's transaction has to undo them.
 */
#include "catalog/item_import_commit.hpp"

#include <optional>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/categories.hpp"
#include "catalog/garment_icons.hpp"
#include "catalog/item_import_checks.hpp"
#include "catalog/item_import_rows.hpp"
#include "catalog/item_writes.hpp"
#include "catalog/translations.hpp"
#include "preferences/preference_validation.hpp"

namespace velmora::catalog {
namespace {

struct LanguageField {
  ItemImportField field;
  std::string_view code;
  // Pointer to member, so one loop can read each language's column as row.*lang.member.
  std::optional<std::string> ItemImportRow::*member;
};
constexpr LanguageField kLanguages[] = {{ItemImportField::NameEs, "es", &ItemImportRow::name_es},
                                        {ItemImportField::NameCn, "cn", &ItemImportRow::name_cn},
                                        {ItemImportField::NameEn, "en", &ItemImportRow::name_en},
                                        {ItemImportField::NameIt, "it", &ItemImportRow::name_it}};

// INVALID_INPUT marks a fault in the import's own data; staging failures go out through
// db_unavailable instead.
AppError row_fault(std::string text) { return new_app_error(errc::INVALID_INPUT, std::move(text)); }

struct Run {
  crud::CrudContext& shop;
  ItemCreateBatch& creates;
  const ItemImportPolicies& policies;
  std::set<std::string> mapped;
  std::int64_t display_order = 1;
  CommitResult counts;

  bool is_mapped(ItemImportField f) const { return mapped.contains(std::string(item_import_field_name(f))); }
  // A field without a policy counts as not overwriting, so the stored value wins.
  bool overwrites(ItemImportField f) const {
    auto at = policies.find(item_import_field_name(f));
    return at != policies.end() && at->second;
  }
};

struct Translation {
  std::string_view code;
  std::optional<std::string> name;
};

// Gives one entry per mapped language, holding the name the garment should end up with. With
// existing null, as for a new garment, an entry has a name only if the row has one.
std::vector<Translation> translation_values(const Run& run, const ItemImportRow& row, const ExistingImportItem* existing) {
  std::vector<Translation> out;
  for (const auto& lang : kLanguages) {
    if (!run.is_mapped(lang.field)) continue;
    const auto& value = row.*lang.member;
    std::optional<std::string> current;
    if (existing) {
      auto at = existing->names.find(std::string(lang.code));
      if (at != existing->names.end()) current = at->second;
    }
    if (!value) {
      // An empty cell keeps the stored name even when the policy overwrites, so a blank does not
      // clear a translation.
      out.push_back({lang.code, current});
    } else if (!existing || !current || run.overwrites(lang.field)) {
      // With "Skirt" stored and "Long skirt" in the row, the row's name is taken only under
      // overwrite; with nothing stored it is taken either way.
      out.push_back({lang.code, value});
    } else {
      out.push_back({lang.code, current});
    }
  }
  return out;
}

// The merged values of a row over its garment.
struct Merged {
  std::optional<std::string> short_code;
  std::string name;
  // A category name, not an id; category_id_of turns it into one when the row is saved.
  std::optional<std::string> category;
  std::string price;
  std::string tax_rate;
  std::string unit;
  std::optional<std::string> icon;
};

// Unmapped fields keep the garment's value. Short code, category and icon are also filled when the
// garment has none, whatever the policy; name, price, tax rate and unit change only under
// overwrite.
Merged merge(const Run& run, const ItemImportRow& row, const ExistingImportItem& item) {
  using F = ItemImportField;
  auto take = [&](F f, bool row_has, bool item_has) { return run.is_mapped(f) && row_has && (!item_has || run.overwrites(f)); };
  Merged m;
  std::optional<std::string> item_code;
  // A stored empty code means no code, so the row may fill it without overwrite.
  if (!item.short_code.empty()) item_code = item.short_code;
  m.short_code = take(F::ShortCode, row.short_code.has_value(), item_code.has_value()) ? row.short_code : item_code;
  m.name = run.is_mapped(F::Name) && run.overwrites(F::Name) ? row.name : item.name;
  m.category = take(F::Category, row.category.has_value(), item.category.has_value()) ? row.category : item.category;
  m.price = run.is_mapped(F::Price) && run.overwrites(F::Price) ? row.price : item.price;
  m.tax_rate = run.is_mapped(F::TaxRate) && run.overwrites(F::TaxRate) ? row.tax_rate : item.tax_rate;
  m.unit = run.is_mapped(F::Unit) && row.unit && run.overwrites(F::Unit) ? *row.unit : item.unit;
  m.icon = take(F::Icon, row.icon.has_value(), item.icon.has_value()) ? row.icon : item.icon;
  return m;
}

// A category or a translation is held to the names the catalog's own saves take.
Result<void> check_catalog_name(std::string_view name) { return check_name_text(name, "name", kNameMaxLength); }

Result<ItemUnit> decode_unit(std::string_view text) {
  auto unit = item_unit_from_name(text);
  if (!unit) return row_fault("unit is invalid: " + std::string(text));
  return *unit;
}

Result<std::optional<GarmentIcon>> decode_icon(const std::optional<std::string>& text) {
  // No icon is valid, unlike an icon name that is not known, which faults the row.
  if (!text) return std::optional<GarmentIcon>{};
  auto icon = garment_icon_from_name(*text);
  if (!icon) return row_fault("garment icon is invalid: " + *text);
  return std::optional<GarmentIcon>(*icon);
}

Result<std::optional<std::string>> category_id_of(const std::map<std::string, std::string>& categories,
                                                  const std::optional<std::string>& name) {
  if (!name) return std::optional<std::string>{};
  auto at = categories.find(*name);
  // The names to ensure come from the same merge as the rows, so a miss here is not the row's
  // fault and is not reported as INVALID_INPUT.
  if (at == categories.end()) return db_unavailable("import category was not ensured: " + *name);
  return std::optional<std::string>(at->second);
}

// The item goes into the batch first because its translations need the returned item_id.
Result<void> create_row(Run& run, const ItemImportRow& row, const std::map<std::string, std::string>& categories) {
  ItemCreateBody body;
  body.name = row.name;
  body.price = row.price;
  body.tax_rate = row.tax_rate;
  VELMORA_ASSIGN_OR_RETURN(body.category_id, category_id_of(categories, row.category));
  body.short_code = row.short_code;
  if (row.unit) {
    VELMORA_ASSIGN_OR_RETURN(body.unit, decode_unit(*row.unit));
  }
  VELMORA_ASSIGN_OR_RETURN(body.icon, decode_icon(row.icon));
  VELMORA_ASSIGN_OR_RETURN(auto item_id, add_item_in_batch(run.creates, body));
  for (auto& t : translation_values(run, row, nullptr)) {
    if (!t.name) continue;
    VELMORA_TRY(check_catalog_name(*t.name));
    VELMORA_TRY(add_new_item_translation(run.creates, item_id, t.code, std::move(*t.name)));
  }
  run.counts.created += 1;
  return {};
}

Result<void> update_row(Run& run, const ItemImportRow& row, const ExistingImportItem& item,
                        const std::map<std::string, std::string>& categories) {
  auto merged = merge(run, row, item);
  std::vector<Translation> changes;
  for (auto& t : translation_values(run, row, &item)) {
    auto at = item.names.find(std::string(t.code));
    bool has = at != item.names.end();
    // A name is a change if none is stored or the stored one differs: "Gonna" over "Gonna" is
    // dropped, "Gonna" over "Falda" is kept.
    if (t.name ? !(has && at->second == *t.name) : has) changes.push_back(std::move(t));
  }
  // Same step as in merge; without it a garment with no code would compare as changed.
  std::optional<std::string> item_code;
  if (!item.short_code.empty()) item_code = item.short_code;
  bool unchanged = merged.short_code == item_code && merged.name == item.name && merged.category == item.category &&
                   merged.price == item.price && merged.tax_rate == item.tax_rate && merged.unit == item.unit &&
                   merged.icon == item.icon;
  if (!unchanged) {
    ItemUpdateBody body;
    body.item_id = item.item_id;
    body.name = merged.name;
    body.price = merged.price;
    body.price_from = item.price;
    body.tax_rate = merged.tax_rate;
    VELMORA_ASSIGN_OR_RETURN(auto category_id, category_id_of(categories, merged.category));
    body.category_id = category_id;
    body.short_code = merged.short_code;
    VELMORA_ASSIGN_OR_RETURN(body.unit, decode_unit(merged.unit));
    VELMORA_ASSIGN_OR_RETURN(auto icon, decode_icon(merged.icon));
    body.icon = icon;
    VELMORA_TRY(update_item(run.shop, body));
  }
  // Written apart from the garment, so a row that changes only a name in another language skips
  // update_item.
  for (const auto& t : changes) {
    if (t.name) VELMORA_TRY(check_catalog_name(*t.name));
    VELMORA_TRY(set_item_translation(run.shop, item.item_id, t.code, t.name));
  }
  // Counts a row once however many parts changed; a row that changes nothing is in neither count.
  if (!unchanged || !changes.empty()) run.counts.updated += 1;
  return {};
}

// The mapped fields must still fit the store's primary language and the policies.
Result<void> check_mapping(const Run& run) {
  VELMORA_ASSIGN_OR_RETURN(auto language, preferences::store_region_default_language(run.shop, run.shop.scope.location_name));
  // Any language other than Italian takes Spanish as primary. The primary name travels in the name
  // field, so its own language column must not be mapped as well.
  auto primary = language == preferences::CustomerLanguage::It ? ItemImportField::NameIt : ItemImportField::NameEs;
  if (run.is_mapped(primary)) return row_fault(std::string(kMappingOutOfDate));
  for (const auto& field : run.mapped) {
    if (!run.policies.contains(field)) return row_fault(std::string(kMappingOutOfDate));
  }
  return {};
}

}  // namespace

Result<CommitResult> commit_item_import(crud::CrudContext& shop, const ItemImportPolicies& policies,
                                        const ItemImportProgress& progress, crud::CrudContext& staging) {
  ItemCreateBatch creates(shop);
  Run run{shop, creates, policies, {}, 1, {}};
  auto mapped = read_mapped_fields(staging);
  if (!mapped) return db_unavailable(std::move(mapped).error());
  run.mapped = std::move(*mapped);
  // Runs before the first write, so an outdated mapping leaves the catalog untouched.
  VELMORA_TRY(check_mapping(run));
  VELMORA_ASSIGN_OR_RETURN(auto last, select_rows<categories_Row>(shop, at_location<categories_Row>(shop),
                                                                 {sort_by(rows::categories_col::display_order,
                                                                          crud::Direction::Desc)},
                                                                 1));
  // One past the highest order in use: 7 gives 8. A location without categories starts at 1.
  if (!last.empty()) run.display_order = last.front().display_order + 1;
  // The catalog's codes, with those of the garments this run creates.
  VELMORA_ASSIGN_OR_RETURN(auto catalog_codes, read_catalog_short_codes(shop));
  std::uint64_t processed = 0;
  // next_item_import_rows reads strictly above this index, so staged rows have to be numbered from
  // 1.
  std::int64_t after = 0;
  while (true) {
    auto chunk = next_item_import_rows(staging, after);
    if (!chunk) return db_unavailable(std::move(chunk).error());
    if (chunk->empty()) return run.counts;
    std::set<std::string> codes;
    for (const auto& row : *chunk) {
      if (row.short_code) codes.insert(*row.short_code);
    }
    // The item pointers below point into this map and hold for this chunk only.
    VELMORA_ASSIGN_OR_RETURN(auto existing, load_existing_items_by_code(shop, known_codes(codes, catalog_codes)));
    std::vector<std::string> names;
    for (const auto& row : *chunk) {
      const ExistingImportItem* item = nullptr;
      if (row.short_code) {
        auto at = existing.find(*row.short_code);
        if (at != existing.end()) item = &at->second;
      }
      // The merged category, not simply the row's: a garment that stays in "Coats" must not cause
      // the row's "Jackets" to be created.
      auto category = item ? merge(run, row, *item).category : row.category;
      if (category) names.push_back(*category);
    }
    for (const auto& name : names) VELMORA_TRY(check_catalog_name(name));
    VELMORA_ASSIGN_OR_RETURN(auto categories, ensure_categories_by_name(shop, names, run.display_order));
    for (const auto& row : *chunk) {
      if (row.status == ImportRowStatus::Issue) return row_fault("item import issues must be resolved");
      const ExistingImportItem* item = nullptr;
      if (row.short_code) {
        auto at = existing.find(*row.short_code);
        if (at != existing.end()) item = &at->second;
      }
      if (item) {
        VELMORA_TRY(update_row(run, row, *item, categories));
      } else {
        VELMORA_TRY(create_row(run, row, categories));
        // Lets known_codes pass this code in later chunks, so a repeat is looked up as an existing
        // garment.
        if (row.short_code) catalog_codes.insert(*row.short_code);
      }
      ++processed;
    }
    // Gets the running total, not the chunk's size: chunks of 200 and 50 rows report 200, then
    // 250.
    auto reported = progress(processed);
    if (!reported) return db_unavailable(std::move(reported).error());
    // Rows come sorted by raw_row_index, so the last one is the cursor for the next chunk.
    after = chunk->back().raw_row_index;
  }
}

}  // namespace velmora::catalog
