#pragma once

// Between described settings records and setting maps, member by member in
// declaration order, the wire name being the key:
// - a partial body (PatchMember members) becomes a checked patch; members
//   that are not texts or lists of texts are left to the caller;
// - a reply record is filled from the stored map (text, closed set, list of
//   texts or of a closed set), leaving the members it is told to skip and
//   those of other types (flags the caller computes).

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/settings_kv.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {

using SettingTextCheck = TextResult<std::string> (*)(std::string_view key, std::string_view text);

// A list member as the compact JSON array text it is stored as.
inline std::string setting_text_of(const std::string& text) { return text; }
inline std::string setting_text_of(const std::vector<std::string>& list) { return setting_value_to_json_text(list); }

template <class T>
inline constexpr bool kIsChoiceList = false;
template <json::JsonEnum E>
inline constexpr bool kIsChoiceList<std::vector<E>> = true;

// The reply member types that are read from one stored setting.
template <class Field>
inline constexpr bool kIsStoredMember = std::is_same_v<Field, std::string> ||
                                        std::is_same_v<Field, std::vector<std::string>> || json::JsonEnum<Field> ||
                                        kIsChoiceList<Field>;

template <class Record, class F>
void for_each_described_member(Record& record, F&& f) {
  using Members = boost::describe::describe_members<std::remove_const_t<Record>, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) { f(std::string_view(member.name), record.*member.pointer); });
}

template <class Body>
TextResult<SettingMap> settings_body_patch(const Body& body, SettingTextCheck check) {
  SettingMap patch;
  std::optional<std::string> refusal;
  for_each_described_member(body, [&](std::string_view key, const auto& member) {
    using Value = std::remove_cvref_t<decltype(*member->value)>;
    if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::vector<std::string>>) {
      const auto& given = member->value;
      if (refusal || !given) return;
      auto checked = check(key, setting_text_of(*given));
      if (!checked) {
        refusal = std::move(checked).error();
        return;
      }
      patch.insert_or_assign(std::string(key), std::move(*checked));
    }
  });
  if (refusal) return Failure{std::move(*refusal)};
  return patch;
}

template <class Field>
Result<void> read_stored_member(const SettingMap& stored, std::string_view key, Field& out) {
  if constexpr (std::is_same_v<Field, std::string>) {
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_text(stored, key));
  } else if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_text_list(stored, key));
  } else if constexpr (kIsChoiceList<Field>) {
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_choice_list<typename Field::value_type>(stored, key));
  } else {
    static_assert(json::JsonEnum<Field>, "a stored member is a text, a closed set or a list of either");
    VELMORA_ASSIGN_OR_RETURN(out, read_setting_choice<Field>(stored, key));
  }
  return {};
}

template <class Record>
Result<void> fill_from_settings(const SettingMap& stored, Record& out, std::initializer_list<std::string_view> skip) {
  std::optional<AppError> failure;
  for_each_described_member(out, [&](std::string_view key, auto& member) {
    if constexpr (kIsStoredMember<std::remove_cvref_t<decltype(member)>>) {
      if (failure || std::find(skip.begin(), skip.end(), key) != skip.end()) return;
      auto read = read_stored_member(stored, key, member);
      if (!read) failure = std::move(read).error();
    }
  });
  if (failure) return std::move(*failure);
  return {};
}

// The keys fill_from_settings reads for Record, in declaration order.
template <class Record>
std::vector<std::string> stored_member_keys() {
  std::vector<std::string> keys;
  Record probe{};
  for_each_described_member(probe, [&](std::string_view key, const auto& member) {
    if constexpr (kIsStoredMember<std::remove_cvref_t<decltype(member)>>) keys.emplace_back(key);
  });
  return keys;
}

}  // namespace velmora::settings
