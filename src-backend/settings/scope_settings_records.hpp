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

// A member of a partial settings body: absent, null and a missing trailing
// array element all leave the setting unchanged.
template <class T>
using SettingsBodyMember = json::Defaulted<std::optional<T>>;

// settings/store_update.
struct StoreSettingsBody {
  SettingsBodyMember<std::string> shop_name;
  SettingsBodyMember<std::string> timezone;
  SettingsBodyMember<std::string> store_region;
  SettingsBodyMember<std::string> invoice_issuer_name;
  SettingsBodyMember<std::string> invoice_issuer_address;
  SettingsBodyMember<std::string> invoice_issuer_postal_code;
  SettingsBodyMember<std::string> invoice_issuer_city;
  SettingsBodyMember<std::string> tax_type;
  SettingsBodyMember<std::string> tax_rate;
  SettingsBodyMember<std::vector<std::string>> tax_rates;
  SettingsBodyMember<std::string> invoice_series;
  SettingsBodyMember<std::string> custom_discount_name;
  SettingsBodyMember<std::string> gift_card_receipt_title;
  SettingsBodyMember<std::string> order_barcode_print_enabled;
  SettingsBodyMember<std::string> receipt_tax_breakdown_print_enabled;
  SettingsBodyMember<std::string> catalog_languages;
  SettingsBodyMember<std::string> long_uncollected_days;
  SettingsBodyMember<std::string> ticket_terms;
  SettingsBodyMember<std::vector<std::string>> garment_note_presets;
  SettingsBodyMember<std::string> garment_photo_retention_days;
  SettingsBodyMember<std::string> ticket_number_cycle_months;
};
VELMORA_JSON_RECORD(StoreSettingsBody, (),
                    (shop_name, timezone, store_region, invoice_issuer_name, invoice_issuer_address,
                     invoice_issuer_postal_code, invoice_issuer_city, tax_type, tax_rate, tax_rates, invoice_series,
                     custom_discount_name, gift_card_receipt_title, order_barcode_print_enabled,
                     receipt_tax_breakdown_print_enabled, catalog_languages, long_uncollected_days, ticket_terms,
                     garment_note_presets, garment_photo_retention_days, ticket_number_cycle_months))

// Declared with every member optional; texts of closed sets are read as any
// text and declared with their set's name.
inline json::RecordMeta velmora_json_record_meta(const StoreSettingsBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "shop_name", .ts_type = "string"},
      {.member = "timezone", .ts_type = "string"},
      {.member = "store_region", .ts_type = "StoreRegion"},
      {.member = "invoice_issuer_name", .ts_type = "string"},
      {.member = "invoice_issuer_address", .ts_type = "string"},
      {.member = "invoice_issuer_postal_code", .ts_type = "string"},
      {.member = "invoice_issuer_city", .ts_type = "string"},
      {.member = "tax_type", .ts_type = "TaxType"},
      {.member = "tax_rate", .ts_type = "string"},
      {.member = "tax_rates", .ts_type = "Array<string>"},
      {.member = "invoice_series", .ts_type = "string"},
      {.member = "custom_discount_name", .ts_type = "string"},
      {.member = "gift_card_receipt_title", .ts_type = "GiftCardReceiptTitle"},
      {.member = "order_barcode_print_enabled", .ts_type = "BooleanText"},
      {.member = "receipt_tax_breakdown_print_enabled", .ts_type = "BooleanText"},
      {.member = "catalog_languages", .ts_type = "string"},
      {.member = "long_uncollected_days", .ts_type = "string"},
      {.member = "ticket_terms", .ts_type = "string"},
      {.member = "garment_note_presets", .ts_type = "Array<string>"},
      {.member = "garment_photo_retention_days", .ts_type = "string"},
      {.member = "ticket_number_cycle_months", .ts_type = "string"}};
  return {.members = m, .ts_all_optional = true};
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

// settings/global_update. The fiscal_certificate_*
// members are declared for the shape of the contract but refused: only the
// desktop certificate import writes them.
struct GlobalSettingsBody {
  SettingsBodyMember<std::string> currency;
  SettingsBodyMember<std::string> fiscal_provider;
  SettingsBodyMember<std::string> fiscal_environment;
  SettingsBodyMember<std::string> fiscal_certificate_holder;
  SettingsBodyMember<std::string> fiscal_certificate_not_before;
  SettingsBodyMember<std::string> fiscal_certificate_not_after;
  SettingsBodyMember<std::string> fiscal_certificate_thumbprint_sha1;
  SettingsBodyMember<std::string> fiscal_certificate_file_name;
  SettingsBodyMember<std::string> fiscal_certificate_file_path;
  SettingsBodyMember<std::string> ticketbai_bizkaia_first_name;
  SettingsBodyMember<std::string> ticketbai_bizkaia_surname1;
  SettingsBodyMember<std::string> ticketbai_bizkaia_surname2;
  SettingsBodyMember<std::string> ticketbai_bizkaia_epigrafe;
};
VELMORA_JSON_RECORD(GlobalSettingsBody, (),
                    (currency, fiscal_provider, fiscal_environment, fiscal_certificate_holder,
                     fiscal_certificate_not_before, fiscal_certificate_not_after, fiscal_certificate_thumbprint_sha1,
                     fiscal_certificate_file_name, fiscal_certificate_file_path, ticketbai_bizkaia_first_name,
                     ticketbai_bizkaia_surname1, ticketbai_bizkaia_surname2, ticketbai_bizkaia_epigrafe))

inline json::RecordMeta velmora_json_record_meta(const GlobalSettingsBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "currency", .ts_type = "Currency"},
      {.member = "fiscal_provider", .ts_type = "FiscalProviderSetting"},
      {.member = "fiscal_environment", .ts_type = "FiscalEnvironment"},
      {.member = "fiscal_certificate_holder", .ts_type = "string"},
      {.member = "fiscal_certificate_not_before", .ts_type = "string"},
      {.member = "fiscal_certificate_not_after", .ts_type = "string"},
      {.member = "fiscal_certificate_thumbprint_sha1", .ts_type = "string"},
      {.member = "fiscal_certificate_file_name", .ts_type = "string"},
      {.member = "fiscal_certificate_file_path", .ts_type = "string"},
      {.member = "ticketbai_bizkaia_first_name", .ts_type = "string"},
      {.member = "ticketbai_bizkaia_surname1", .ts_type = "string"},
      {.member = "ticketbai_bizkaia_surname2", .ts_type = "string"},
      {.member = "ticketbai_bizkaia_epigrafe", .ts_type = "string"}};
  return {.members = m, .ts_all_optional = true};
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
