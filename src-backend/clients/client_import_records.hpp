/*
 * Defines the data that the client import exchanges and stores, along with the JSON description of
 * each record. The base is the set of eight importable fields: an enum, the source and row
 * structs, and three arrays that let other code walk the fields by index. On top of these stand
 * the summaries and pages sent out, the request bodies and queries, and the status of the commit
 * job. Adding a field means extending the enum, the structs, their JSON lists and the arrays
 * together.
 */
#pragma once

// Wire and stored records of the client import: the staged row, its summary
// and page, the requests of the seven clients_import actions and the job record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "catalog/item_import_records.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

using catalog::ImportIssueRepairAction;
using catalog::ImportJobState;
using catalog::ImportMappingBody;
using catalog::ImportRowStatus;

// The order is part of the contract: the numeric value is used as an index into kSourceMembers,
// and the column and policy arrays follow it too. Phone is 0 and Description is 7.
enum class ClientImportField {
  Phone,
  ClientTaxId,
  ClientName,
  Email,
  ClientCity,
  ClientAddress,
  ClientPostalCode,
  Description
};
// The texts are the JSON names of the values, so renaming one changes what requests and stored
// rows must contain.
VELMORA_JSON_ENUM(ClientImportField, (Phone, "phone"), (ClientTaxId, "client_tax_id"), (ClientName, "client_name"),
                  (Email, "email"), (ClientCity, "client_city"), (ClientAddress, "client_address"),
                  (ClientPostalCode, "client_postal_code"), (Description, "description"))

