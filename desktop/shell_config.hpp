#pragma once

// The installer's language: the file's text with trailing NULs removed,
// other NULs as line feeds, trimmed and lower-cased; "es" or "cn", else none.

#include <optional>
#include <string>

namespace velmora::desktop {

std::optional<std::string> decode_installer_language(std::string raw);
std::optional<std::string> read_installer_language();

}  // namespace velmora::desktop
