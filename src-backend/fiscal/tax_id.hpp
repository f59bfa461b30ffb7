#pragma once

// Local check of Spanish tax identifiers: person NIF, NIE, legal-entity NIF
// and the special K, L, M person NIFs.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::fiscal {

inline constexpr std::string_view kTaxIdInvalid = "client_tax_id is invalid";

// The text as given must already be trimmed and upper-cased.
TextResult<void> check_spanish_tax_id(std::string_view normalized);

// trim_uppercase, then the check; an empty text is invalid.
TextResult<std::string> validate_tax_id(std::string_view text);

// Absent or blank gives none; otherwise the normalised, checked text.
TextResult<std::optional<std::string>> normalize_optional_tax_id(std::optional<std::string_view> text);

// False for an individual's NIF or NIE (first character a digit or K L M X Y Z);
// true for an empty text.
bool is_legal_entity_tax_id(std::string_view tax_id);

}  // namespace velmora::fiscal
