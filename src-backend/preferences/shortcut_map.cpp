/*
 * Checks the JSON text that assigns shortcut keys to screen actions, and can rewrite it in one
 * fixed form. Text is parsed to an object, each section is checked against its own list of
 * actions, and each key against the key rules; the first problem found becomes the message.
 * Normalizing writes the object out again and then runs the same validation on the result. The
 * functions share only constant tables, so calls do not affect each other.
 */
#include "preferences/shortcut_map.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace velmora::preferences {

namespace {

constexpr std::string_view kHomeActions[] = {
    "drop_off_tab",   "pickup_tab",  "drop_off_confirm",    "drop_off_collect", "pickup_checkout", "delivery_date",
    "ticket_notes",   "edit_order_discount", "gift_card",   "auto_print",       "open_cash_drawer", "clear_order",
    "hold_order",     "edit_quantity", "edit_price",        "edit_line_discount", "delete_last_item"};

// The size of this list is also the number of actions a tender section must have, so adding a name
// here makes stored maps without it invalid.
constexpr std::string_view kTenderActions[] = {"tender_cash", "tender_card", "tender_mixed", "tender_print"};

// These keys are accepted alone or with one modifier. Names outside the list, such as F12 or
// Escape, are refused.
constexpr std::string_view kNamedKeys[] = {"F1",       "F2",         "F3",         "F4",         "F5",
                                           "F6",       "F7",         "F8",         "F9",         "F10",
                                           "F11",      "End",        "Home",       "Pause",      "Insert",
                                           "Delete",   "PageUp",     "NumLock",    "PageDown",   "CapsLock",
                                           "ScrollLock", "PrintScreen", "ContextMenu"};

// Entries are whole strings, not single characters, because some take several bytes in UTF-8, the
// euro sign three.
constexpr std::string_view kSymbolKeys[] = {"/", "+", "\"", "!", "\u00B7", "$", "%", "&",  "(", ")", "=",
                                            "?", "@", "#",  "\u20AC", "^", "*", "_", "-", ":", ";", ".",
                                            ",", "<", ">",  "[", "]",  "{", "}", "\\", "|", "~"};

// Compared with the whole text, so Ctrl+- is refused while Alt+- passes.
constexpr std::string_view kReservedShortcuts[] = {"Alt+F4", "Ctrl++", "Ctrl+=", "Ctrl+-", "Ctrl+0"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view text) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::span<const std::string_view> home_shortcut_actions() { return kHomeActions; }
std::span<const std::string_view> tender_shortcut_actions() { return kTenderActions; }

bool is_allowed_shortcut_key(std::string_view text) {
  std::string_view modifier;
  std::string_view key = text;
  // Splitting at the first plus lets the plus sign itself be a key: Alt++ gives Alt and +. It also
  // limits a shortcut to one modifier, since Ctrl+Shift+K leaves the key Shift+K, which no list
  // holds.
  const auto plus = text.find('+');
  const bool has_modifier = plus != std::string_view::npos;
  if (has_modifier) {
    modifier = text.substr(0, plus);
    key = text.substr(plus + 1);
    if (modifier != "Alt" && modifier != "Ctrl" && modifier != "Shift") return false;
  }
  if (contains(kReservedShortcuts, text)) return false;
  const bool ctrl_or_alt = modifier == "Ctrl" || modifier == "Alt";
  // Symbols come before the single-character rule, which would refuse them as neither letter nor
  // digit. The slash is the one symbol allowed alone; Shift+/ is refused.
  if (contains(kSymbolKeys, key)) return ctrl_or_alt || (!has_modifier && key == "/");
  if (key.size() == 1) {
    const char c = key[0];
    // Only capitals and digits count, and only with Ctrl or Alt: Ctrl+K passes, while Ctrl+k,
    // Shift+K and K do not.
    return ctrl_or_alt && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  return contains(kNamedKeys, key);
}

TextResult<boost::json::object> parse_home_shortcut_map_object(std::string_view text) {
  json::Reader reader(text);
  boost::json::value value;
  // The end check refuses text that continues after a complete value.
  if (!reader.read_any(value) || !reader.end_document())
    return Failure{std::string("home_shortcut_map must be valid JSON")};
  if (!value.is_object()) return Failure{std::string("home_shortcut_map must be an object")};
  return std::move(value.get_object());
}

TextResult<std::set<std::string, std::less<>>> check_shortcut_section(const boost::json::value& section,
                                                                      std::string_view section_name,
                                                                      std::span<const std::string_view> allowed) {
  if (!section.is_object()) return Failure{fmt::format("home_shortcut_map.{} is required", section_name)};
  const auto& object = section.get_object();
  std::vector<std::string_view> actions;
  for (const auto& member : object) actions.push_back(member.key());
  // Sorting makes the first reported problem independent of the order in which the text lists its
  // members.
  std::sort(actions.begin(), actions.end());
  std::set<std::string, std::less<>> present;
  // The set lives for one section, so home and tender may both use F1, but two home actions may
  // not.
  std::set<std::string, std::less<>> used_keys;
  for (std::string_view action : actions) {
    if (!contains(allowed, action)) return Failure{fmt::format("home_shortcut_map.{}.{} is invalid", section_name, action)};
    const auto& value = object.at(action);
    // Null means the action is listed without a key. It counts as present and takes no key, so
    // several actions may be null.
    if (value.is_null()) {
      present.emplace(action);
      continue;
    }
    if (!value.is_string() || !is_allowed_shortcut_key(value.get_string()))
      return Failure{fmt::format("home_shortcut_map.{}.{} is not an allowed key", section_name, action)};
    std::string_view key = value.get_string();
    if (used_keys.contains(key)) return Failure{fmt::format("home_shortcut_map.{} must not reuse {}", section_name, key)};
    used_keys.emplace(key);
    present.emplace(action);
  }
  return present;
}

TextResult<std::string> validate_home_shortcut_map(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(auto object, parse_home_shortcut_map_object(text));
  // Exactly two members, with both names found, rules out a third.
  if (object.size() != 2 || !object.contains("home") || !object.contains("tender"))
    return Failure{std::string("home_shortcut_map must contain only home and tender")};
  VELMORA_TRY(check_shortcut_section(object.at("home"), "home", kHomeActions));
  VELMORA_ASSIGN_OR_RETURN(auto tender, check_shortcut_section(object.at("tender"), "tender", kTenderActions));
  // A home section may leave actions out, but tender must list all four. Names are already known
  // to be allowed and distinct, so comparing the sizes is enough.
  if (tender.size() != std::size(kTenderActions)) return Failure{std::string("home_shortcut_map.tender is incomplete")};
  return std::string(text);
}

TextResult<std::string> normalize_home_shortcut_map(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(auto object, parse_home_shortcut_map_object(text));
  std::string compact = json::write_sorted(boost::json::value(std::move(object)));
  // Validating the rewritten text means the returned string is the very one that was checked.
  return validate_home_shortcut_map(compact);
}

}  // namespace velmora::preferences
