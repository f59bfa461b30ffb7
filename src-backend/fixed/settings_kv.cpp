#include "fixed/settings_kv.hpp"

#include <fmt/format.h>

#include "fixed/log.hpp"

namespace velmora::settings_kv {

TextResult<void> resolve_stored_settings(const SettingsMap& defaults, const SettingsMap& stored,
                                         const Canonicalizer& canonicalize,
                                         const std::function<void(std::string key, std::string value)>& sink) {
  for (const auto& [key, fallback] : defaults) {
    auto checked = canonicalize(key, fallback);
    if (!checked) return std::move(checked).error();
    if (*checked != fallback) return fmt::format("default {} is not canonical", key);
    std::string value = fallback;
    if (auto it = stored.find(key); it != stored.end()) {
      auto canonical = canonicalize(key, it->second);
      if (canonical) {
        value = std::move(*canonical);
      } else {
        logging::warn("velmora_pos_fixed::settings_kv", "invalid stored setting replaced by its default",
                      {{"key", key}, {"error", canonical.error()}});
      }
    }
    sink(key, std::move(value));
  }
  return {};
}

TextResult<SettingsMap> resolve_settings_with_defaults(const SettingsMap& defaults, const SettingsMap& stored,
                                                       const Canonicalizer& canonicalize) {
  SettingsMap out;
  auto done = resolve_stored_settings(defaults, stored, canonicalize,
                                      [&](std::string key, std::string value) { out.emplace(std::move(key), std::move(value)); });
  if (!done) return std::move(done).error();
  return out;
}

}  // namespace velmora::settings_kv
