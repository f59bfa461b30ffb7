/*
 * Holds the default text of each known setting by scope, with the feature that owns the key, and
 * writes those defaults as setting rows. The tables also decide which keys exist: the batch and
 * single inserts here refuse a key that its scope's table lacks. Seeding copies a table into a
 * map, overwrites the values that depend on the caller, such as the shop name, invoice series and
 * capabilities, and then inserts the map through one inserter. Stored values are not validated
 * along this path, so the tables and callers must supply acceptable text.
 */
#include "preferences/setting_defaults.hpp"

#include <set>

#include <fmt/format.h>

#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/store_settings.hpp"
#include "preferences/capability_rules.hpp"

namespace velmora::preferences {

namespace {

using F = SettingFeature;

// Must pass validate_home_shortcut_map unchanged, which the tests assert. F1, F2 and F3 appear in
// both sections, which is allowed, but a key may not be used twice inside one section.
constexpr std::string_view kHomeShortcutMap =
    R"({"home":{"drop_off_tab":"F1","pickup_tab":"F2","drop_off_confirm":"F4","drop_off_collect":"F3",)"
    R"("pickup_checkout":"F5","delivery_date":"F7","ticket_notes":"F8","edit_order_discount":"PageDown",)"
    R"("gift_card":"F9","auto_print":"F10","open_cash_drawer":"F6","clear_order":"Home","hold_order":"F11",)"
    R"("edit_quantity":"Pause","edit_price":"PageUp","edit_line_discount":"/","delete_last_item":"Delete"},)"
    R"("tender":{"tender_cash":"F1","tender_card":"F2","tender_mixed":"F3","tender_print":"ScrollLock"}})";

// The shop_name and invoice_series values are overwritten when a location is seeded. Their rows
// are still needed, because a key without a row here counts as unsupported.
constexpr SettingDefault kStoreDefaults[] = {
    {"invoice_issuer_name", "", F::Fiscal},
    {"invoice_issuer_address", "", F::Fiscal},
    {"invoice_issuer_postal_code", "", F::Fiscal},
    {"invoice_issuer_city", "", F::Fiscal},
    {"tax_type", "iva", F::Fiscal},
    {"tax_rate", "21.00", F::Fiscal},
    {"tax_rates", R"(["21.00"])", F::Fiscal},
    {"invoice_series", "A", F::Orders},
    {"custom_discount_name", "Descuento", F::Orders},
    {"shop_name", "", F::Settings},
    {"timezone", "Europe/Madrid", F::Settings},
    {"store_region", "ES", F::Settings},
    {"gift_card_receipt_title", "cheque_regalo", F::Printing},
    {"order_barcode_print_enabled", "false", F::Printing},
    {"receipt_tax_breakdown_print_enabled", "false", F::Printing},
    {"active_price_list_id", "", F::Catalog},
    {"catalog_languages", "es,cn", F::Catalog},
    {"long_uncollected_days", "30", F::OpenOrders},
    {"ticket_terms", "", F::OpenOrders},
    {"garment_note_presets", "[]", F::OpenOrders},
    {"garment_photo_retention_days", "30", F::OpenOrders},
    {"ticket_number_cycle_months", "24", F::OpenOrders},
};

// The empty enabled_capabilities is replaced in collect_global_setting_defaults by a list computed
// from the store type.
constexpr SettingDefault kGlobalDefaults[] = {
    {"fiscal_provider", "none", F::Fiscal},
    {"fiscal_environment", "test", F::Fiscal},
    {"fiscal_certificate_holder", "", F::Fiscal},
    {"fiscal_certificate_not_before", "", F::Fiscal},
    {"fiscal_certificate_not_after", "", F::Fiscal},
    {"fiscal_certificate_thumbprint_sha1", "", F::Fiscal},
    {"fiscal_certificate_file_name", "", F::Fiscal},
    {"fiscal_certificate_file_path", "", F::Fiscal},
    {"ticketbai_bizkaia_first_name", "", F::Fiscal},
    {"ticketbai_bizkaia_surname1", "", F::Fiscal},
    {"ticketbai_bizkaia_surname2", "", F::Fiscal},
    {"ticketbai_bizkaia_epigrafe", "", F::Fiscal},
    {"currency", "EUR", F::Settings},
    {"invitation_code", "", F::Settings},
    {"enabled_capabilities", "", F::Settings},
};

// A row owned by Settings needs a matching rule in the validation tables, and its default must
// already be in the form the validator returns: "true" rather than "TRUE", "44" without blanks.
constexpr SettingDefault kTerminalDefaults[] = {
    {"home_columns", "4", F::Settings},
    {"home_workbench_size", "small", F::Settings},
    {"ui_text_size", "medium", F::Settings},
    {"ui_font_family", "mona_sans", F::Settings},
    {"ui_theme", "white", F::Settings},
    {"button_base_height", "44", F::Settings},
    {"home_shortcut_map", kHomeShortcutMap, F::Settings},
    {"touch_keyboard_enabled", "true", F::Settings},
    {"modal_action_size", "standard", F::Settings},
    {"modal_keypad_size", "standard", F::Settings},
    {"touch_button_sound_enabled", "true", F::Settings},
    {"toast_sound_enabled", "true", F::Settings},
    {"customer_display_enabled", "false", F::Settings},
    {"customer_display_output", "screen", F::Settings},
    {"customer_display_language", "es", F::Settings},
    {"customer_display_usb_port", "", F::Settings},
    {"customer_display_baud_rate", "9600", F::Settings},
    {"customer_display_columns", "20", F::Settings},
    {"customer_display_rows", "2", F::Settings},
    {"customer_display_command_mode", "escpos", F::Settings},
    {"customer_display_idle_text", "Bienvenido\nGracias por su visita", F::Settings},
    {"language", "cn", F::Settings},
    {"card_terminal", "off", F::Settings},
    {"card_terminal_charge_enabled", "true", F::Settings},
    {"card_terminal_refund_enabled", "false", F::Settings},
    {"redsys_tpvpc_merchant_code", "", F::Settings},
    {"redsys_tpvpc_terminal", "", F::Settings},
    {"redsys_tpvpc_port", "", F::Settings},
    {"redsys_tpvpc_protocol_version", "", F::Settings},
    {"redsys_tpvpc_signing_key", "", F::Settings},
    {"receipt_auto_print", "true", F::Printing},
    {"invoice_auto_print", "true", F::Printing},
    {"cash_drawer_shortcut_enabled", "true", F::Printing},
    {"cash_drawer_open_on_checkout_methods", R"(["cash"])", F::Printing},
    {"default_print_terminal", "", F::Printing},
    {"invoice_print_terminal", "", F::Printing},
    {"printer_cut_after_print_enabled", "true", F::Printing},
    {"ticket_store_copy_enabled", "true", F::Printing},
    {"cash_drawer_template", "escpos_p0_19_fa", F::Printing},
    {"paper_size", "80mm", F::Printing},
    {"receipt_print_mode", "image", F::Printing},
    {"invoice_print_method", "browser", F::Printing},
    {"invoice_paper_size", "80mm", F::Printing},
    {"header_text", "", F::Printing},
    {"footer_text", "", F::Printing},
    {"receipt_printer_id", "", F::Printing},
    {"invoice_printer_id", "", F::Printing},
    {"label_printer_id", "", F::Printing},
};

// If a key stood twice in a table the later value would win here, while setting_key_owner would
// report the owner of the first row, so keys must be unique within a scope.
SettingMap merge_defaults(SettingScope scope) {
  SettingMap out;
  for (const auto& d : setting_default_table(scope)) out.insert_or_assign(std::string(d.key), std::string(d.value));
  return out;
}

// Tests only that the key exists in the owner's scope. Neither the value nor the owning feature is
// looked at.
Result<void> check_setting_key(const SettingOwner& owner, std::string_view key) {
  if (!setting_key_owner(owner.scope, key))
    return new_app_error(errc::INVALID_INPUT,
                         fmt::format("unsupported {} setting: {}", setting_scope_name(owner.scope), key));
  return {};
}

// One batch through one statement: the owner's parent row is probed once,
// or not at all when `checked` already knows it.
Result<void> insert_all(crud::CrudContext& ctx, const SettingOwner& owner, const SettingMap& map,
                        crud::ReferenceChecks& checked) {
  // The inserter is given the address of checked, so that object must stay alive until the loop is
  // done.
  SettingInserter inserter(ctx, owner, &checked);
  for (const auto& [key, value] : map) {
    // Keys are checked one at a time, just before each insert. A refusal or failed insert midway
    // returns with the earlier rows already written, and nothing here undoes them, so
    // all-or-nothing seeding needs a transaction around the call.
    VELMORA_TRY(check_setting_key(owner, key));
    VELMORA_TRY(inserter.insert(key, value));
  }
  return {};
}

Result<void> insert_all(crud::CrudContext& ctx, const SettingOwner& owner, const SettingMap& map) {
  // Starts with nothing known, so the parent row is probed for this batch.
  crud::ReferenceChecks checked;
  return insert_all(ctx, owner, map, checked);
}

}  // namespace

std::string_view setting_feature_name(SettingFeature feature) {
  switch (feature) {
    case F::Fiscal: return "fiscal";
    case F::Orders: return "orders";
    case F::Settings: return "settings";
    case F::Printing: return "printing";
    case F::Catalog: return "catalog";
    case F::OpenOrders: return "open_orders";
  }
  // Reached only for a value outside the listed features, which then shares its name with
  // Settings.
  return "settings";
}

std::span<const SettingDefault> setting_default_table(SettingScope scope) {
  switch (scope) {
    case SettingScope::Global: return kGlobalDefaults;
    case SettingScope::Store: return kStoreDefaults;
    case SettingScope::Terminal: return kTerminalDefaults;
  }
  // With an empty table each key lookup finds nothing and the merged defaults are empty.
  return {};
}

// The answer depends on the scope: "timezone" belongs to Settings for a store but gives nullopt
// for a terminal. check_setting_key uses the presence of an owner as its test that the key exists.
std::optional<SettingFeature> setting_key_owner(SettingScope scope, std::string_view key) {
  for (const auto& d : setting_default_table(scope)) {
    if (d.key == key) return d.owner;
  }
  return std::nullopt;
}

// Gives the values as they stand in the table, without the caller's overrides, so shop_name and
// enabled_capabilities come out empty here.
SettingMap feature_setting_defaults(SettingScope scope, SettingFeature feature) {
  SettingMap out;
  for (const auto& d : setting_default_table(scope)) {
    if (d.owner == feature) out.insert_or_assign(std::string(d.key), std::string(d.value));
  }
  return out;
}

SettingMap collect_store_setting_defaults(std::string_view shop_name) {
  SettingMap out = merge_defaults(SettingScope::Store);
  // The name is stored as passed, with no trimming or checking at this point.
  out["shop_name"] = std::string(shop_name);
  return out;
}

TextResult<SettingMap> collect_global_setting_defaults(std::string_view store_type) {
  // Computed before the table is copied, so a refusal for the store type returns at once with its
  // message.
  VELMORA_ASSIGN_OR_RETURN(auto capabilities, default_enabled_capabilities(store_type));
  SettingMap out = merge_defaults(SettingScope::Global);
  out["enabled_capabilities"] = std::move(capabilities);
  return out;
}

SettingMap collect_terminal_setting_defaults() { return merge_defaults(SettingScope::Terminal); }

// Guards the key only; the value goes to insert_setting without validation.
Result<void> insert_setting_checked(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                                    std::string_view value) {
  VELMORA_TRY(check_setting_key(owner, key));
  return insert_setting(ctx, owner, key, value);
}

Result<void> seed_global_setting_defaults(crud::CrudContext& ctx, std::string_view store_type) {
  auto defaults = collect_global_setting_defaults(store_type);
  // The collector fails with plain text, so the error code is added here to fit this function's
  // Result.
  if (!defaults) return new_app_error(errc::INVALID_INPUT, std::move(defaults).error());
  return insert_all(ctx, global_setting_owner(), *defaults);
}

Result<void> seed_location_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view shop_name, std::string_view invoice_series) {
  SettingMap defaults = collect_store_setting_defaults(shop_name);
  // Replaces the table's "A" after the merge and before the insert; done earlier, the merge would
  // put "A" back.
  defaults["invoice_series"] = std::string(invoice_series);
  return insert_all(ctx, store_setting_owner(std::string(location_name)), defaults);
}

