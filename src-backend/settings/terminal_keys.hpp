#pragma once

// Terminal API keys: the tenant's tax ID (trimmed, upper-cased, 9 bytes), "_",
// the UTC minute "%Y%m%d%H%M" and 28 letters "A" to "Z" drawn from the
// operating system's cryptographic random source (more than 128 bits). Only
// upper-case letters, digits and "_", so the credential check, which
// upper-cases the header, compares it unchanged.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/secure_random.hpp"

namespace velmora::settings {

inline constexpr std::size_t kApiKeyRandomLetters = 28;

using velmora::RandomBytes;

// The key, or "tax_id 无效，无法生成 API Key" for a tax ID that is not 9 bytes
// after trimming and upper-casing, or a failure text of the random source.
TextResult<std::string> make_terminal_api_key(std::string_view tax_id,
                                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                                              const RandomBytes& random = system_random_bytes);

// A key no terminal of the tenant holds yet: draws again on a collision (a
// few times), then CONFLICT. A maker failure is INVALID_INPUT with its text.
Result<std::string> make_unused_terminal_api_key(crud::CrudContext& ctx, std::string_view tax_id);

}  // namespace velmora::settings
