#include "fiscal/fiscal_record_builders.hpp"

#include "base/error_catalogue.hpp"
#include "fiscal/fiscal_xml.hpp"

namespace velmora::fiscal {
namespace {

AppError ticketbai_unavailable() {
  return new_app_error(errc::RUNTIME_STATE_INVALID, "ticketbai records are not available");
}

}  // namespace

Result<NewFiscalRecord> build_verifactu_issue_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                     const FiscalIssueInput& input, bool correction,
                                                     const UtcClock& clock) {
  const auto& snapshot = input.snapshot;
  VELMORA_ASSIGN_OR_RETURN(auto head, read_fiscal_chain_head(ctx, snapshot.location_name, FiscalMethod::Verifactu,
                                                             issuer.environment_name()));
  const FiscalChainLink link{fiscal_generated_at(clock), head.previous_fingerprint, head.chain_position};
  const std::string_view invoice_type = verifactu_invoice_type(snapshot, input.rectifying);

  VELMORA_ASSIGN_OR_RETURN(auto parts, build_verifactu_alta_record(ctx, snapshot, issuer, link));
  const std::string total_tax = format_money_cents(snapshot.total_tax);
  const std::string total_amount = format_money_cents(snapshot.total_amount);
  const std::string fingerprint = verifactu_alta_fingerprint({.tax_id = issuer.issuer_tax_id,
                                                              .invoice_number = snapshot.invoice_number,
                                                              .issue_date = parts.issue_date,
                                                              .invoice_type = invoice_type,
                                                              .total_tax = total_tax,
                                                              .total_amount = total_amount,
                                                              .previous_fingerprint =
                                                                  link.previous_fingerprint.value_or(""),
                                                              .generated_at = parts.generated_at});

  std::string rectification;
  const bool rectifies = snapshot.document_kind == "refund" || snapshot.document_kind == "adjustment" ||
                         (snapshot.document_kind == "full" && (snapshot.replaces_simplified || input.rectifying));
  if (rectifies) {
    VELMORA_ASSIGN_OR_RETURN(rectification, write_verifactu_rectification(ctx, snapshot, issuer, input.references,
                                                                           input.rectifying));
  }
  auto recipients = write_verifactu_recipients(snapshot, input.rectifying);
  if (!recipients) return new_app_error(errc::INVALID_INPUT, std::move(recipients).error());
  VELMORA_ASSIGN_OR_RETURN(std::string request,
                           write_verifactu_registro_alta(ctx, issuer,
                                                         {.snapshot = snapshot,
                                                          .parts = parts,
                                                          .recipients = *recipients,
                                                          .rectification = rectification,
                                                          .operation_at = input.operation_at,
                                                          .fingerprint = fingerprint,
                                                          .correction = correction}));

  auto qr = verifactu_qr_url(issuer.environment_name(), issuer.issuer_tax_id, snapshot.invoice_number,
                             parts.issue_date, total_amount);
  if (!qr) return new_app_error(errc::RUNTIME_STATE_INVALID, "failed to build verifactu QR payload");
  auto record = new_pending_fiscal_record(snapshot.order_id, FiscalMethod::Verifactu, issuer.environment_name(),
                                          snapshot.location_name,
                                          correction ? FiscalOperation::IssueCorrection : FiscalOperation::Issue,
                                          snapshot.invoice_number, std::move(request), link.generated_at);
  record.chain_position = std::optional<std::int64_t>(link.chain_position);
  record.previous_fingerprint = link.previous_fingerprint;
  record.fingerprint = std::optional<std::string>(fingerprint);
  record.qr_payload = std::optional<std::string>(std::move(*qr));
  return record;
}

Result<NewFiscalRecord> build_verifactu_cancel_record(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                      const FiscalRecord& issue_record, const FiscalIssuer& issuer,
                                                      bool correction, const UtcClock& clock) {
  if (!issue_record.fiscal_identifier) return db_unavailable("fiscal identifier of the issue record is missing");
  if (!issue_record.request_xml) return db_unavailable("request XML of the issue record is missing");
  auto issue_date = xml_element_text(*issue_record.request_xml, "FechaExpedicionFactura");
  if (!issue_date) return db_unavailable("issue date of the issue record is missing");
  const std::string& location = issue_record.location_name;

  VELMORA_ASSIGN_OR_RETURN(auto head,
                           read_fiscal_chain_head(ctx, location, FiscalMethod::Verifactu, issuer.environment_name()));
  const std::string created_at = fiscal_generated_at(clock);
  VELMORA_ASSIGN_OR_RETURN(std::string generated_at, format_fiscal_record_timestamp(ctx, location, created_at));
  const std::string fingerprint = verifactu_anulacion_fingerprint({.tax_id = issuer.issuer_tax_id,
                                                                   .invoice_number = *issue_record.fiscal_identifier,
                                                                   .issue_date = *issue_date,
                                                                   .previous_fingerprint =
                                                                       head.previous_fingerprint.value_or(""),
                                                                   .generated_at = generated_at});
  VELMORA_ASSIGN_OR_RETURN(auto chaining, write_verifactu_chaining(ctx, issuer, location, head.previous_fingerprint,
                                                                   terminal.terminal_id));
  std::string request = write_verifactu_registro_anulacion(
      issuer, {.invoice_number = *issue_record.fiscal_identifier,
               .issue_date = *issue_date,
               .without_previous_registration = issue_record.status == "error",
               .correction = correction,
               .chaining = chaining.content,
               .installation_number = chaining.installation_number,
               .generated_at = generated_at,
               .fingerprint = fingerprint});
  auto record = new_pending_fiscal_record(issue_record.order_id, FiscalMethod::Verifactu, issuer.environment_name(),
                                          location,
                                          correction ? FiscalOperation::CancelCorrection : FiscalOperation::Cancel,
                                          *issue_record.fiscal_identifier, std::move(request), created_at);
  record.chain_position = std::optional<std::int64_t>(head.chain_position);
  record.fingerprint = std::optional<std::string>(fingerprint);
  record.previous_fingerprint = head.previous_fingerprint;
  return record;
}

Result<void> record_fiscal_issue(crud::CrudContext& ctx, const FiscalIssuer& issuer, const FiscalIssueInput& input,
                                 const UtcClock& clock) {
  if (issuer.method != FiscalMethod::Verifactu) return ticketbai_unavailable();
  VELMORA_ASSIGN_OR_RETURN(auto record, build_verifactu_issue_record(ctx, issuer, input, false, clock));
  return insert_fiscal_record(ctx, std::move(record));
}

Result<void> record_fiscal_cancellation(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                        std::string_view location_name, std::int64_t order_id,
                                        const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto records, list_order_fiscal_records(ctx, location_name, order_id));
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* issue, pick_latest_fiscal_record(records));
  if (!issue) return {};
  VELMORA_ASSIGN_OR_RETURN(auto action, latest_issue_rejection_action(records));
  if (action == FiscalRejectionAction::Support || action == FiscalRejectionAction::Accountant) return {};
  if (issuer.method != FiscalMethod::Verifactu) return ticketbai_unavailable();
  VELMORA_ASSIGN_OR_RETURN(auto record, build_verifactu_cancel_record(ctx, ctx.scope, *issue, issuer, false, clock));
  return insert_fiscal_record(ctx, std::move(record));
}

}  // namespace velmora::fiscal
