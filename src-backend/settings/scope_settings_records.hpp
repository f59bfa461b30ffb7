#pragma once

// Request and reply records of the store and global settings actions.

#include <optional>
#include <string>
#include <vector>

#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "fixed/json_codec.hpp"
#include "preferences/enumerations.hpp"
#include "printing/printing_settings.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {

using json::Omittable;

// settings/store_update; every member optional, absent or null leaves the setting.
struct StoreSettingsBody {
  Omittable<std::string> shop_name;
  Omittable<std::string> timezone;
  Omittable<std::string> store_region;
  Omittable<std::string> invoice_issuer_name;
  Omittable<std::string> invoice_issuer_address;
  Omittable<std::string> invoice_issuer_postal_code;
  Omittable<std::string> invoice_issuer_city;
  Omittable<std::string> tax_type;
  Omittable<std::string> tax_rate;
  Omittable<std::vector<std::string>> tax_rates;
  Omittable<std::string> invoice_series;
  Omittable<std::string> custom_discount_name;
  Omittable<std::string> gift_card_receipt_title;
  Omittable<std::string> order_barcode_print_enabled;
  Omittable<std::string> receipt_tax_breakdown_print_enabled;
  Omittable<std::string> catalog_languages;
  Omittable<std::string> long_uncollected_days;
  Omittable<std::string> ticket_terms;
  Omittable<std::vector<std::string>> garment_note_presets;
  Omittable<std::string> garment_photo_retention_days;
  Omittable<std::string> ticket_number_cycle_months;
};
VELMORA_JSON_RECORD(StoreSettingsBody, (),
                    (shop_name, timezone, store_region, invoice_issuer_name, invoice_issuer_address,
                     invoice_issuer_postal_code, invoice_issuer_city, tax_type, tax_rate, tax_rates, invoice_series,
                     custom_discount_name, gift_card_receipt_title, order_barcode_print_enabled,
                     receipt_tax_breakdown_print_enabled, catalog_languages, long_uncollected_days, ticket_terms,
                     garment_note_presets, garment_photo_retention_days, ticket_number_cycle_months))

// Texts of closed sets are read as any text and declared with their set's name.
inline json::RecordMeta velmora_json_record_meta(const StoreSettingsBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "store_region", .ts_type = "StoreRegion"},
      {.member = "tax_type", .ts_type = "TaxType"},
      {.member = "gift_card_receipt_title", .ts_type = "GiftCardReceiptTitle"},
      {.member = "order_barcode_print_enabled", .ts_type = "BooleanText"},
      {.member = "receipt_tax_breakdown_print_enabled", .ts_type = "BooleanText"}};
  return {.members = m};
}

// settings/store_read: the settings of the calling terminal's location.
struct StoreSettingsResponse {
  std::string shop_name;
  std::string timezone;
  preferences::StoreRegion store_region = preferences::StoreRegion::Es;
  std::string invoice_issuer_name;
  std::string invoice_issuer_address;
  std::string invoice_issuer_postal_code;
  std::string invoice_issuer_city;
  fiscal::TaxType tax_type = fiscal::TaxType::Iva;
  std::string tax_rate;
  std::vector<std::string> tax_rates;
  std::string invoice_series;
  std::string custom_discount_name;
  printing::GiftCardReceiptTitle gift_card_receipt_title = printing::GiftCardReceiptTitle::ChequeRegalo;
  BooleanText order_barcode_print_enabled = BooleanText::False;
  BooleanText receipt_tax_breakdown_print_enabled = BooleanText::False;
  std::string catalog_languages;
  std::string long_uncollected_days;
  std::string ticket_terms;
  std::vector<std::string> garment_note_presets;
  std::string garment_photo_retention_days;
  std::string ticket_number_cycle_months;
  std::optional<std::string> ticket_number_restart_date;
};
VELMORA_JSON_RECORD(StoreSettingsResponse, (),
                    (shop_name, timezone, store_region, invoice_issuer_name, invoice_issuer_address,
                     invoice_issuer_postal_code, invoice_issuer_city, tax_type, tax_rate, tax_rates, invoice_series,
                     custom_discount_name, gift_card_receipt_title, order_barcode_print_enabled,
                     receipt_tax_breakdown_print_enabled, catalog_languages, long_uncollected_days, ticket_terms,
                     garment_note_presets, garment_photo_retention_days, ticket_number_cycle_months,
                     ticket_number_restart_date))

