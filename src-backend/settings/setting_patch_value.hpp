#pragma once

// A member of a settings update body. Absent or null leaves the setting as it
// is; the value is read as T (a setting text is any string) while the contract
// declares the member as Declared (the setting's value set). PatchMember wraps
// it so that the array form of the body may stop before its last member.

#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "base/json_codec.hpp"

namespace velmora::settings {

template <class T, class Declared = T>
struct SettingPatchValue {
  std::optional<T> value;
};

template <class T, class Declared = T>
using PatchMember = json::Defaulted<SettingPatchValue<T, Declared>>;

}  // namespace velmora::settings

namespace velmora::json {

template <class T, class Declared>
struct codec<settings::SettingPatchValue<T, Declared>> {
  static bool read(Reader& r, settings::SettingPatchValue<T, Declared>& out) {
    return codec<std::optional<T>>::read(r, out.value);
  }
  static boost::json::value write(const settings::SettingPatchValue<T, Declared>& v) {
    return codec<std::optional<T>>::write(v.value);
  }
  static std::string ts(TsCollector& c) { return codec<Declared>::ts(c); }
};

}  // namespace velmora::json
