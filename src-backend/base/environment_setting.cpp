#include "base/environment_setting.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace velmora {
namespace {

// Longest part of a refused value the refusal repeats.
constexpr std::size_t kShownValueBytes = 64;

// The value in double quotes, on one line: quotes, backslashes and bytes
// outside printable ASCII escaped, cut at kShownValueBytes.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < kShownValueBytes; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  if (value.size() > kShownValueBytes) out += fmt::format(" (cut, {} bytes)", value.size());
  return out;
}

}  // namespace

TextResult<std::optional<std::uint64_t>> read_whole_setting(const WholeSetting& setting) {
  const char* text = std::getenv(std::string(setting.name).c_str());
  if (!text) return std::optional<std::uint64_t>{};
  const std::string_view view(text);
  std::uint64_t value = 0;
  // from_chars takes no sign, space or prefix; digits alone, every one read.
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  const bool digits = !view.empty() && ec == std::errc{} && end == view.data() + view.size();
  if (digits && value >= setting.least && value <= setting.most) return std::optional<std::uint64_t>{value};
  return Failure{fmt::format("{}={} is not a whole number from {} to {}", setting.name, quoted(view), setting.least,
                             setting.most)};
}

TextResult<void> check_whole_settings(std::span<const WholeSetting> settings) {
  for (const auto& setting : settings) {
    auto read = read_whole_setting(setting);
    if (!read) return Failure{std::move(read).error()};
  }
  return {};
}

std::uint64_t whole_setting_or(const WholeSetting& setting, std::uint64_t fallback) {
  auto read = read_whole_setting(setting);
  return read && *read ? **read : fallback;
}

}  // namespace velmora
