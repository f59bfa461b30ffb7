#include "base/environment_setting.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace velmora {

std::optional<std::uint64_t> positive_environment_setting(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  std::string_view view(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace velmora
