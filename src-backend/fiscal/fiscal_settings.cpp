/*
 * Turns the texts of fiscal settings into one canonical form, or refuses them with a message. The
 * two validate functions choose the rule by key and refuse a key they do not know. Tax rates pass
 * through canonical_non_negative_decimal, so a single rate and the entries of a list are written
 * alike. The read functions return stored rates without normalising them again.
 */
#include "fiscal/fiscal_settings.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/money.hpp"
#include "shop/session_store.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::fiscal {

namespace {

template <json::JsonEnum E>
TextResult<std::string> lower_member(std::string_view key, std::string_view text) {
  std::string value = trim_lowercase(text);
  // The accepted texts come from the enum's own codec, so a new member is accepted without a
  // change here. " None " becomes "none", the exact text read_fiscal_mode expects.
  for (const auto& [member, wire] : json::codec<E>::info().entries) {
    (void)member;
    if (wire == value) return value;
  }
  return Failure{fmt::format("{} is invalid", key)};
}

bool is_issuer_key(std::string_view key) {
  return key == "invoice_issuer_name" || key == "invoice_issuer_address" || key == "invoice_issuer_postal_code" ||
         key == "invoice_issuer_city";
}

}  // namespace

TextResult<std::string> canonical_non_negative_decimal(std::string_view text, std::string_view field) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return Failure{fmt::format("{} is required", field)};
  auto cents = parse_decimal_cents(trimmed);
  if (!cents.ok() || *cents < 0) return Failure{fmt::format("{} must be a non-negative number", field)};
  // Writing the number back from cents gives equal amounts the same text, however they were typed.
  return format_money_cents(*cents);
}

TextResult<std::string> normalize_tax_rates(std::string_view text) {
  auto rates = json::decode_text<std::vector<std::string>>(text);
  if (!rates.ok()) return Failure{std::string("tax_rates must be a string array")};
  if (rates->empty()) return Failure{std::string("tax_rates must contain at least one rate")};
  std::set<std::string, std::less<>> seen;
  boost::json::array out;
  for (const auto& rate : *rates) {
    VELMORA_ASSIGN_OR_RETURN(auto canonical, canonical_non_negative_decimal(rate, "tax_rate"));
    // Compared after normalising, so "21" and "21.00" count as duplicates. The set serves only
    // this test; out keeps the order given.
    if (!seen.insert(canonical).second) return Failure{std::string("tax_rates must not contain duplicates")};
    out.emplace_back(canonical);
  }
  return json::write_ordered(out);
}

Result<std::vector<std::string>> read_tax_rates_setting(crud::CrudContext& ctx, std::string_view location_name) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, require_store_setting(ctx, location_name, "tax_rates"));
  auto rates = json::decode_text<std::vector<std::string>>(stored);
  // Unreadable text in the row is a fault of the stored state and not of a request, hence the
  // code. An empty array is not refused here.
  if (!rates.ok()) return new_app_error(errc::RUNTIME_STATE_INVALID, "tax_rates must be a string array");
  return std::move(*rates);
}

Result<std::string> read_tax_rate_setting(crud::CrudContext& ctx, std::string_view location_name) {
  return require_store_setting(ctx, location_name, "tax_rate");
}

TextResult<std::string> normalize_fiscal_timestamp(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // Blank means no date is known and is kept as an empty text, which
  // compute_fiscal_certificate_status takes as expired.
  if (trimmed.empty()) return std::string();
  auto at = parse_rfc3339(trimmed);
  if (!at) return Failure{std::string("fiscal certificate timestamp is invalid")};
  return timestamp_to_sql_seconds(*at);
}

TextResult<void> check_tax_rate_in_rates(std::string_view tax_rate, std::span<const std::string> tax_rates) {
  auto rate = canonicalize_decimal_text(tax_rate);
  if (rate.ok()) {
    for (const auto& entry : tax_rates) {
      auto canonical = canonicalize_decimal_text(entry);
      // An entry that does not parse is skipped, so it cannot hide a later match. A tax_rate that
      // does not parse matches nothing and ends in the failure below.
      if (canonical.ok() && *canonical == *rate) return {};
    }
  }
  return Failure{std::string("tax_rate must be included in tax_rates")};
}

TextResult<std::string> validate_fiscal_store_setting(std::string_view key, std::string_view text) {
  if (key == "tax_type") return lower_member<TaxType>(key, text);
  if (key == "tax_rate") return canonical_non_negative_decimal(text, "tax_rate");
  if (key == "tax_rates") return normalize_tax_rates(text);
  // A blank issuer text is accepted here; require_fiscal_issuer_name is what demands a name.
  if (is_issuer_key(key)) return std::string(trim_white_space(text));
  return Failure{fmt::format("unsupported store setting: {}", key)};
}

TextResult<std::string> validate_fiscal_global_setting(std::string_view key, std::string_view text) {
  if (key == "fiscal_provider") return lower_member<FiscalProviderSetting>(key, text);
  if (key == "fiscal_environment") return lower_member<FiscalEnvironment>(key, text);
  if (key == "fiscal_certificate_not_before" || key == "fiscal_certificate_not_after")
    return normalize_fiscal_timestamp(text);
  // These are kept exactly as given, blanks included, while the path and the Bizkaia fields below
  // are trimmed.
  if (key == "fiscal_certificate_holder" || key == "fiscal_certificate_thumbprint_sha1" ||
      key == "fiscal_certificate_file_name")
    return std::string(text);
  if (key == "fiscal_certificate_file_path" || key == "ticketbai_bizkaia_first_name" ||
      key == "ticketbai_bizkaia_surname1" || key == "ticketbai_bizkaia_surname2" || key == "ticketbai_bizkaia_epigrafe")
    return std::string(trim_white_space(text));
  return Failure{fmt::format("unsupported global setting: {}", key)};
}

void declare_fiscal_setting_enumerations(json::TsCollector& collector) {
  (void)json::ts_type<TaxType>(collector);
  (void)json::ts_type<FiscalProviderSetting>(collector);
  (void)json::ts_type<FiscalEnvironment>(collector);
}

}  // namespace velmora::fiscal
