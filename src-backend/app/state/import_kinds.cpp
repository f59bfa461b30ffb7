#include "app/state/import_kinds.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora::app {

using imports::ImportOwner;

ImportJobBody import_job_write(const std::filesystem::path& user_data, const ImportJobInput& input,
                               ImportJobEntry entry) {
  return [data_path = user_data, input, entry = std::move(entry)](
             db::Connection& conn) -> Result<db::WriteOutput<ImportJobOutcome>> {
    auto counts = entry(conn, data_path, input);
    if (!counts) return std::move(counts).error();
    db::WriteOutput<ImportJobOutcome> out;
    out.value = ImportJobOutcome{true, input.total_rows, std::nullopt, std::move(*counts)};
    // The whole tenant learns of the rows, the committing terminal too.
    out.origin.scope = db::PublishScope::Store;
    out.origin.terminal = input.terminal;
    return out;
  };
}

namespace {

template <class Kinds>
auto& row_of(Kinds& kinds, ImportOwner owner) {
  auto row = std::find_if(kinds.begin(), kinds.end(), [owner](const ImportKind& kind) { return kind.owner == owner; });
  if (row == kinds.end()) std::abort();  // the table holds a row for every owner
  return *row;
}

}  // namespace

ImportKind& import_kind(ImportKinds& kinds, ImportOwner owner) { return row_of(kinds, owner); }
const ImportKind& import_kind(const ImportKinds& kinds, ImportOwner owner) { return row_of(kinds, owner); }

}  // namespace velmora::app
