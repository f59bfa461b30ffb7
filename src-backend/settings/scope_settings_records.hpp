/*
 * Separates what a settings page may send from what it gets back. The two body records hold patch
 * members that the update actions validate, while the two response records hold plain values and
 * enumerations filled by the read actions. Each record's member list is repeated in its JSON
 * macro, so a new member has to be added in both places. The responses carry extra members that
 * the matching body refuses, and a page must drop those before it sends a read result back.
 */
#pragma once

// Request and reply records of the store and global settings actions.

#include <optional>
#include <string>
#include <vector>

#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "base/json_codec.hpp"
#include "preferences/enumerations.hpp"
#include "printing/printing_settings.hpp"
#include "settings/setting_patch_value.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {


// settings/store_update.
struct StoreSettingsBody {
  // A member sent as null decodes, but its inner value is empty.
  PatchMember<std::string> shop_name;
  PatchMember<std::string> timezone;
  // The second argument affects the declared type, not the decoding: "FR" still decodes as text
  // and is refused later by the setting's validator with "store_region is invalid".
  PatchMember<std::string, preferences::StoreRegion> store_region;
  PatchMember<std::string> invoice_issuer_name;
  PatchMember<std::string> invoice_issuer_address;
  PatchMember<std::string> invoice_issuer_postal_code;
  PatchMember<std::string> invoice_issuer_city;
  PatchMember<std::string, fiscal::TaxType> tax_type;
  PatchMember<std::string> tax_rate;
  // A JSON array of texts such as ["7","10"]; a single text "21.00" in its place does not decode.
  PatchMember<std::vector<std::string>> tax_rates;
  PatchMember<std::string> invoice_series;
  PatchMember<std::string> custom_discount_name;
  PatchMember<std::string, printing::GiftCardReceiptTitle> gift_card_receipt_title;
  // Carries the text "true" or "false"; a JSON boolean is refused by the decoder.
  PatchMember<std::string, BooleanText> order_barcode_print_enabled;
  PatchMember<std::string, BooleanText> receipt_tax_breakdown_print_enabled;
  PatchMember<std::string> catalog_languages;
  // Numbers travel as text here: "30" decodes, 30 does not.
  PatchMember<std::string> long_uncollected_days;
  PatchMember<std::string> ticket_terms;
  PatchMember<std::vector<std::string>> garment_note_presets;
  PatchMember<std::string> garment_photo_retention_days;
  // Blank is a valid choice and means that ticket numbering has no cycle.
  PatchMember<std::string> ticket_number_cycle_months;
};
// The order of this list matters, because the record can also be read from an array by position:
// ["Sol","Europe/Rome"] sets shop_name and timezone. Moving a name would change what such an array
// means.
VELMORA_JSON_RECORD(StoreSettingsBody, (),
                    (shop_name, timezone, store_region, invoice_issuer_name, invoice_issuer_address,
                     invoice_issuer_postal_code, invoice_issuer_city, tax_type, tax_rate, tax_rates, invoice_series,
                     custom_discount_name, gift_card_receipt_title, order_barcode_print_enabled,
                     receipt_tax_breakdown_print_enabled, catalog_languages, long_uncollected_days, ticket_terms,
                     garment_note_presets, garment_photo_retention_days, ticket_number_cycle_months))

// Declared with every member optional; texts of closed sets are read as any
// text and declared with their set's name.
inline json::RecordMeta velmora_json_record_meta(const StoreSettingsBody*) { return {.ts_all_optional = true}; }

