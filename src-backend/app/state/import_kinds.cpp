/*
 * Writes and reads back the operation_logs row that proves an import job's rows landed, and wraps
 * an owner's import in the write its job runs. The writer and the reader agree on the action, the
 * target type, the job id and two payload keys, so those must change together. The recovery path
 * goes from the kind's row to the proof, then to the text of a succeeded record. No state is kept
 * here: the database handle and the kinds table come from the caller.
 */
#include "app/state/import_kinds.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "base/json_writer.hpp"
#include "tables/statement.hpp"
#include "tables/rows/operation_logs.hpp"

namespace velmora::app {

using imports::ImportOwner;

namespace {

constexpr std::string_view kLandedTarget = "import_job";

// Rows already written are found by this text, so a changed value would hide the proof of jobs
// that landed before.
std::string_view landed_action(ImportOwner owner) {
  return owner == ImportOwner::Items ? "items_import_commit" : "clients_import_commit";
}

}  // namespace

Result<void> log_landed_import(crud::CrudContext& shop, ImportOwner owner, const imports::LandedImport& landed,
                               std::string_view job_id) {
  boost::json::object payload;
  payload["import_session_id"] = landed.session_id;
  payload["result"] = landed.result;
  rows::operation_logs_Changes log;
  log.location_name = shop.scope.location_name;
  log.terminal_id = std::optional<std::string>(shop.scope.terminal_id);
  log.action = std::string(landed_action(owner));
  log.target_type = std::string(kLandedTarget);
  log.target_id = std::optional<std::string>(std::string(job_id));
  log.message = std::optional<std::string>("import committed");
  log.payload_json = std::optional<std::string>(json::write_ordered(payload));
  VELMORA_TRY(rows::insert_operation_logs_row(shop, std::move(log)));
  return {};
}

TextResult<std::optional<imports::LandedImport>> find_landed_import(sqlite3* shop, ImportOwner owner,
                                                                    std::string_view job_id) {
  // If a job has more than one proof row, the one with the lowest log_id answers.
  auto rows = crud::query_all(shop, "SELECT payload_json FROM operation_logs "
                                    "WHERE action = ?1 AND target_type = ?2 "
                                    "AND target_id = ?3 ORDER BY log_id LIMIT 1",
                              {std::string(landed_action(owner)), std::string(kLandedTarget), std::string(job_id)});
  if (!rows) return Failure{app_error_display(rows.error())};
  // No row is an answer, not an error: an empty optional means the job never landed, while a
  // failed query or a damaged payload gives a Failure.
  if (rows->empty()) return std::optional<imports::LandedImport>{};
  const auto* text = std::get_if<std::string>(&rows->front().front());
  boost::system::error_code ec;
  // A payload that is not text, does not parse or is not an object leaves both pointers below
  // null, so all these cases end in the same Failure.
  auto value = text ? boost::json::parse(*text, ec) : boost::json::value{};
  const auto* object = ec ? nullptr : value.if_object();
  const auto* session = object ? object->if_contains("import_session_id") : nullptr;
  const auto* result = object ? object->if_contains("result") : nullptr;
  if (!session || !session->is_string() || !result) {
    return Failure{"the landed record of import job " + std::string(job_id) + " is unreadable"};
  }
  return std::optional<imports::LandedImport>(imports::LandedImport{std::string(session->as_string()), *result});
}

imports::LandedJobRecord landed_job_record(const ImportKinds& kinds, sqlite3* shop) {
  return [&kinds, shop](ImportOwner owner, std::string_view job_id,
                        std::uint64_t total_rows) -> TextResult<std::optional<std::string>> {
    const ImportKind& kind = import_kind(kinds, owner);
    // Without a record function the shop database is not queried at all.
    if (!kind.terminal_record) return std::optional<std::string>{};
    VELMORA_ASSIGN_OR_RETURN(auto proof, find_landed_import(shop, owner, job_id));
    if (!proof) return std::optional<std::string>{};
    ImportJobTerminalStatus status;
    status.job_id = std::string(job_id);
    status.status = ImportJobStatus::succeeded;
    // The proof carries no row count. A landed import counts as whole, so a total of 120 gives 120
    // processed.
    status.total_rows = total_rows;
    status.processed_rows = total_rows;
    status.commit_result = std::move(proof->result);
    return std::optional<std::string>(kind.terminal_record(status, true));
  };
}

ImportJobBody import_job_write(const std::filesystem::path& user_data, const ImportJobInput& input,
                               ImportJobEntry entry) {
  // The body can run after this function has returned, so it owns copies of the path and the
  // input.
  return [data_path = user_data, input, entry = std::move(entry)](
             db::Connection& conn) -> Result<db::WriteOutput<ImportJobOutcome>> {
    auto counts = entry(conn, data_path, input);
    // A failed entry passes its error on, and no outcome or publish origin is made.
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

// One lookup serves both overloads: `auto&` becomes a const reference when Kinds is const.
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