struct ClientImportSourcePayload {
  // Holds the imported values before any match: the phone is normalised and the others are
  // trimmed, and none means that the sheet gave no value. The tax id can still be invalid here.
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> email;
  std::optional<std::string> client_city;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> description;
  // Two sources are equal only if each field is none in both or holds the same text in both.
  friend bool operator==(const ClientImportSourcePayload&, const ClientImportSourcePayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportSourcePayload, (),
                    (phone, client_tax_id, client_name, email, client_city, client_address, client_postal_code,
                     description))

struct ClientImportExistingPayload {
  // A short copy of the matched client as it was at validation; it does not follow later changes
  // to the client.
  std::int64_t client_id = 0;
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  friend bool operator==(const ClientImportExistingPayload&, const ClientImportExistingPayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportExistingPayload, (), (client_id, phone, client_tax_id, client_name))

struct ClientImportRowPayload {
  // The decimal text of raw_row_index, set by both functions that build a row. Storing a
  // revalidated row relies on this id staying the same.
  std::string import_row_id;
  std::int64_t raw_row_index = 0;
  ImportRowStatus status = ImportRowStatus::New;
  // Set together with issue_field on an Issue row; both are none on a New or Changed row.
  std::optional<std::string> issue_reason;
  std::optional<ClientImportField> issue_field;
  // Present only when a client matched. The commit decides by this member, not by `status`,
  // whether to update or create.
  std::optional<std::int64_t> client_id;
  // The eight values as the row shows them: the imported value or, where that is missing, the one
  // of the matched client. On an issue row they are plain copies of `source`.
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> email;
  std::optional<std::string> client_city;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> description;
  // The imported values without anything filled in from a client. Revalidation and the merge at
  // commit start from here, so a filled-in value is never mistaken for an imported one.
  ClientImportSourcePayload source;
  // Set exactly when client_id is set.
  std::optional<ClientImportExistingPayload> existing;
  friend bool operator==(const ClientImportRowPayload&, const ClientImportRowPayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportRowPayload, (),
                    (import_row_id, raw_row_index, status, issue_reason, issue_field, client_id, phone, client_tax_id,
                     client_name, email, client_city, client_address, client_postal_code, description, source,
                     existing))
inline json::RecordMeta velmora_json_record_meta(const ClientImportRowPayload*) {
  // Static, because the returned meta refers to this array after the function has ended.
  static constexpr json::MemberMeta m[] = {
      {.member = "issue_reason",
       .doc = " Wire error code of the row's issue; the frontend shows `errors.codes.<code>`."}};
  return {.members = m};
}

// The eight values of a source or a row, in field order.
inline constexpr std::array<std::optional<std::string> ClientImportSourcePayload::*, 8> kSourceMembers = {
    &ClientImportSourcePayload::phone,          &ClientImportSourcePayload::client_tax_id,
    &ClientImportSourcePayload::client_name,    &ClientImportSourcePayload::email,
    &ClientImportSourcePayload::client_city,    &ClientImportSourcePayload::client_address,
    &ClientImportSourcePayload::client_postal_code, &ClientImportSourcePayload::description};
// Index i must name the same field here as in kSourceMembers, since rows are filled by copying
// member i to member i.
inline constexpr std::array<std::optional<std::string> ClientImportRowPayload::*, 8> kRowMembers = {
    &ClientImportRowPayload::phone,          &ClientImportRowPayload::client_tax_id,
    &ClientImportRowPayload::client_name,    &ClientImportRowPayload::email,
    &ClientImportRowPayload::client_city,    &ClientImportRowPayload::client_address,
    &ClientImportRowPayload::client_postal_code, &ClientImportRowPayload::description};
// Turns a loop index back into its field, for example 1 into ClientTaxId, so that an issue can
// name the field at fault.
inline constexpr std::array<ClientImportField, 8> kClientImportFields = {
    ClientImportField::Phone,         ClientImportField::ClientTaxId,   ClientImportField::ClientName,
    ClientImportField::Email,         ClientImportField::ClientCity,    ClientImportField::ClientAddress,
    ClientImportField::ClientPostalCode, ClientImportField::Description};

// One entry stands for one field with issues: how many there are and which repairs may be applied
// to them.
struct ClientImportIssueFieldSummaryPayload {
  ClientImportField field = ClientImportField::ClientName;
  std::int64_t count = 0;
  std::vector<ImportIssueRepairAction> allowed_actions;
  friend bool operator==(const ClientImportIssueFieldSummaryPayload&,
                         const ClientImportIssueFieldSummaryPayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportIssueFieldSummaryPayload, (), (field, count, allowed_actions))

struct ClientImportSummaryPayload {
  std::int64_t total = 0;
  // The underscore is needed because `new` is a C++ keyword.
  std::int64_t new_ = 0;
  std::int64_t changed = 0;
  std::int64_t issue = 0;
  // Rows dropped as duplicates are gone from the live rows, so their number is kept separately;
  // the reclassification pass adds to it.
  std::int64_t removed_duplicates = 0;
  std::vector<ClientImportIssueFieldSummaryPayload> issue_fields;
  friend bool operator==(const ClientImportSummaryPayload&, const ClientImportSummaryPayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportSummaryPayload, (), (total, new_, changed, issue, removed_duplicates, issue_fields))

struct ClientImportPagePayload {
  // The summary travels with the rows, so a client of the API gets the totals and the page from
  // one answer.
  ClientImportSummaryPayload summary;
  std::vector<ClientImportRowPayload> rows;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(ClientImportPagePayload, (), (summary, rows, pagination))

struct ClientImportPreviewPayload {
  // A page like the one above plus the session id, which the later requests have to send back.
  std::string import_session_id;
  ClientImportSummaryPayload summary;
  std::vector<ClientImportRowPayload> rows;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(ClientImportPreviewPayload, (), (import_session_id, summary, rows, pagination))

struct ClientImportPreviewBody {
  std::string import_session_id;
  ImportMappingBody mapping;
};
VELMORA_JSON_RECORD(ClientImportPreviewBody, (), (import_session_id, mapping))

struct ClientImportPageQuery {
  std::string import_session_id;
  // None is distinct from a given page here, whereas the bodies further down carry plain numbers
  // with a default.
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<ImportRowStatus> status;
};
VELMORA_JSON_RECORD(ClientImportPageQuery, (), (import_session_id, page, page_size, status))
inline json::RecordMeta velmora_json_record_meta(const ClientImportPageQuery*) {
  // Marks the members that the TypeScript side may leave out; import_session_id is not listed and
  // stays required.
  static constexpr json::MemberMeta m[] = {{.member = "page", .ts_optional = true},
                                           {.member = "page_size", .ts_optional = true},
                                           {.member = "status", .ts_optional = true}};
  return {.members = m};
}

// An edit of one staged row, found by import_row_id. The fields are ClearableText and not plain
// optionals, so leaving a field alone and emptying it can be told apart.
struct ClientImportRowUpdateBody {
  std::string import_row_id;
  ClearableText phone;
  ClearableText client_tax_id;
  ClearableText client_name;
  ClearableText email;
  ClearableText client_city;
  ClearableText client_address;
  ClearableText client_postal_code;
  ClearableText description;
};
VELMORA_JSON_RECORD(ClientImportRowUpdateBody, (),
                    (import_row_id, phone, client_tax_id, client_name, email, client_city, client_address,
                     client_postal_code, description))

struct ClientImportIssueRepairBody {
  // Names a field and not a row, so one repair is addressed to the issues of that field.
  ClientImportField field = ClientImportField::ClientName;
  ImportIssueRepairAction action = ImportIssueRepairAction::SetValue;
  // Optional, so that a repair can be sent without a value.
  std::optional<std::string> value;
};
VELMORA_JSON_RECORD(ClientImportIssueRepairBody, (), (field, action, value))
inline json::RecordMeta velmora_json_record_meta(const ClientImportIssueRepairBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "value", .ts_optional = true}};
  return {.members = m};
}

// Carries row edits and field repairs in one request, together with the page and filter to be
// shown.
struct ClientImportRowsBody {
  std::string import_session_id;
  std::int64_t page = 1;
  // The same default as in ClientImportRemoveRowBody; keep the two equal so that both requests
  // show the same page.
  std::int64_t page_size = 500;
  std::optional<ImportRowStatus> status;
  std::vector<ClientImportRowUpdateBody> rows;
  std::vector<ClientImportIssueRepairBody> issue_repairs;
};
VELMORA_JSON_RECORD(ClientImportRowsBody, (), (import_session_id, page, page_size, status, rows, issue_repairs))
inline json::RecordMeta velmora_json_record_meta(const ClientImportRowsBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "status", .ts_optional = true}};
  return {.members = m};
}

struct ClientImportRemoveRowBody {
  std::string import_session_id;
  std::string import_row_id;
  std::int64_t page = 1;
  std::int64_t page_size = 500;
  // None means no status filter.
  std::optional<ImportRowStatus> status;
};
VELMORA_JSON_RECORD(ClientImportRemoveRowBody, (), (import_session_id, import_row_id, page, page_size, status))
inline json::RecordMeta velmora_json_record_meta(const ClientImportRemoveRowBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "status", .ts_optional = true}};
  return {.members = m};
}

struct ClientImportFieldPolicyBody {
  ClientImportField field = ClientImportField::Phone;
  // False is the cautious choice: a stored value is kept and the import only fills fields that are
  // empty.
  bool overwrite_existing = false;
};
VELMORA_JSON_RECORD(ClientImportFieldPolicyBody, (), (field, overwrite_existing))

struct ClientImportCommitBody {
  std::string import_session_id;
  // A list of field and flag pairs, while the commit takes an array of eight flags. Position i of
  // that array belongs to the field with enum value i.
  std::vector<ClientImportFieldPolicyBody> field_policies;
};
VELMORA_JSON_RECORD(ClientImportCommitBody, (), (import_session_id, field_policies))

struct ClientImportCommitStatusQuery {
  std::string import_session_id;
  // The id handed out in ClientImportJobStarted; together with the session it names the job to ask
  // about.
  std::string job_id;
};
VELMORA_JSON_RECORD(ClientImportCommitStatusQuery, (), (import_session_id, job_id))

struct ClientImportSessionQuery {
  std::string import_session_id;
};
VELMORA_JSON_RECORD(ClientImportSessionQuery, (), (import_session_id))

struct ClientImportJobStarted {
  std::string job_id;
  // A job is announced as running; its outcome is read from the status record.
  ImportJobState status = ImportJobState::Running;
};
VELMORA_JSON_RECORD(ClientImportJobStarted, (), (job_id, status))

struct ImportSessionDeleted {
  bool deleted = true;
};
VELMORA_JSON_RECORD(ImportSessionDeleted, (), (deleted))

struct ClientImportCommitPayload {
  // Matched rows that change nothing are in neither count: 10 rows with 4 new ones and 6 matched,
  // 2 of them without a change, give created 4 and updated 4.
  std::int64_t created = 0;
  std::int64_t updated = 0;
  friend bool operator==(const ClientImportCommitPayload&, const ClientImportCommitPayload&) = default;
};
VELMORA_JSON_RECORD(ClientImportCommitPayload, (), (created, updated))

struct ClientImportCommitJobStatusPayload {
  // The builders below fill this struct by position, so its members must not be reordered without
  // changing them.
  std::string job_id;
  ImportJobState status = ImportJobState::Running;
  std::int64_t total_rows = 0;
  std::int64_t processed_rows = 0;
  // Among the builders, only the one for success sets `result` and only the one for failure sets
  // `error`; a running job has neither.
  std::optional<ClientImportCommitPayload> result;
  std::optional<std::string> error;
  friend bool operator==(const ClientImportCommitJobStatusPayload&,
                         const ClientImportCommitJobStatusPayload&) = default;
  // Lets a stored status that has additional members still be read, instead of failing on the
  // unknown ones.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(ClientImportCommitJobStatusPayload, (),
                    (job_id, status, total_rows, processed_rows, result, error))

ClientImportCommitJobStatusPayload new_client_import_job_status(std::string job_id, std::int64_t total,
                                                                std::int64_t processed);
// `rows` becomes both the total and the processed count.
ClientImportCommitJobStatusPayload succeeded_client_import_job_status(std::string job_id, std::int64_t rows,
                                                                      ClientImportCommitPayload result);
ClientImportCommitJobStatusPayload failed_client_import_job_status(std::string job_id, std::int64_t total,
                                                                   std::int64_t processed, std::string error);
// The stored text, compact, members in declaration order; and its reading.
std::string write_client_import_job_status(const ClientImportCommitJobStatusPayload& status);
// Text that does not decode gives a failure with a message, so the caller has to test the result
// before using it.
TextResult<ClientImportCommitJobStatusPayload> parse_client_import_job_status(std::string_view text);

}  // namespace velmora::clients

// These lines stand after the namespace has closed, which is why each type is written with its
// full name.
VELMORA_JSON_COMPILED(velmora::clients::ClientImportRowPayload)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportPagePayload)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportPreviewPayload)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportPreviewBody)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportPageQuery)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportRowsBody)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportRemoveRowBody)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportCommitBody)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportCommitStatusQuery)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportSessionQuery)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportJobStarted)
VELMORA_JSON_COMPILED(velmora::clients::ImportSessionDeleted)
VELMORA_JSON_COMPILED(velmora::clients::ClientImportCommitJobStatusPayload)