// settings/global_update; every member optional. The fiscal_certificate_*
// members are declared for the shape of the contract but refused: only the
// desktop certificate import writes them.
struct GlobalSettingsBody {
  Omittable<std::string> currency;
  Omittable<std::string> fiscal_provider;
  Omittable<std::string> fiscal_environment;
  Omittable<std::string> fiscal_certificate_holder;
  Omittable<std::string> fiscal_certificate_not_before;
  Omittable<std::string> fiscal_certificate_not_after;
  Omittable<std::string> fiscal_certificate_thumbprint_sha1;
  Omittable<std::string> fiscal_certificate_file_name;
  Omittable<std::string> fiscal_certificate_file_path;
  Omittable<std::string> ticketbai_bizkaia_first_name;
  Omittable<std::string> ticketbai_bizkaia_surname1;
  Omittable<std::string> ticketbai_bizkaia_surname2;
  Omittable<std::string> ticketbai_bizkaia_epigrafe;
};
VELMORA_JSON_RECORD(GlobalSettingsBody, (),
                    (currency, fiscal_provider, fiscal_environment, fiscal_certificate_holder,
                     fiscal_certificate_not_before, fiscal_certificate_not_after, fiscal_certificate_thumbprint_sha1,
                     fiscal_certificate_file_name, fiscal_certificate_file_path, ticketbai_bizkaia_first_name,
                     ticketbai_bizkaia_surname1, ticketbai_bizkaia_surname2, ticketbai_bizkaia_epigrafe))

inline json::RecordMeta velmora_json_record_meta(const GlobalSettingsBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "currency", .ts_type = "Currency"},
                                           {.member = "fiscal_provider", .ts_type = "FiscalProviderSetting"},
                                           {.member = "fiscal_environment", .ts_type = "FiscalEnvironment"}};
  return {.members = m};
}

// settings/global_read: the tenant's settings, the certificate state and the
// fiscal software identity.
struct GlobalSettingsResponse {
  preferences::Currency currency = preferences::Currency::Eur;
  fiscal::FiscalProviderSetting fiscal_provider = fiscal::FiscalProviderSetting::None;
  fiscal::FiscalEnvironment fiscal_environment = fiscal::FiscalEnvironment::Test;
  std::string fiscal_certificate_holder;
  std::string fiscal_certificate_not_before;
  std::string fiscal_certificate_not_after;
  std::string fiscal_certificate_thumbprint_sha1;
  std::string fiscal_certificate_file_name;
  std::string fiscal_certificate_file_path;
  std::string ticketbai_bizkaia_first_name;
  std::string ticketbai_bizkaia_surname1;
  std::string ticketbai_bizkaia_surname2;
  std::string ticketbai_bizkaia_epigrafe;
  std::string invitation_code;
  fiscal::FiscalCertificateStatus fiscal_certificate_status = fiscal::FiscalCertificateStatus::Expired;
  std::string fiscal_software_name;
  std::string fiscal_software_developer_name;
  std::string fiscal_software_developer_tax_id;
};
VELMORA_JSON_RECORD(GlobalSettingsResponse, (),
                    (currency, fiscal_provider, fiscal_environment, fiscal_certificate_holder,
                     fiscal_certificate_not_before, fiscal_certificate_not_after, fiscal_certificate_thumbprint_sha1,
                     fiscal_certificate_file_name, fiscal_certificate_file_path, ticketbai_bizkaia_first_name,
                     ticketbai_bizkaia_surname1, ticketbai_bizkaia_surname2, ticketbai_bizkaia_epigrafe,
                     invitation_code, fiscal_certificate_status, fiscal_software_name, fiscal_software_developer_name,
                     fiscal_software_developer_tax_id))

}  // namespace velmora::settings
