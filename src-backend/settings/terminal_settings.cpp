#include "settings/terminal_settings.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "fixed/crud/row_codec.hpp"
#include "fixed/crud/shop_records.hpp"
#include "fixed/settings_tables.hpp"
#include "fixed/text.hpp"
#include "settings/card_terminal_settings.hpp"
#include "settings/role_access.hpp"
#include "settings/setting_routing.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {
namespace {

template <class Record, class F>
void for_each_member(Record& record, F&& f) {
  using Members = boost::describe::describe_members<std::remove_const_t<Record>, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) { f(std::string_view(member.name), record.*member.pointer); });
}

// The text handed to the owner's check: a list member as its compact JSON array.
std::optional<std::string> member_text(const std::optional<std::string>& value) { return value; }
std::optional<std::string> member_text(const std::optional<std::vector<std::string>>& value) {
  if (!value) return std::nullopt;
  return setting_value_to_json_text(*value);
}

// The present printer members paired with the keys their choice is stored under.
std::vector<printing::KeyedPrinterSelection> printer_choices(const TerminalSettingsBody& body) {
  std::vector<printing::KeyedPrinterSelection> out;
  auto add = [&](std::string_view key, const auto& member) {
    if (member->value) out.emplace_back(std::string(key), *member->value);
  };
  add("receipt_printer_id", body.receipt_printer);
  add("invoice_printer_id", body.invoice_printer);
  add("label_printer_id", body.label_printer);
  return out;
}

// The keys of the reply's setting members (all but the signing-key flag).
const std::vector<std::string>& terminal_setting_reply_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    TerminalSettingsResponse probe;
    for_each_member(probe, [&](std::string_view key, const auto& member) {
      if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(member)>, bool>) out.emplace_back(key);
    });
    return out;
  }();
  return keys;
}

}  // namespace

Result<void> require_terminal_settings_role(crud::CrudContext& ctx, WorkerRole role) {
  if (role == WorkerRole::Worker) {
    return new_app_error(errc::FORBIDDEN, "this action needs a role allowed on the settings page");
  }
  return require_page_role(ctx, role, kSettingsPage);
}

TextResult<SettingMap> validate_terminal_settings_body(const TerminalSettingsBody& body) {
  SettingMap patch;
  std::optional<std::string> refusal;
  for_each_member(body, [&](std::string_view key, const auto& member) {
    using Value = std::remove_cvref_t<decltype(member->value)>;
    if constexpr (!std::is_same_v<Value, std::optional<printing::PrinterSelection>>) {
      if (refusal) return;
      auto text = member_text(member->value);
      if (!text) return;
      auto stored = validate_terminal_setting_by_owner(key, *text);
      if (!stored) {
        refusal = std::move(stored).error();
        return;
      }
      patch.insert_or_assign(std::string(key), std::move(*stored));
    }
  });
  if (refusal) return Failure{std::move(*refusal)};
  return patch;
}

Result<void> update_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal, WorkerRole role,
                                      const TerminalSettingsBody& body) {
  VELMORA_TRY(require_terminal_settings_role(ctx, role));
  VELMORA_ASSIGN_OR_RETURN(auto choices, printing::trim_system_printer_names(printer_choices(body)));
  auto patch = validate_terminal_settings_body(body);
  if (!patch) return new_app_error(errc::INVALID_INPUT, std::move(patch).error());
  VELMORA_TRY(check_card_terminal_complete(ctx, terminal, *patch));
  VELMORA_ASSIGN_OR_RETURN(auto printers, printing::resolve_printer_selections(ctx, terminal, choices));
  for (auto& [key, id] : printers) patch->insert_or_assign(key, std::move(id));
  return write_terminal_settings_patch(ctx, terminal.location_name, terminal.terminal_id, *patch);
}

Result<std::string> require_terminal_setting_text(const SettingMap& settings, std::string_view key) {
  auto text = require_map_value(settings, key);
  if (!text) return stored_setting_error(std::move(text).error());
  return std::move(*text);
}

Result<bool> is_signing_key_saved(const SettingMap& settings) {
  VELMORA_ASSIGN_OR_RETURN(std::string key, require_terminal_setting_text(settings, "redsys_tpvpc_signing_key"));
  return !key.empty();
}

Result<TerminalSettingsResponse> build_terminal_settings_response(const SettingMap& settings) {
  TerminalSettingsResponse out;
  std::optional<AppError> failure;
  for_each_member(out, [&](std::string_view key, auto& member) {
    if (failure) return;
    using Member = std::remove_cvref_t<decltype(member)>;
    auto take = [&](auto result) {
      if (result) member = std::move(*result);
      else failure = std::move(result).error();
    };
    if constexpr (std::is_same_v<Member, bool>) {
      take(is_signing_key_saved(settings));
    } else if constexpr (std::is_same_v<Member, std::string>) {
      take(require_terminal_setting_text(settings, key));
    } else if constexpr (std::is_same_v<Member, std::vector<printing::CashDrawerCheckoutMethod>>) {
      take(read_checkout_method_list(settings, key));
    } else {
      take(read_setting_choice<Member>(settings, key));
    }
  });
  if (failure) return std::move(*failure);
  return out;
}

Result<TerminalSettingsResponse> read_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_terminal_settings(ctx, terminal.location_name, terminal.terminal_id));
  return build_terminal_settings_response(settings);
}

Result<TerminalSettingsResponse> copy_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                        WorkerRole role, const SettingsTerminalCopyInput& input) {
  VELMORA_TRY(require_terminal_settings_role(ctx, role));
  const std::string source_id(trim_white_space(input.source_terminal_id));
  if (source_id.empty() || source_id == terminal.terminal_id) {
    return new_app_error(errc::INVALID_INPUT, "source terminal is invalid");
  }
  VELMORA_ASSIGN_OR_RETURN(auto source,
                           rows::get_terminals_row(ctx, rows::terminals_Key{terminal.location_name, source_id}));
  if (!source || !source->is_active) return new_app_error(errc::NOT_FOUND, "source terminal does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_terminal_settings(ctx, terminal.location_name, source_id));
  VELMORA_TRY(build_terminal_settings_response(settings));
  auto copied = select_terminal_copy_settings(terminal_setting_reply_keys(), settings);
  if (!copied) return stored_setting_error(std::move(copied).error());
  SettingMap patch(std::make_move_iterator(copied->begin()), std::make_move_iterator(copied->end()));
  VELMORA_TRY(write_terminal_settings_patch(ctx, terminal.location_name, terminal.terminal_id, patch));
  return read_terminal_settings(ctx, terminal);
}

}  // namespace velmora::settings
