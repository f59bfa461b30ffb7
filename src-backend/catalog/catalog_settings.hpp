#pragma once

// The catalog feature's store setting keys (catalog_languages, active_price_list_id).

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::catalog {

// catalog_languages: comma-separated codes es, cn, en, it (exact, no blanks),
// rewritten once each in that order; active_price_list_id: empty or a
// positive whole number in plain decimal. Other keys: "unsupported store setting: {key}".
TextResult<std::string> validate_catalog_store_setting(std::string_view key, std::string_view text);

}  // namespace velmora::catalog
