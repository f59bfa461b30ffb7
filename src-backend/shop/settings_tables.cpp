/*
 * Counts and deletes here hand the filter or key straight to the row engine, with the table name
 * fixed in the call, while the copy selection touches no database and works on a setting map
 * already in memory. The accessor and the copy filter share one key table, so both agree on which
 * settings stay with a device.
 */
#include "shop/settings_tables.hpp"

#include <algorithm>

#include "tables/row_routines.hpp"

namespace velmora {

namespace {

constexpr std::string_view kDeviceBoundKeys[] = {
    "card_terminal",          "card_terminal_charge_enabled", "card_terminal_refund_enabled",
    "customer_display_usb_port", "default_print_terminal",    "invoice_paper_size",
    "invoice_print_method",   "invoice_print_terminal",       "invoice_printer_id",
    "label_printer_id",       "receipt_printer_id",           "redsys_tpvpc_merchant_code",
    "redsys_tpvpc_port",      "redsys_tpvpc_protocol_version", "redsys_tpvpc_signing_key",
    "redsys_tpvpc_terminal"};

}  // namespace

Result<std::int64_t> count_terminals_rows(crud::CrudContext& ctx, const crud::FilterNode& filter) {
  return crud::count_rows(ctx, crud::shop_table("terminals"), filter);
}

Result<std::uint64_t> delete_terminals_row(crud::CrudContext& ctx, rows::terminals_Key key) {
  return crud::delete_record(ctx, std::move(key));
}

Result<std::uint64_t> delete_terminal_settings_rows(crud::CrudContext& ctx, const crud::FilterNode& filter) {
  return crud::delete_rows(ctx, crud::shop_table("terminal_settings"), filter);
}

std::span<const std::string_view> device_bound_terminal_setting_keys() { return kDeviceBoundKeys; }

TextResult<std::vector<std::pair<std::string, std::string>>> select_terminal_copy_settings(
    std::span<const std::string> keys, const SettingMap& source) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& key : keys) {
    // Tested before the source is consulted, so a requested receipt_printer_id is dropped even
    // when the source has no such setting.
    if (std::find(std::begin(kDeviceBoundKeys), std::end(kDeviceBoundKeys), key) != std::end(kDeviceBoundKeys))
      continue;
    // A missing key discards the pairs gathered so far. A key requested twice gives two pairs.
    VELMORA_ASSIGN_OR_RETURN(auto value, require_map_value(source, key));
    out.emplace_back(key, std::move(value));
  }
  return out;
}

}  // namespace velmora
