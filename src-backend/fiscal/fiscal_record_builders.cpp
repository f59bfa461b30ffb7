/*
 * Turns an issued or cancelled order document into a fiscal record ready for insertion, with
 * separate paths for TicketBAI and Verifactu. The two record_ functions at the end pick the path
 * from the issuer's method and insert what it yields; the build_ functions only return a record or
 * an error. An issue reads the chain head first, writes its XML with the link to the previous
 * record, then derives the QR payload and copies the head's position and fingerprint onto the new
 * record. TicketBAI takes the signature value as fingerprint, while Verifactu computes one from
 * the document's fields before writing the XML. The head a record was built from must still be
 * current when that record is inserted, which is why both belong in one write transaction.
 */
#include "fiscal/fiscal_record_builders.hpp"

#include "base/error_catalogue.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_signature.hpp"

namespace velmora::fiscal {
namespace {

// The TicketBAI writers and the signer report plain text; this wraps it so that their failures
// leave the builders as RUNTIME_STATE_INVALID with the text as detail.
AppError state_invalid(std::string detail) { return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(detail)); }

// Null when the head carries no last record. The pointer aims into `head`, so it must not outlive
// it, and a temporary must not be passed.
const FiscalRecord* last_of(const FiscalChainHead& head) { return head.last ? &*head.last : nullptr; }

// Called from issuer_ticketbai_context, which all four TicketBAI builders go through before they
// write any XML, so a production issuer gets an error instead of a record.
Result<void> refuse_ticketbai_production(const FiscalIssuer& issuer) {
  if (issuer.environment == FiscalEnvironment::Production)
    return state_invalid("TicketBAI production license is not issued yet");
  return {};
}

// The parts of the document input both the file and its correction need.
struct TicketbaiDocumentParts {
  // Local time of the store, with its UTC offset; the offset is reused for the signing time.
  ZonedDateTime issue_time;
  std::vector<TicketbaiReference> references;
  // Empty when the operation falls on the same local day as the issue.
  std::optional<std::string> operation_date;
};

// Moves each instant to the store's local time before a date is taken from it, because the local
// day can differ from the UTC day: 23:30 UTC on 1 June is already 2 June at offset +02:00. The
// first conversion that fails ends the whole build.
Result<TicketbaiDocumentParts> ticketbai_document_parts(crud::CrudContext& ctx, const FiscalIssueInput& input) {
  const auto& snapshot = input.snapshot;
  TicketbaiDocumentParts parts;
  VELMORA_ASSIGN_OR_RETURN(parts.issue_time, to_store_local_time(ctx, snapshot.location_name, snapshot.issued_at));
  for (const auto& ref : input.references) {
    VELMORA_ASSIGN_OR_RETURN(auto issued, to_store_local_time(ctx, snapshot.location_name, ref.issued_at));
    // Number and amounts pass through unchanged; only the issue instant is reduced to a date text.
    parts.references.push_back({ref.invoice_number, ticketbai_date_text(issued), ref.taxable_base, ref.tax_amount});
  }
  if (input.operation_at) {
    VELMORA_ASSIGN_OR_RETURN(auto operation, to_store_local_time(ctx, snapshot.location_name, *input.operation_at));
    std::string date = ticketbai_date_text(operation);
    // The comparison is by date text, not by instant. An operation at 10:00 and an issue at 18:00
    // of one day leave operation_date empty; an operation on 30 May for an issue on 1 June sets
    // it.
    if (date != ticketbai_date_text(parts.issue_time)) parts.operation_date = std::move(date);
  }
  return parts;
}

// The initialiser is positional, so its order has to follow the fields of TicketbaiDocumentInput.
// The std::nullopt leaves the link to the previous invoice empty: build_ticketbai_record fills it
// in afterwards, and the correction leaves it so.
TicketbaiDocumentInput document_input(const FiscalIssueInput& input, const TicketbaiDocumentParts& parts) {
  return TicketbaiDocumentInput{input.snapshot,        parts.issue_time,        parts.references,
                                input.ticketbai_lines, input.recipient_address, std::nullopt,
                                parts.operation_date,  input.rectifying};
}

// Both correction builders dereference request_xml and fingerprint without a further test, so this
// check has to come before they write. A gap is reported as a database error because the values
// come from a stored record.
Result<void> require_corrected_file(const FiscalRecord& corrected) {
  if (!corrected.request_xml) return db_unavailable("TicketBAI file of the rejected record is missing");
  if (!corrected.fingerprint) return db_unavailable("TicketBAI signature of the rejected record is missing");
  return {};
}

}  // namespace