// settings/store_read: the settings of the calling terminal's location.
struct StoreSettingsResponse {
  std::string shop_name;
  std::string timezone;
  // Replies use the enumeration itself, so a stored text outside the set cannot be answered and
  // makes the read fail instead.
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
  // Encoded as the string "false", which the body accepts back unchanged.
  BooleanText order_barcode_print_enabled = BooleanText::False;
  BooleanText receipt_tax_breakdown_print_enabled = BooleanText::False;
  std::string catalog_languages;
  std::string long_uncollected_days;
  std::string ticket_terms;
  std::vector<std::string> garment_note_presets;
  std::string garment_photo_retention_days;
  std::string ticket_number_cycle_months;
  // Computed on reading, so it has no counterpart in the body. It is empty when numbering has no
  // cycle, or when the stored ticket period is older than the current cycle; it is then sent as
  // null, not left out.
  std::optional<std::string> ticket_number_restart_date;
};
VELMORA_JSON_RECORD(StoreSettingsResponse, (),
                    (shop_name, timezone, store_region, invoice_issuer_name, invoice_issuer_address,
                     invoice_issuer_postal_code, invoice_issuer_city, tax_type, tax_rate, tax_rates, invoice_series,
                     custom_discount_name, gift_card_receipt_title, order_barcode_print_enabled,
                     receipt_tax_breakdown_print_enabled, catalog_languages, long_uncollected_days, ticket_terms,
                     garment_note_presets, garment_photo_retention_days, ticket_number_cycle_months,
                     ticket_number_restart_date))

// settings/global_update. Only the desktop certificate import writes the
// fiscal_certificate_* members: here they are accepted only as the stored
// values (a page sends back what it read), and not written.
struct GlobalSettingsBody {
  // Validation follows the member order of this record, so a bad currency is reported before a bad
  // environment wherever they stand in the JSON.
  PatchMember<std::string, preferences::Currency> currency;
  PatchMember<std::string, fiscal::FiscalProviderSetting> fiscal_provider;
  PatchMember<std::string, fiscal::FiscalEnvironment> fiscal_environment;
  // An empty text passes while the stored holder is empty too; another value is refused as written
  // only by the import.
  PatchMember<std::string> fiscal_certificate_holder;
  PatchMember<std::string> fiscal_certificate_not_before;
  PatchMember<std::string> fiscal_certificate_not_after;
  PatchMember<std::string> fiscal_certificate_thumbprint_sha1;
  PatchMember<std::string> fiscal_certificate_file_name;
  PatchMember<std::string> fiscal_certificate_file_path;
  // The Bizkaia provider needs the first name, first surname and epigrafe when the taxpayer is an
  // individual; the second surname may stay empty.
  PatchMember<std::string> ticketbai_bizkaia_first_name;
  PatchMember<std::string> ticketbai_bizkaia_surname1;
  PatchMember<std::string> ticketbai_bizkaia_surname2;
  PatchMember<std::string> ticketbai_bizkaia_epigrafe;
};
VELMORA_JSON_RECORD(GlobalSettingsBody, (),
                    (currency, fiscal_provider, fiscal_environment, fiscal_certificate_holder,
                     fiscal_certificate_not_before, fiscal_certificate_not_after, fiscal_certificate_thumbprint_sha1,
                     fiscal_certificate_file_name, fiscal_certificate_file_path, ticketbai_bizkaia_first_name,
                     ticketbai_bizkaia_surname1, ticketbai_bizkaia_surname2, ticketbai_bizkaia_epigrafe))

inline json::RecordMeta velmora_json_record_meta(const GlobalSettingsBody*) { return {.ts_all_optional = true}; }

// settings/global_read: the tenant's settings, the certificate state and the
// fiscal software identity.
struct GlobalSettingsResponse {
  preferences::Currency currency = preferences::Currency::Eur;
  fiscal::FiscalProviderSetting fiscal_provider = fiscal::FiscalProviderSetting::None;
  fiscal::FiscalEnvironment fiscal_environment = fiscal::FiscalEnvironment::Test;
  // The certificate members can come from the opened certificate file instead of the stored rows
  // when its password is held, so they may differ from what the table contains.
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
  // From here on the members exist in the reply alone. Sending one of them back makes the body
  // fail to decode.
  std::string invitation_code;
  // Starts as Expired, so a status nobody set cannot pass for a valid certificate.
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

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::settings::GlobalSettingsBody)
VELMORA_JSON_COMPILED(velmora::settings::GlobalSettingsResponse)
VELMORA_JSON_COMPILED(velmora::settings::StoreSettingsBody)
VELMORA_JSON_COMPILED(velmora::settings::StoreSettingsResponse)
