/*
 * Holds one process-wide function pointer, atomically, and forwards each landed import to it;
 * until one is installed, recording does nothing and succeeds.
 */
#include "imports/import_outcome.hpp"

#include <atomic>

namespace velmora::imports {
namespace {

std::atomic<LandedImportWriter> g_writer{nullptr};

}  // namespace

void install_landed_import_writer(LandedImportWriter writer) { g_writer.store(writer); }

Result<void> record_landed_import(crud::CrudContext& shop, ImportOwner owner, const LandedImport& landed,
                                  std::string_view job_id) {
  // Loaded once, so the null check and the call use the same pointer even if another is installed
  // in between.
  auto writer = g_writer.load();
  if (!writer) return {};
  return writer(shop, owner, landed, job_id);
}

}  // namespace velmora::imports