Result<void> seed_terminal_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view terminal_id) {
  // These checks live for this one call. A caller that already has a ReferenceChecks should use
  // the overload below.
  crud::ReferenceChecks checked;
  return seed_terminal_setting_defaults(ctx, location_name, terminal_id, checked);
}

// Because checked belongs to the caller, it can arrive already knowing the parent row, which saves
// the probe, and what it holds stays available after the call.
Result<void> seed_terminal_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view terminal_id, crud::ReferenceChecks& checked) {
  return insert_all(ctx, terminal_setting_owner(std::string(location_name), std::string(terminal_id)),
                    collect_terminal_setting_defaults(), checked);
}

// The code is passed on as given, in line with its validation rule, which also keeps blanks and
// accepts empty text.
Result<void> save_invitation_code(crud::CrudContext& ctx, std::string_view code) {
  return save_global_setting(ctx, "invitation_code", code);
}

// The location and terminal come from the context's scope, so this can only change the language of
// the terminal the context stands for. It writes the enum's own text, which load_terminal_language
// can parse back exactly.
Result<void> write_terminal_language(crud::CrudContext& ctx, UiLanguage language) {
  return save_terminal_setting(ctx, ctx.scope.location_name, ctx.scope.terminal_id, "language",
                               enum_text(language));
}

}  // namespace velmora::preferences
