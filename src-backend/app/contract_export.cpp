#include "app/contract_export.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmora::app {

std::string capitalize_first_char(std::string_view word) {
  int32_t end = 0;
  UChar32 first;
  U8_NEXT(word.data(), end, static_cast<int32_t>(word.size()), first);
  std::string upper;
  icu::UnicodeString(first).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  upper.append(word.substr(static_cast<std::size_t>(end)));
  return upper;
}

// Placeholder until the action list and its type declarations exist.
CompiledContracts write_compiled_contracts() {
  return CompiledContracts{"// Velmora POS API contracts\nexport {};\n", "// Velmora POS action calls\nexport {};\n"};
}

}  // namespace velmora::app
