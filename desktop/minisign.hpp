#pragma once

// Verification of minisign signatures with OpenSSL: Ed25519 over the
// BLAKE2b-512 digest of the file ("ED"), or over the file itself ("Ed"),
// and the global signature over the signature and its trusted comment.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

// `public_key`: the key file's text (comment line, key line) or just the
// key line. `signature`: the .minisig file's text.
TextResult<void> verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data);

TextResult<std::string> base64_decode(std::string_view text);

}  // namespace velmora::desktop
