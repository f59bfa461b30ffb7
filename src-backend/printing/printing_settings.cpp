/*
 * Checks a new printing setting and returns the text to store or a failure message. The two public
 * validators each hand their own rule table to dispatch, which finds the row for the key and calls
 * its check. A check either normalises the text, matches it against an enum's wire names, or
 * returns it as it came. The tables hold plain function pointers and nothing here keeps state, so
 * calls are independent of one another.
 */
#include "printing/printing_settings.hpp"

#include <vector>

#include <fmt/format.h>

#include "shop/settings_kv.hpp"
#include "base/text.hpp"

namespace velmora::printing {

namespace {

using Check = TextResult<std::string> (*)(std::string_view key, std::string_view text);

struct PrintingRule {
  std::string_view key;
  Check check;
};

TextResult<std::string> invalid(std::string_view key) { return Failure{fmt::format("{} is invalid", key)}; }

// Compares the already normalised text with the wire names of E, exactly and with case. What it
// returns is what gets stored, so callers decide beforehand how much trimming or lowercasing the
// user's text is given.
template <json::JsonEnum E>
TextResult<std::string> member(std::string_view key, std::string value) {
  for (const auto& [m, wire] : json::codec<E>::info().entries) {
    (void)m;
    if (wire == value) return value;
  }
  return invalid(key);
}

TextResult<std::string> boolean(std::string_view key, std::string_view text) { return parse_bool_setting(key, text); }
TextResult<std::string> unchanged(std::string_view, std::string_view text) { return std::string(text); }

// Trims but keeps case: " 58mm " is stored as "58mm", while "BELL" does not match "bell" and is
// refused.
template <json::JsonEnum E>
TextResult<std::string> trimmed_member(std::string_view key, std::string_view text) {
  return member<E>(key, std::string(trim_white_space(text)));
}
// Trims and lowercases, so " VALE " becomes "vale" and matches. This suits enums whose wire names
// are all lowercase; an uppercase wire name could not match.
template <json::JsonEnum E>
TextResult<std::string> lower_member(std::string_view key, std::string_view text) {
  return member<E>(key, trim_lowercase(text));
}
// Takes the text exactly as given, because wire names such as "A4" carry a capital; " A4" and "a4"
// are both refused.
template <json::JsonEnum E>
TextResult<std::string> whole_member(std::string_view key, std::string_view text) {
  return member<E>(key, std::string(text));
}

constexpr PrintingRule kStoreRules[] = {
    {"gift_card_receipt_title", lower_member<GiftCardReceiptTitle>},
    {"order_barcode_print_enabled", boolean},
    {"receipt_tax_breakdown_print_enabled", boolean},
};

constexpr PrintingRule kTerminalRules[] = {
    {"receipt_auto_print", boolean},
    {"invoice_auto_print", boolean},
    {"cash_drawer_shortcut_enabled", boolean},
    {"printer_cut_after_print_enabled", boolean},
    {"ticket_store_copy_enabled", boolean},
    {"cash_drawer_open_on_checkout_methods", normalize_checkout_methods},
    {"default_print_terminal", unchanged},
    {"invoice_print_terminal", unchanged},
    {"header_text", unchanged},
    {"footer_text", unchanged},
    {"receipt_printer_id", unchanged},
    {"invoice_printer_id", unchanged},
    {"label_printer_id", unchanged},
    {"cash_drawer_template", trimmed_member<CashDrawerTemplate>},
    {"paper_size", trimmed_member<ThermalPaperSize>},
    {"receipt_print_mode", lower_member<ReceiptPrintMode>},
    {"invoice_print_method", lower_member<InvoicePrintMethod>},
    {"invoice_paper_size", whole_member<InvoicePaperSize>},
};

// The key is passed on to the check so that its message can name it; scope appears only in the
// message for an unknown key.
template <std::size_t N>
TextResult<std::string> dispatch(const PrintingRule (&rules)[N], std::string_view scope, std::string_view key,
                                 std::string_view text) {
  for (const auto& rule : rules) {
    if (rule.key == key) return rule.check(key, text);
  }
  return Failure{fmt::format("unsupported {} setting: {}", scope, key)};
}

}  // namespace

TextResult<std::string> normalize_checkout_methods(std::string_view key, std::string_view text) {
  auto methods = json::decode_text<std::vector<std::string>>(text);
  if (!methods.ok()) return Failure{fmt::format("{} must be a string array", key)};
  const auto& m = *methods;
  // Order and uniqueness follow from fixed positions: ["card","cash"] fails at m[0] and
  // ["cash","cash"] at m[1].
  bool ordered_set = m.empty() || (m.size() == 1 && (m[0] == "cash" || m[0] == "card")) ||
                     (m.size() == 2 && m[0] == "cash" && m[1] == "card");
  if (!ordered_set) return Failure{std::string("cash_drawer_open_on_checkout_methods must be an ordered set of cash and card")};
  // Writing the list anew drops the caller's spacing, so equal choices are stored as equal text.
  boost::json::array out;
  for (const auto& method : m) out.emplace_back(method);
  return json::write_ordered(out);
}

TextResult<std::string> validate_printing_store_setting(std::string_view key, std::string_view text) {
  return dispatch(kStoreRules, "store", key, text);
}

TextResult<std::string> validate_printing_terminal_setting(std::string_view key, std::string_view text) {
  return dispatch(kTerminalRules, "terminal", key, text);
}

TextResult<std::string> accept_setting_text(std::string_view text) { return std::string(text); }

// ts_type is called for its effect on the collector, hence the discarded results.
void declare_printing_setting_enumerations(json::TsCollector& collector) {
  (void)json::ts_type<CashDrawerCheckoutMethod>(collector);
  (void)json::ts_type<GiftCardReceiptTitle>(collector);
}

}  // namespace velmora::printing
