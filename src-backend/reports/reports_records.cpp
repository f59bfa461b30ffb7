/*
 * Holds the JSON member notes of the report records and copies a print request into a plain query,
 * so that both kinds of request can share the same report code.
 */
#include "reports/reports_records.hpp"

namespace velmora::reports {

namespace {

// The filters that the contract declares as members one may leave out.
constexpr json::MemberMeta kReportFilterMeta[] = {
    {.member = "view", .ts_optional = true},
    {.member = "start_date", .ts_optional = true},
    {.member = "end_date", .ts_optional = true},
    {.member = "client_id", .ts_optional = true},
    {.member = "invoice_type", .ts_optional = true},
    {.member = "payment_status", .ts_optional = true},
    {.member = "order_status", .ts_optional = true},
    {.member = "cashier_worker_id", .ts_optional = true},
    {.member = "location_name", .ts_optional = true},
    {.member = "terminal_id", .ts_optional = true}};

}  // namespace

json::RecordMeta velmora_json_record_meta(const ReportQuery*) { return {.members = kReportFilterMeta}; }

// The same table serves the print body. Its target_terminal_id is not in the table and so is not
// marked as optional.
json::RecordMeta velmora_json_record_meta(const ReportPrintBody*) { return {.members = kReportFilterMeta}; }

json::RecordMeta velmora_json_record_meta(const ReportPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "collections",
       .doc = "Money received in the period by when it was received, apart from the sales by document date."}};
  return {.members = m};
}

// Copies member by member, because the two structs are not related by type. A filter added to both
// must be added here too, or a printed report would ignore it. target_terminal_id is left out: it
// is no filter, unlike terminal_id.
ReportQuery report_query_of(const ReportPrintBody& body) {
  ReportQuery q;
  q.view = body.view;
  q.start_date = body.start_date;
  q.end_date = body.end_date;
  q.client_id = body.client_id;
  q.invoice_type = body.invoice_type;
  q.payment_status = body.payment_status;
  q.order_status = body.order_status;
  q.cashier_worker_id = body.cashier_worker_id;
  q.location_scope = body.location_scope;
  q.location_name = body.location_name;
  q.terminal_id = body.terminal_id;
  q.granularity = body.granularity;
  return q;
}

}  // namespace velmora::reports
