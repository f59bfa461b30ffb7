#pragma once

// Names of items and categories in the other customer languages
// (`catalog_translations`), one row per target and language.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

inline constexpr std::string_view kItemTarget = "item";
inline constexpr std::string_view kCategoryTarget = "category";

// Which names a read attaches: none (no query), only cn, or all.
enum class TranslationSelection { None, Chinese, All };

using TranslationMap = std::map<std::string, std::vector<CatalogTranslationPayload>>;

// Names of the targets of the location, by target id; targets without names
// are absent. A stored language outside es, cn, en, it: RUNTIME_STATE_INVALID.
Result<TranslationMap> load_translations(CrudContext& ctx, std::string_view target_type,
                                         const std::set<std::string>& target_ids, TranslationSelection selection);

// Makes the list the target's whole set: trimmed names, a blank name drops
// its language, a language twice is "translation language is duplicated".
Result<void> replace_target_translations(CrudContext& ctx, std::string_view target_type, const std::string& target_id,
                                         const std::vector<CatalogTranslationPayload>& names);

Result<void> upsert_translation(CrudContext& ctx, std::string_view target_type, const std::string& target_id,
                                std::string_view language, std::string name);
Result<std::uint64_t> delete_target_translations(CrudContext& ctx, std::string_view target_type,
                                                 const std::string& target_id);

// With a name writes it, without one deletes that language's row.
Result<void> set_item_translation(CrudContext& ctx, std::int64_t item_id, std::string_view language,
                                  std::optional<std::string> name);

// (item id, language code) -> name for every stored name of the items.
using ItemTranslationNames = std::map<std::pair<std::int64_t, std::string>, std::string>;
Result<ItemTranslationNames> load_item_translation_names(CrudContext& ctx, const std::vector<items_Row>& items);

}  // namespace velmora::catalog
