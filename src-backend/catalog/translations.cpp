/*
 * Reads and writes the translated names of catalog targets, with each row found by location,
 * target type, target id as text, and language code. The location is taken from the context in
 * each query and key, so a call stays within its own store location. Replacing a target's names
 * checks the full input first, then deletes what is no longer wanted, then upserts the rest. The
 * item functions turn numeric ids into text on the way in and, when loading, parse them back on
 * the way out.
 */
#include "catalog/translations.hpp"

#include <array>
#include <charconv>

#include "base/text.hpp"

namespace velmora::catalog {
namespace {

using T = catalog_translations_Row;

// Returns an AND node. Callers narrow it by appending to its `children`, so it has to stay a
// conjunction.
FilterNode target_condition(const CrudContext& ctx, std::string_view target_type) {
  return f::all({at_location<T>(ctx), f::eq(rows::catalog_translations_col::target_type, boost::json::value(target_type))});
}

rows::catalog_translations_Key translation_key(const CrudContext& ctx, std::string_view target_type,
                                               const std::string& target_id, std::string_view language) {
  return {ctx.scope.location_name, std::string(target_type), target_id, std::string(language)};
}

}  // namespace

Result<TranslationMap> load_translations(CrudContext& ctx, std::string_view target_type,
                                         const std::set<std::string>& target_ids, TranslationSelection selection) {
  TranslationMap out;
  // Returning here also means the `in` condition below is never built from an empty id set.
  if (selection == TranslationSelection::None || target_ids.empty()) return out;
  FilterNode filter = target_condition(ctx, target_type);
  filter.children.push_back(f::in({rows::catalog_translations_col::target_id}, text_tuples(target_ids)));
  if (selection == TranslationSelection::Chinese) filter.children.push_back(f::eq(rows::catalog_translations_col::language, "cn"));
  VELMORA_ASSIGN_OR_RETURN(auto found, select_rows<T>(ctx, std::move(filter)));
  for (auto& row : found) {
    // A single row with an unknown language fails the whole load. Under the Chinese selection such
    // rows are already excluded by the filter.
    auto language = preferences::parse_catalog_language(row.language);
    if (!language) return new_app_error(errc::RUNTIME_STATE_INVALID, "catalog_translations.language is invalid");
    out[row.target_id].push_back(CatalogTranslationPayload{*language, std::move(row.name)});
  }
  return out;
}

Result<void> replace_target_translations(CrudContext& ctx, std::string_view target_type, const std::string& target_id,
                                         const std::vector<CatalogTranslationPayload>& names) {
  // Index by language order (es, cn, en, it); an empty name is a blank one.
  std::array<std::optional<std::string>, 4> wanted;
  for (const auto& entry : names) {
    auto& slot = wanted[static_cast<std::size_t>(entry.language)];
    // The slot is filled even by a blank name, so en "" followed by en "Shirt" still counts as a
    // duplicate. This loop ends before the first database call, so bad input changes nothing.
    if (slot) return invalid_input("translation language is duplicated");
    slot = std::string(trim_white_space(entry.name));
    VELMORA_TRY(check_name_text(*slot, "name", kNameMaxLength));
  }
  FilterNode filter = target_condition(ctx, target_type);
  filter.children.push_back(f::eq(rows::catalog_translations_col::target_id, boost::json::value(target_id)));
  VELMORA_ASSIGN_OR_RETURN(auto stored, select_rows<T>(ctx, std::move(filter)));
  for (const auto& row : stored) {
    auto language = preferences::parse_catalog_language(row.language);
    // A stored row survives if its language is wanted with a non-blank name. With en and it stored
    // and the input en "Shirt", it "", the it row is deleted and the en row is kept for the update
    // below. A row whose language cannot be parsed is deleted too.
    const bool keep = language && wanted[static_cast<std::size_t>(*language)] &&
                      !wanted[static_cast<std::size_t>(*language)]->empty();
    if (keep) continue;
    // The key uses the language text as stored, not the parsed value, so rows with an unknown code
    // can be removed as well.
    VELMORA_TRY(crud::delete_record(ctx, translation_key(ctx, target_type, target_id, row.language)));
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i] || wanted[i]->empty()) continue;
    // The cast back from the index relies on the enum values running from 0 to 3 in the order of
    // the array.
    auto code = preferences::enum_text(static_cast<CustomerLanguage>(i));
    VELMORA_TRY(upsert_translation(ctx, target_type, target_id, code, std::move(*wanted[i])));
  }
  return {};
}

// Updates first and inserts only when no row had the key. The name is written as given, so
// trimming and length checks belong to the caller, as in replace_target_translations.
Result<void> upsert_translation(CrudContext& ctx, std::string_view target_type, const std::string& target_id,
                                std::string_view language, std::string name) {
  // The patch takes a copy of `name`, because the insert below still needs it when nothing was
  // updated.
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_catalog_translations_row(
                                             ctx, translation_key(ctx, target_type, target_id, language),
                                             rows::catalog_translations_Patch{name}));
  if (updated) return {};
  VELMORA_TRY(rows::insert_catalog_translations_row(
      ctx, rows::catalog_translations_Changes{ctx.scope.location_name, std::string(target_type), target_id,
                                              std::string(language), std::move(name)}));
  return {};
}

Result<std::uint64_t> delete_target_translations(CrudContext& ctx, std::string_view target_type,
                                                 const std::string& target_id) {
  // No language condition is added, so the names in every language go at once.
  FilterNode filter = target_condition(ctx, target_type);
  filter.children.push_back(f::eq(rows::catalog_translations_col::target_id, boost::json::value(target_id)));
  return crud::delete_rows(ctx, crud::record_table<T>(), filter);
}

Result<void> set_item_translation(CrudContext& ctx, std::int64_t item_id, std::string_view language,
                                  std::optional<std::string> name) {
  const std::string target_id = std::to_string(item_id);
  // Only an absent name leads to the delete; an empty string is still a name and gets written.
  if (name) return upsert_translation(ctx, kItemTarget, target_id, language, std::move(*name));
  VELMORA_TRY(crud::delete_record(ctx, translation_key(ctx, kItemTarget, target_id, language)));
  return {};
}

Result<ItemTranslationNames> load_item_translation_names(CrudContext& ctx, const std::vector<items_Row>& items) {
  std::set<std::string> ids;
  for (const auto& item : items) ids.insert(std::to_string(item.item_id));
  VELMORA_ASSIGN_OR_RETURN(auto names, load_translations(ctx, kItemTarget, ids, TranslationSelection::All));
  ItemTranslationNames out;
  for (auto& [target_id, entries] : names) {
    std::string_view digits = target_id;
    // std::from_chars does not accept a leading plus sign, so one is removed first: "+7" gives 7.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole text must be used up: "12a" stops at the "a" and is refused. An id beyond 64 bits
    // gets its own message.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return db_unavailable(ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                                                                  : "invalid digit found in string");
    }
    for (auto& entry : entries) {
      out[{id, std::string(preferences::enum_text(entry.language))}] = std::move(entry.name);
    }
  }
  return out;
}

}  // namespace velmora::catalog