Result<TicketbaiIssuerContext> issuer_ticketbai_context(const FiscalIssuer& issuer) {
  // Runs before the identity lookup, so production ends with the license message whatever that
  // lookup would give.
  VELMORA_TRY(refuse_ticketbai_production(issuer));
  auto identity = ticketbai_software_identity(issuer.method, issuer.environment);
  // Keeps only the detail text of the lookup's error and gives it this file's usual code; an error
  // without detail becomes one with an empty text.
  if (!identity) return state_invalid(identity.error().detail.value_or(""));
  return TicketbaiIssuerContext{
      issuer.issuer_tax_id,
      issuer.issuer_name,
      {identity->license, identity->developer_tax_id, identity->software_name, issuer.app_version},
      issuer.method};
}

// The order of the steps follows from what each one needs: the XML holds the previous invoice, the
// signature covers the XML, the identifier contains the signature value, and the QR address
// contains the identifier.
Result<NewFiscalRecord> build_ticketbai_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                               const FiscalIssueInput& input, const UtcClock& clock) {
  const auto& snapshot = input.snapshot;
  // One text serves the head read, the predecessor lookup and the new record, so the record lands
  // in the same chain its link was taken from.
  const std::string environment(issuer.environment_name());
  VELMORA_ASSIGN_OR_RETURN(auto head, read_fiscal_chain_head(ctx, snapshot.location_name, issuer.method, environment));
  std::optional<TicketbaiPrevious> previous;
  // Without a previous fingerprint, `previous` stays empty and the file is written as the start of
  // a chain. Otherwise the fingerprint is resolved to its record, since the link also names that
  // invoice's number and issue date.
  if (head.previous_fingerprint) {
    VELMORA_ASSIGN_OR_RETURN(auto record, chain_record_by_fingerprint(ctx, issuer.method, environment,
                                                                      snapshot.location_name,
                                                                      *head.previous_fingerprint, last_of(head)));
    VELMORA_ASSIGN_OR_RETURN(auto reference, ticketbai_issue_reference(record));
    previous = TicketbaiPrevious{reference.invoice_number, reference.issue_date, *head.previous_fingerprint};
  }
  VELMORA_ASSIGN_OR_RETURN(auto parts, ticketbai_document_parts(ctx, input));
  VELMORA_ASSIGN_OR_RETURN(auto context, issuer_ticketbai_context(issuer));
  // The instant is the clock's, but the offset is that of the issue time: a document issued at
  // +02:00 gets a signing time expressed at +02:00.
  const ZonedDateTime signing_time{clock(), parts.issue_time.offset};

  auto document_in = document_input(input, parts);
  // Has to be set before the writer runs, because the signature made from its output fixes the
  // link for good.
  document_in.previous = std::move(previous);
  auto document = write_ticketbai_invoice(context, document_in);
  if (!document) return state_invalid(std::move(document).error());
  // The certificate is optional in the issuer and is dereferenced on the next line.
  if (!issuer.certificate) return state_invalid("fiscal certificate is not loaded");
  auto signed_file = sign_ticketbai_document(*document, issuer.method, *issuer.certificate, signing_time);
  if (!signed_file) return state_invalid(std::move(signed_file).error());
  // Reads signature_value, which is moved into the record further down; this step must stay ahead
  // of that move.
  const std::string identifier = ticketbai_identifier(issuer.issuer_tax_id, ticketbai_date_text(parts.issue_time),
                                                      signed_file->signature_value);
  auto qr = ticketbai_qr_url(issuer.method, issuer.environment == FiscalEnvironment::Production, identifier,
                             snapshot.invoice_number, format_money_cents(snapshot.total_amount));
  if (!qr) return state_invalid(std::move(qr).error());

  auto record = new_pending_fiscal_record(snapshot.order_id, issuer.method, environment, snapshot.location_name,
                                          FiscalOperation::Issue, snapshot.invoice_number,
                                          std::move(signed_file->file), fiscal_generated_at(clock));
  // Position and previous fingerprint come from the same head read. Taking either from a second
  // read could pair a position with the wrong predecessor.
  record.chain_position = std::optional<std::int64_t>(head.chain_position);
  record.fingerprint = std::optional<std::string>(std::move(signed_file->signature_value));
  record.previous_fingerprint = head.previous_fingerprint;
  record.qr_payload = std::optional<std::string>(std::move(*qr));
  return record;
}

