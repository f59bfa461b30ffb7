#pragma once

// The import kinds' rows, one per import owner: built here, where the kinds'
// bindings are visible, and handed to the state's after-commit services.

#include "app/state/import_kinds.hpp"

namespace velmora::app {

// The rows of the items and clients imports.
ImportKinds import_kinds();

}  // namespace velmora::app
