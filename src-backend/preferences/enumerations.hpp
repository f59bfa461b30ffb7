#pragma once

// Closed value sets of the preference settings. The wire text of a member is
// what a setting row stores, what the API carries and what the contract
// declares; a text is a member only when it equals a member's text exactly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_codec.hpp"

namespace velmora::preferences {

enum class ButtonBaseHeight { H40, H44, H48, H52, H56, H60 };
VELMORA_JSON_ENUM(ButtonBaseHeight, (H40, "40"), (H44, "44"), (H48, "48"), (H52, "52"), (H56, "56"), (H60, "60"))

enum class ModalControlSize { Compact, Standard, Large, ExtraLarge };
VELMORA_JSON_ENUM(ModalControlSize, (Compact, "compact"), (Standard, "standard"), (Large, "large"),
                  (ExtraLarge, "extra_large"))

enum class CustomerDisplayOutput { Screen, UsbVfd };
VELMORA_JSON_ENUM(CustomerDisplayOutput, (Screen, "screen"), (UsbVfd, "usb_vfd"))

enum class CustomerDisplayBaudRate { B9600, B19200, B38400 };
VELMORA_JSON_ENUM(CustomerDisplayBaudRate, (B9600, "9600"), (B19200, "19200"), (B38400, "38400"))

enum class CustomerDisplayCommandMode { Escpos, PlainText };
VELMORA_JSON_ENUM(CustomerDisplayCommandMode, (Escpos, "escpos"), (PlainText, "plain_text"))

enum class UiTextSize { Small, Medium, Large, ExtraLarge, Maximum };
VELMORA_JSON_ENUM(UiTextSize, (Small, "small"), (Medium, "medium"), (Large, "large"), (ExtraLarge, "extra_large"),
                  (Maximum, "maximum"))

enum class UiFontFamily { MonaSans, Arial, SegoeUi, NotoSansSc, SansSerif };
VELMORA_JSON_ENUM(UiFontFamily, (MonaSans, "mona_sans"), (Arial, "arial"), (SegoeUi, "segoe_ui"),
                  (NotoSansSc, "noto_sans_sc"), (SansSerif, "sans_serif"))

enum class UiTheme { White, Yellow };
VELMORA_JSON_ENUM(UiTheme, (White, "white"), (Yellow, "yellow"))

enum class CardTerminalSetting { Off, RedsysTpvpc };
VELMORA_JSON_ENUM(CardTerminalSetting, (Off, "off"), (RedsysTpvpc, "redsys_tpvpc"))

enum class RedsysTpvpcProtocolVersion { Unset, V5_1, V6_1, V8_1 };
VELMORA_JSON_ENUM(RedsysTpvpcProtocolVersion, (Unset, ""), (V5_1, "5.1"), (V6_1, "6.1"), (V8_1, "8.1"))

enum class CustomerLanguage { Es, Cn, En, It };
VELMORA_JSON_ENUM(CustomerLanguage, (Es, "es"), (Cn, "cn"), (En, "en"), (It, "it"))

enum class HomeWorkbenchSize { Small, Medium, Large };
VELMORA_JSON_ENUM(HomeWorkbenchSize, (Small, "small"), (Medium, "medium"), (Large, "large"))

enum class Currency { Eur };
VELMORA_JSON_ENUM(Currency, (Eur, "EUR"))

enum class UiLanguage { Cn, Es };
VELMORA_JSON_ENUM(UiLanguage, (Cn, "cn"), (Es, "es"))

enum class StoreRegion { Es, It };
VELMORA_JSON_ENUM(StoreRegion, (Es, "ES"), (It, "IT"))

// The member whose wire text equals the whole text (no trimming, exact case).
template <json::JsonEnum E>
std::optional<E> parse_enum_text(std::string_view text) {
  for (const auto& [value, wire] : json::codec<E>::info().entries) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

template <json::JsonEnum E>
std::string_view enum_text(E value) {
  return json::codec<E>::text(value);
}

// The wire texts in declaration order.
template <json::JsonEnum E>
std::vector<std::string_view> enum_texts() {
  return json::codec<E>::texts();
}

// Check of a normalised setting value against a set: the value unchanged, or
// "{key} is invalid".
template <json::JsonEnum E>
TextResult<std::string> check_enum_setting_value(std::string value, std::string_view key) {
  if (parse_enum_text<E>(value)) return value;
  return Failure{std::string(key) + " is invalid"};
}

// The language check names no key: "language is invalid".
TextResult<std::string> check_ui_language_value(std::string value);

// The catalog language whose wire text equals the whole text.
std::optional<CustomerLanguage> parse_catalog_language(std::string_view text);

// Declares the fifteen sets in the contract collector.
void declare_preference_enumerations(json::TsCollector& collector);

}  // namespace velmora::preferences