// Signed like an invoice, but not part of the chain: no head is read, and chain_position,
// previous_fingerprint and the QR payload are not set here. Number and issue date come from the
// issue record, so the cancellation names the invoice as it was issued.
Result<NewFiscalRecord> build_ticketbai_cancel_record(crud::CrudContext& ctx, const FiscalRecord& issue_record,
                                                      const FiscalIssuer& issuer, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto reference, ticketbai_issue_reference(issue_record));
  // Read once and used twice, as the signing time (converted to local time) and as the record's
  // own time, so the two denote the same instant.
  const std::string created_at = fiscal_generated_at(clock);
  VELMORA_ASSIGN_OR_RETURN(auto context, issuer_ticketbai_context(issuer));
  auto document = write_ticketbai_cancellation(context, reference.invoice_number, reference.issue_date);
  if (!document) return state_invalid(std::move(document).error());
  VELMORA_ASSIGN_OR_RETURN(auto signing_time, to_store_local_time(ctx, issue_record.location_name, created_at));
  if (!issuer.certificate) return state_invalid("fiscal certificate is not loaded");
  auto signed_file = sign_ticketbai_document(*document, issuer.method, *issuer.certificate, signing_time);
  if (!signed_file) return state_invalid(std::move(signed_file).error());
  // The fixed "test" matches what can get here, since issuer_ticketbai_context has already turned
  // production away.
  auto record = new_pending_fiscal_record(issue_record.order_id, issuer.method, "test", issue_record.location_name,
                                          FiscalOperation::Cancel, reference.invoice_number,
                                          std::move(signed_file->file), created_at);
  record.fingerprint = std::optional<std::string>(std::move(signed_file->signature_value));
  return record;
}

// Builds a request around the stored file instead of signing a new one, so no certificate is
// needed. The new record gets no fingerprint or chain position here.
Result<NewFiscalRecord> build_ticketbai_issue_correction(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                         const FiscalIssueInput& input, const FiscalRecord& corrected,
                                                         const UtcClock& clock) {
  VELMORA_TRY(require_corrected_file(corrected));
  VELMORA_ASSIGN_OR_RETURN(auto parts, ticketbai_document_parts(ctx, input));
  VELMORA_ASSIGN_OR_RETURN(auto context, issuer_ticketbai_context(issuer));
  // The document is rebuilt from the current input, while the rejected record supplies its stored
  // XML and its signature value, held in `fingerprint`.
  auto request = write_ticketbai_correction_issue(context, document_input(input, parts), *corrected.request_xml,
                                                  *corrected.fingerprint);
  if (!request) return state_invalid(std::move(request).error());
  const auto& snapshot = input.snapshot;
  auto record = new_pending_fiscal_record(snapshot.order_id, issuer.method, "test", snapshot.location_name,
                                          FiscalOperation::IssueCorrection, snapshot.invoice_number,
                                          std::move(*request), fiscal_generated_at(clock));
  // No new signature is made, so there is no new identifier from which to build another payload.
  record.qr_payload = corrected.qr_payload;
  return record;
}

