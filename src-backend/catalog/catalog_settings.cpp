#include "catalog/catalog_settings.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::catalog {

namespace {

constexpr std::array<std::string_view, 4> kCatalogLanguages = {"es", "cn", "en", "it"};

TextResult<std::string> catalog_languages(std::string_view key, std::string_view text) {
  std::array<bool, kCatalogLanguages.size()> present{};
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::size_t i = 0;
    while (i < kCatalogLanguages.size() && kCatalogLanguages[i] != piece) ++i;
    if (i == kCatalogLanguages.size()) return Failure{fmt::format("{} is invalid", key)};
    present[i] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kCatalogLanguages.size(); ++i) {
    if (!present[i]) continue;
    if (!out.empty()) out += ',';
    out += kCatalogLanguages[i];
  }
  if (out.empty()) return Failure{fmt::format("{} requires a language", key)};
  return out;
}

TextResult<std::string> price_list_id(std::string_view key, std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  std::string_view digits = trimmed;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  bool whole = !digits.empty() && digits.front() >= '0' && digits.front() <= '9' && ec == std::errc() && ptr == end;
  if (!whole || trimmed.front() == '-' || value <= 0)
    return Failure{fmt::format("{} must be empty or a price list id", key)};
  return std::to_string(value);
}

}  // namespace

TextResult<std::string> validate_catalog_store_setting(std::string_view key, std::string_view text) {
  if (key == "catalog_languages") return catalog_languages(key, text);
  if (key == "active_price_list_id") return price_list_id(key, text);
  return Failure{fmt::format("unsupported store setting: {}", key)};
}

}  // namespace velmora::catalog
