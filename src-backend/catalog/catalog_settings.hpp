#pragma once

// The catalog feature's store setting keys (catalog_languages, active_price_list_id).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::catalog {

// catalog_languages: comma-separated codes es, cn, en, it (exact, no blanks),
// rewritten once each in that order; active_price_list_id: empty or a
// positive whole number in plain decimal. Other keys: "unsupported store setting: {key}".
TextResult<std::string> validate_catalog_store_setting(std::string_view key, std::string_view text);

inline constexpr std::string_view kActivePriceListKey = "active_price_list_id";

// The location's current price list; none when the store sells at base
// prices. A missing row or a stored text that is no integer:
// RUNTIME_STATE_INVALID.
Result<std::optional<std::int64_t>> read_active_price_list_id(crud::CrudContext& ctx);
Result<void> write_active_price_list_id(crud::CrudContext& ctx, std::string_view value);

}  // namespace velmora::catalog
