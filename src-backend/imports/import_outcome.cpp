#include "imports/import_outcome.hpp"

#include <boost/json/parse.hpp>

#include "base/json_writer.hpp"
#include "tables/rows/operation_logs.hpp"

namespace velmora::imports {

std::string_view landed_import_action(ImportOwner owner) {
  return owner == ImportOwner::Items ? "items_import_commit" : "clients_import_commit";
}

Result<void> record_landed_import(crud::CrudContext& shop, ImportOwner owner, const LandedImport& landed,
                                  std::string_view job_id) {
  boost::json::object payload;
  payload["import_session_id"] = landed.session_id;
  payload["result"] = landed.result;
  rows::operation_logs_Changes log;
  log.location_name = shop.scope.location_name;
  log.terminal_id = std::optional<std::string>(shop.scope.terminal_id);
  log.action = std::string(landed_import_action(owner));
  log.target_type = std::string(kLandedImportTarget);
  log.target_id = std::optional<std::string>(std::string(job_id));
  log.message = std::optional<std::string>("import committed");
  log.payload_json = std::optional<std::string>(json::write_ordered(payload));
  VELMORA_TRY(rows::insert_operation_logs_row(shop, std::move(log)));
  return {};
}

TextResult<std::optional<LandedImport>> find_landed_import(db::Connection& shop, ImportOwner owner,
                                                           std::string_view job_id) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, db::Statement::prepare(shop, "SELECT payload_json FROM operation_logs "
                                                                   "WHERE action = ?1 AND target_type = ?2 "
                                                                   "AND target_id = ?3 ORDER BY log_id LIMIT 1"));
  VELMORA_TRY(stmt.bind(1, std::string(landed_import_action(owner))));
  VELMORA_TRY(stmt.bind(2, std::string(kLandedImportTarget)));
  VELMORA_TRY(stmt.bind(3, std::string(job_id)));
  VELMORA_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return std::optional<LandedImport>{};
  boost::system::error_code ec;
  auto value = boost::json::parse(stmt.column_text(0), ec);
  const auto* object = ec ? nullptr : value.if_object();
  const auto* session = object ? object->if_contains("import_session_id") : nullptr;
  const auto* result = object ? object->if_contains("result") : nullptr;
  if (!session || !session->is_string() || !result) {
    return Failure{std::string("the landed record of import job ") + std::string(job_id) + " is unreadable"};
  }
  LandedImport landed;
  landed.session_id = std::string(session->as_string());
  landed.result = *result;
  return std::optional<LandedImport>(std::move(landed));
}

}  // namespace velmora::imports