// The two records play different parts: `issue_record` gives the invoice number, date, order and
// location, and `corrected` gives the stored cancellation file and its signature. Swapping them
// would still compile.
Result<NewFiscalRecord> build_ticketbai_cancel_correction(const FiscalRecord& issue_record,
                                                          const FiscalRecord& corrected, const FiscalIssuer& issuer,
                                                          const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto reference, ticketbai_issue_reference(issue_record));
  VELMORA_TRY(require_corrected_file(corrected));
  VELMORA_ASSIGN_OR_RETURN(auto context, issuer_ticketbai_context(issuer));
  auto request = write_ticketbai_correction_cancel(context, reference.invoice_number, reference.issue_date,
                                                   *corrected.request_xml, *corrected.fingerprint);
  if (!request) return state_invalid(std::move(request).error());
  return new_pending_fiscal_record(issue_record.order_id, issuer.method, "test", issue_record.location_name,
                                   FiscalOperation::CancelCorrection, reference.invoice_number, std::move(*request),
                                   fiscal_generated_at(clock));
}

// Unlike a TicketBAI correction, a Verifactu correction is chained as well: with `correction` true
// it still takes the head's position and gets a fingerprint of its own. The flag only alters the
// XML and the operation stored on the record.
Result<NewFiscalRecord> build_verifactu_issue_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                     const FiscalIssueInput& input, bool correction,
                                                     const UtcClock& clock) {
  const auto& snapshot = input.snapshot;
  VELMORA_ASSIGN_OR_RETURN(auto head, read_fiscal_chain_head(ctx, snapshot.location_name, FiscalMethod::Verifactu,
                                                             issuer.environment_name()));
  // Gathers the chain values once for the alta parts, the fingerprint and the final record.
  // last_of points into `head`, which therefore has to stay alive as long as the link is used.
  const FiscalChainLink link{fiscal_generated_at(clock), head.previous_fingerprint, head.chain_position,
                             last_of(head)};
  const std::string_view invoice_type = verifactu_invoice_type(snapshot, input.rectifying);

  VELMORA_ASSIGN_OR_RETURN(auto parts, build_verifactu_alta_record(ctx, snapshot, issuer, link));
  // The amounts are formatted ahead of their uses; total_amount goes as one text into both the
  // fingerprint and the QR address, so the two cannot disagree on it.
  const std::string total_tax = format_money_cents(snapshot.total_tax);
  const std::string total_amount = format_money_cents(snapshot.total_amount);
  // Issue date and generation time are taken from `parts`, which is also handed to the XML writer.
  // Hashing another rendering of the same values, such as link.generated_at, would give a
  // fingerprint that does not match the XML.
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
  // Refunds and adjustments always carry a rectification. A full document does so only if it
  // replaces a simplified one or is itself rectifying; with both flags false, `rectification`
  // stays empty.
  const bool rectifies = snapshot.document_kind == "refund" || snapshot.document_kind == "adjustment" ||
                         (snapshot.document_kind == "full" && (snapshot.replaces_simplified || input.rectifying));
  if (rectifies) {
    VELMORA_ASSIGN_OR_RETURN(rectification, write_verifactu_rectification(ctx, snapshot, issuer, input.references,
                                                                           input.rectifying));
  }
  auto recipients = write_verifactu_recipients(snapshot, input.rectifying);
  // Reported as INVALID_INPUT, as the fault lies in the document's recipient data; a failed QR
  // payload below is RUNTIME_STATE_INVALID.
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
  // The record stores link.generated_at, the clock's text, and not the rendering in `parts` that
  // was hashed.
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
  // These checks come first because both optionals are dereferenced below, and they fail before
  // the chain is read.
  if (!issue_record.fiscal_identifier) return db_unavailable("fiscal identifier of the issue record is missing");
  if (!issue_record.request_xml) return db_unavailable("request XML of the issue record is missing");
  // The date is taken from the XML stored for the issue, not worked out again from a timestamp, so
  // the cancellation identifies the invoice with the very text of its registration.
  auto issue_date = xml_element_text(*issue_record.request_xml, "FechaExpedicionFactura");
  if (!issue_date) return db_unavailable("issue date of the issue record is missing");
  const std::string& location = issue_record.location_name;

  VELMORA_ASSIGN_OR_RETURN(auto head,
                           read_fiscal_chain_head(ctx, location, FiscalMethod::Verifactu, issuer.environment_name()));
  // Two forms of one instant: created_at goes on the record, and generated_at, formatted for the
  // location, goes into both the fingerprint and the XML.
  const std::string created_at = fiscal_generated_at(clock);
  VELMORA_ASSIGN_OR_RETURN(std::string generated_at, format_fiscal_record_timestamp(ctx, location, created_at));
  const std::string fingerprint = verifactu_anulacion_fingerprint({.tax_id = issuer.issuer_tax_id,
                                                                   .invoice_number = *issue_record.fiscal_identifier,
                                                                   .issue_date = *issue_date,
                                                                   .previous_fingerprint =
                                                                       head.previous_fingerprint.value_or(""),
                                                                   .generated_at = generated_at});
  // Given the same head as the fingerprint above, so the chaining block and the hash refer to one
  // predecessor. It also yields the installation number for the XML.
  VELMORA_ASSIGN_OR_RETURN(auto chaining, write_verifactu_chaining(ctx, issuer, location, head.previous_fingerprint,
                                                                   terminal.terminal_id, last_of(head)));
  // without_previous_registration depends on the stored status alone: an issue record in "error"
  // sets it, while one that is "pending" or "completed" does not.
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
  // A cancellation uses up a position in the same chain as the issues, so the next record links to
  // it.
  record.chain_position = std::optional<std::int64_t>(head.chain_position);
  record.fingerprint = std::optional<std::string>(fingerprint);
  record.previous_fingerprint = head.previous_fingerprint;
  return record;
}

