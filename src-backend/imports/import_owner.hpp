#pragma once

// The two kinds of import by the records they stage: items and clients.

#include <string_view>

namespace velmora::imports {

enum class ImportOwner { Items, Clients };

// "items" or "clients".
std::string_view import_owner_text(ImportOwner owner);

}  // namespace velmora::imports
