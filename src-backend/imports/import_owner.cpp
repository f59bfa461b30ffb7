/*
 * Maps an import's owner to its text; anything but Items reads as clients.
 */
#include "imports/import_owner.hpp"

namespace velmora::imports {

std::string_view import_owner_text(ImportOwner owner) { return owner == ImportOwner::Items ? "items" : "clients"; }

}  // namespace velmora::imports