Result<void> record_fiscal_issue(crud::CrudContext& ctx, const FiscalIssuer& issuer, const FiscalIssueInput& input,
                                 const UtcClock& clock) {
  // A local copy, so nothing the insert does through the pointer reaches the caller's input.
  crud::ReferenceChecks parents = input.parents;
  // Every method other than Verifactu takes the TicketBAI path; a new method would land here
  // without a compile error.
  if (issuer.method != FiscalMethod::Verifactu) {
    VELMORA_ASSIGN_OR_RETURN(auto record, build_ticketbai_record(ctx, issuer, input, clock));
    return insert_fiscal_record(ctx, std::move(record), &parents);
  }
  VELMORA_ASSIGN_OR_RETURN(auto record, build_verifactu_issue_record(ctx, issuer, input, false, clock));
  return insert_fiscal_record(ctx, std::move(record), &parents);
}

Result<void> record_fiscal_cancellation(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                        std::string_view location_name, std::int64_t order_id,
                                        const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto records, list_order_fiscal_records(ctx, location_name, order_id));
  // `issue` comes out of `records`, so that list has to stay alive until the record is built.
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* issue, pick_latest_fiscal_record(records));
  // Success, not an error: an order that left no issue record has nothing to cancel.
  if (!issue) return {};
  VELMORA_ASSIGN_OR_RETURN(auto action, latest_issue_rejection_action(records));
  // Also ends as success without a record. Other outcomes, Resend and Correct included, go on to
  // the cancellation.
  if (action == FiscalRejectionAction::Support || action == FiscalRejectionAction::Accountant) return {};
  if (issuer.method != FiscalMethod::Verifactu) {
    VELMORA_ASSIGN_OR_RETURN(auto record, build_ticketbai_cancel_record(ctx, *issue, issuer, clock));
    return insert_fiscal_record(ctx, std::move(record));
  }
  // The scope of the context stands in as the terminal, and `false` makes this a first
  // cancellation, not a correction.
  VELMORA_ASSIGN_OR_RETURN(auto record, build_verifactu_cancel_record(ctx, ctx.scope, *issue, issuer, false, clock));
  return insert_fiscal_record(ctx, std::move(record));
}

}  // namespace velmora::fiscal
