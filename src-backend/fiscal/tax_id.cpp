/*
 * Decides whether a nine-character Spanish tax identifier is well formed and its last character
 * agrees with the rest. The first character picks the rule: a remainder by 23 for digits, X, Y and
 * Z, and a control digit for other letters. Two wrappers normalise the text first and differ in
 * how they treat a blank one; the legal-entity test looks at the first character alone.
 */
#include "fiscal/tax_id.hpp"

#include "base/text.hpp"

namespace velmora::fiscal {
namespace {

// The order is the rule: the remainder by 23 is the index. 12345678 leaves 14, which is Z.
constexpr std::string_view kPersonLetters = "TRWAGMYFPDXBNJZSQVHLCKE";
// Indexed by the control digit, so J stands for 0 and D for 4.
constexpr std::string_view kEntityLetters = "JABCDEFGHI";
constexpr std::string_view kEntityFirstLetters = "ABCDEFGHJNPQRSUVW";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Control digit of seven digits (odd places doubled, digits of the product summed).
int control_digit(std::string_view seven) {
  int sum = 0;
  for (std::size_t i = 0; i < seven.size(); ++i) {
    int d = seven[i] - '0';
    if (i % 2 == 0) {
      d *= 2;
      // Subtracting 9 adds the two digits of a product from 10 to 18: 14 gives 5.
      sum += d < 10 ? d : d - 9;
    } else {
      sum += d;
    }
  }
  // The outer remainder turns 10 into 0 when the sum ends in 0. For 1234567 the sum is 26 and the
  // result 4.
  return (10 - sum % 10) % 10;
}

}  // namespace

TextResult<void> check_spanish_tax_id(std::string_view id) {
  const std::string invalid(kTaxIdInvalid);
  if (id.size() != 9) return invalid;
  for (char c : id) {
    if (!is_digit(c) && !is_upper(c)) return invalid;
  }
  const char first = id[0];
  const char last = id[8];
  const std::string_view middle = id.substr(1, 7);
  if (is_digit(first)) {
    // Must come before std::stol, which would stop quietly at a letter.
    if (!all_digits(id.substr(0, 8))) return invalid;
    const long number = std::stol(std::string(id.substr(0, 8)));
    return last == kPersonLetters[static_cast<std::size_t>(number % 23)] ? TextResult<void>{} : invalid;
  }
  if (!all_digits(middle)) return invalid;
  if (first == 'X' || first == 'Y' || first == 'Z') {
    // X, Y and Z act as a leading 0, 1 or 2: Y1234567 is computed as 11234567, remainder 10,
    // letter X.
    const long number = (first - 'X') * 10'000'000L + std::stol(std::string(middle));
    return last == kPersonLetters[static_cast<std::size_t>(number % 23)] ? TextResult<void>{} : invalid;
  }
  const int control = control_digit(middle);
  const char digit = static_cast<char>('0' + control);
  const char letter = kEntityLetters[static_cast<std::size_t>(control)];
  // Has to precede the lookup below, whose list lacks these three letters.
  if (first == 'K' || first == 'L' || first == 'M') return last == letter ? TextResult<void>{} : invalid;
  if (kEntityFirstLetters.find(first) == std::string_view::npos) return invalid;
  bool ok = false;
  switch (first) {
    case 'A': case 'B': case 'E': case 'H': ok = last == digit; break;
    case 'P': case 'Q': case 'S': ok = last == letter; break;
    // The other listed letters accept either form of the control character.
    default: ok = last == digit || last == letter; break;
  }
  return ok ? TextResult<void>{} : invalid;
}

TextResult<std::string> validate_tax_id(std::string_view text) {
  std::string normalized = trim_uppercase(text);
  if (normalized.empty()) return Failure{std::string(kTaxIdInvalid)};
  VELMORA_TRY(check_spanish_tax_id(normalized));
  return normalized;
}

TextResult<std::optional<std::string>> normalize_optional_tax_id(std::optional<std::string_view> text) {
  std::string normalized = trim_uppercase(text.value_or(""));
  if (normalized.empty()) return std::optional<std::string>{};
  VELMORA_TRY(check_spanish_tax_id(normalized));
  return std::optional<std::string>(std::move(normalized));
}

bool is_legal_entity_tax_id(std::string_view tax_id) {
  const std::string normalized = trim_uppercase(tax_id);
  if (normalized.empty()) return true;
  const char first = normalized.front();
  if (is_digit(first)) return false;
  return std::string_view("KLMXYZ").find(first) == std::string_view::npos;
}

}  // namespace velmora::fiscal
