/*
 * Builds the status record of a commit job for its three states and converts it to and from the
 * JSON text that is stored.
 */
#include "clients/client_import_records.hpp"

#include <utility>

#include "base/json_writer.hpp"

namespace velmora::clients {

ClientImportCommitJobStatusPayload new_client_import_job_status(std::string job_id, std::int64_t total,
                                                                std::int64_t processed) {
  // The values are matched by position, so they must follow the declaration order of the struct.
  return {std::move(job_id), ImportJobState::Running, total, processed, std::nullopt, std::nullopt};
}

ClientImportCommitJobStatusPayload succeeded_client_import_job_status(std::string job_id, std::int64_t rows,
                                                                      ClientImportCommitPayload result) {
  // A job that succeeded has done all its rows, so one number serves as both total and processed.
  return {std::move(job_id), ImportJobState::Succeeded, rows, rows, result, std::nullopt};
}

ClientImportCommitJobStatusPayload failed_client_import_job_status(std::string job_id, std::int64_t total,
                                                                   std::int64_t processed, std::string error) {
  // Keeps `processed` as passed in, so the record shows how far the job came.
  return {std::move(job_id), ImportJobState::Failed, total, processed, std::nullopt, std::move(error)};
}

std::string write_client_import_job_status(const ClientImportCommitJobStatusPayload& status) {
  return json::write_ordered(json::encode(status));
}

TextResult<ClientImportCommitJobStatusPayload> parse_client_import_job_status(std::string_view text) {
  return json::decode_text<ClientImportCommitJobStatusPayload>(text);
}

}  // namespace velmora::clients
