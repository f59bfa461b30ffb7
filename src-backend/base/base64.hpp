#pragma once

// Standard Base64 (RFC 4648 section 4): the one encoder, and the one decoder
// of Base64 texts that reach the system, which reads them strictly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The bytes of a canonical standard Base64 text: alphabet A-Z a-z 0-9 + /,
// length a multiple of 4, exactly the padding required, zero unused bits in
// the last symbol, nothing else (no white space, no line breaks). Nullopt
// for any other text. The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// The canonical standard Base64 text of the bytes: padded, no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace velmora
