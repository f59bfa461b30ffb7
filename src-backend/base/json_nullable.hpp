#pragma once

// A member that must be present but may be null: absence refuses the body,
// null gives none. Written as the value or null; TS "T | null".

#include <optional>

#include "base/json_value_codecs.hpp"

namespace velmora::json {

template <class T>
struct Nullable {
  std::optional<T> value;
  friend bool operator==(const Nullable&, const Nullable&) = default;
};

template <class U>
struct codec<Nullable<U>> {
  static bool read(Reader& r, Nullable<U>& out) { return codec<std::optional<U>>::read(r, out.value); }
  static boost::json::value write(const Nullable<U>& v) { return codec<std::optional<U>>::write(v.value); }
  static std::string ts(TsCollector& c) { return codec<std::optional<U>>::ts(c); }
};

}  // namespace velmora::json
