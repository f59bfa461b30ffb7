#pragma once

// The fiscal feature's store and global setting keys: their value sets and
// the checks of new values, (key, text) -> the text to store or a message.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

enum class TaxType { Iva, Igic, Ipsi };
VELMORA_JSON_ENUM(TaxType, (Iva, "iva"), (Igic, "igic"), (Ipsi, "ipsi"))

enum class FiscalProviderSetting { None, Verifactu, TicketbaiAraba, TicketbaiBizkaia, TicketbaiGipuzkoa };
VELMORA_JSON_ENUM(FiscalProviderSetting, (None, "none"), (Verifactu, "verifactu"), (TicketbaiAraba, "ticketbai_araba"),
                  (TicketbaiBizkaia, "ticketbai_bizkaia"), (TicketbaiGipuzkoa, "ticketbai_gipuzkoa"))

enum class FiscalEnvironment { Test, Production };
VELMORA_JSON_ENUM(FiscalEnvironment, (Test, "test"), (Production, "production"))

// tax_type, tax_rate, tax_rates and the four invoice_issuer_* keys; any other
// key gives "unsupported store setting: {key}".
TextResult<std::string> validate_fiscal_store_setting(std::string_view key, std::string_view text);
// fiscal_provider, fiscal_environment, the fiscal_certificate_* and
// ticketbai_bizkaia_* keys; any other key gives "unsupported global setting: {key}".
TextResult<std::string> validate_fiscal_global_setting(std::string_view key, std::string_view text);

// Trimmed, non-empty, non-negative decimal in canonical form ("7.5" -> "7.50");
// "{field} is required" / "{field} must be a non-negative number".
TextResult<std::string> canonical_non_negative_decimal(std::string_view text, std::string_view field);

// A JSON array of at least one distinct non-negative rate, written again as a
// compact array of canonical rates in the order given.
TextResult<std::string> normalize_tax_rates(std::string_view text);

// Empty stays empty; else an RFC 3339 date-time rewritten in UTC, whole
// seconds, "+00:00"; "fiscal certificate timestamp is invalid".
TextResult<std::string> normalize_fiscal_timestamp(std::string_view text);

// Nothing when the rate equals one of the rates as canonical decimals, else
// "tax_rate must be included in tax_rates" (texts that are no decimal never match).
TextResult<void> check_tax_rate_in_rates(std::string_view tax_rate, std::span<const std::string> tax_rates);

// The store's allowed tax rates (store setting `tax_rates`; a missing row is
// require_store_setting's error); a stored text that is no array of texts is
// RUNTIME_STATE_INVALID with detail "tax_rates must be a string array".
Result<std::vector<std::string>> read_tax_rates_setting(crud::CrudContext& ctx, std::string_view location_name);
// The store's default rate (store setting `tax_rate`) as stored.
Result<std::string> read_tax_rate_setting(crud::CrudContext& ctx, std::string_view location_name);

void declare_fiscal_setting_enumerations(json::TsCollector& collector);

}  // namespace velmora::fiscal
