#pragma once

// Between described settings records and setting maps, member by member in
// declaration order, the wire name being the key:
// - a partial body (PatchMember members) becomes a checked patch;
// - a reply record is filled from the stored map (text, closed set or list of
//   texts), leaving the members it is told to skip.

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fixed/error.hpp"
#include "fixed/json_codec.hpp"
#include "fixed/settings_kv.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {

using SettingTextCheck = TextResult<std::string> (*)(std::string_view key, std::string_view text);

// A list member as the compact JSON array text it is stored as.
inline std::string setting_text_of(const std::string& text) { return text; }
inline std::string setting_text_of(const std::vector<std::string>& list) { return setting_value_to_json_text(list); }

template <class Body>
TextResult<SettingMap> settings_body_patch(const Body& body, SettingTextCheck check) {
  SettingMap patch;
  std::optional<std::string> refusal;
  boost::mp11::mp_for_each<boost::describe::describe_members<Body, boost::describe::mod_public>>([&](auto member) {
    const auto& given = (body.*member.pointer)->value;
    if (refusal || !given) return;
    auto checked = check(member.name, setting_text_of(*given));
    if (!checked) {
      refusal = std::move(checked).error();
      return;
    }
    patch.insert_or_assign(std::string(member.name), std::move(*checked));
  });
  if (refusal) return Failure{std::move(*refusal)};
  return patch;
}

template <class Field>
Result<void> read_stored_member(const SettingMap& stored, std::string_view key, Field& out) {
  if constexpr (std::is_same_v<Field, std::string>) {
    auto text = require_map_value(stored, key);
    if (!text) return stored_setting_error(std::move(text).error());
    out = std::move(*text);
  } else if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_text_list(stored, key));
  } else {
    static_assert(json::JsonEnum<Field>, "a stored member is a text, a list of texts or a closed set");
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_choice<Field>(stored, key));
  }
  return {};
}

template <class Record>
Result<void> fill_from_settings(const SettingMap& stored, Record& out, std::initializer_list<std::string_view> skip) {
  std::optional<AppError> failure;
  boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
    using Field = std::remove_cvref_t<decltype(out.*member.pointer)>;
    if constexpr (std::is_same_v<Field, std::string> || std::is_same_v<Field, std::vector<std::string>> ||
                  json::JsonEnum<Field>) {
      if (failure || std::find(skip.begin(), skip.end(), std::string_view(member.name)) != skip.end()) return;
      auto read = read_stored_member(stored, member.name, out.*member.pointer);
      if (!read) failure = std::move(read).error();
    }
  });
  if (failure) return std::move(*failure);
  return {};
}

}  // namespace velmora::settings
