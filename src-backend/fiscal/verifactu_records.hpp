#pragma once

// Verifactu registration records: the document snapshot they read, the
// invoice type, store-local dates, the chained fingerprint, the alta and
// anulación records inside their SOAP request, and the QR validation URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

struct FiscalTaxLine {
  std::string tax_rate;  // decimal text, "21.00"
  Cents taxable_base;
  Cents tax_amount;
};

// What the record builders read of an invoice document.
struct FiscalDocumentSnapshot {
  std::int64_t order_id = 0;
  std::string invoice_number;
  std::string document_kind;  // simplified, full, refund, adjustment
  bool replaces_simplified = false;
  std::string location_name;
  std::string terminal_id;
  std::string issued_at;  // stored UTC text
  std::string tax_type;
  std::vector<FiscalTaxLine> tax_lines;
  Cents total_tax;
  Cents total_amount;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
};

// A document this one rectifies or replaces.
struct VerifactuInvoiceReference {
  std::string invoice_number;
  std::string issued_at;  // stored UTC text
  Cents taxable_base;
  Cents tax_amount;
};

// TipoFactura: R1/R5 for refunds and adjustments, R4/F3/F1 for full
// invoices, F2 otherwise.
std::string_view verifactu_invoice_type(const FiscalDocumentSnapshot& snapshot, bool rectifying);
// None unless the code begins with "R"; "I" for a refund, else "S".
std::optional<std::string> verifactu_rectification_kind(std::string_view type_code, std::string_view document_kind);

Result<ZonedDateTime> to_store_local_time(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view stored);
// "%d-%m-%Y" and "%Y-%m-%dT%H:%M:%S+hh:mm" in the location's zone.
Result<std::string> format_fiscal_issue_date(crud::CrudContext& ctx, std::string_view location_name,
                                             std::string_view stored);
Result<std::string> format_fiscal_record_timestamp(crud::CrudContext& ctx, std::string_view location_name,
                                                   std::string_view stored);

std::string sha256_upper_hex(std::string_view text);

struct VerifactuAltaFingerprintInput {
  std::string_view tax_id;
  std::string_view invoice_number;
  std::string_view issue_date;
  std::string_view invoice_type;
  std::string_view total_tax;
  std::string_view total_amount;
  std::string_view previous_fingerprint;  // empty for the first record
  std::string_view generated_at;
};
// The key=value text the fingerprint hashes, values raw.
std::string verifactu_alta_fingerprint_text(const VerifactuAltaFingerprintInput& in);
std::string verifactu_alta_fingerprint(const VerifactuAltaFingerprintInput& in);

struct VerifactuAnulacionFingerprintInput {
  std::string_view tax_id;
  std::string_view invoice_number;
  std::string_view issue_date;
  std::string_view previous_fingerprint;
  std::string_view generated_at;
};
std::string verifactu_anulacion_fingerprint_text(const VerifactuAnulacionFingerprintInput& in);
std::string verifactu_anulacion_fingerprint(const VerifactuAnulacionFingerprintInput& in);

struct VerifactuChaining {
  std::string content;  // inside sf:Encadenamiento
  std::string installation_number;
};
// PrimerRegistro with the first installation number, or RegistroAnterior
// with the previous record's values and installation number.
Result<VerifactuChaining> write_verifactu_chaining(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                   std::string_view location_name,
                                                   const std::optional<std::string>& previous_fingerprint,
                                                   std::string_view first_installation_number,
                                                   const FiscalRecord* previous = nullptr);

std::string write_verifactu_sistema_informatico(std::string_view app_version, std::string_view installation_number);
TextResult<std::string> write_verifactu_tax_detail(std::string_view tax_type, const FiscalTaxLine& line);

struct VerifactuRecipients {
  std::string block;  // empty for F2 and R5
  std::string invoice_type;
};
TextResult<VerifactuRecipients> write_verifactu_recipients(const FiscalDocumentSnapshot& snapshot, bool rectifying);

Result<std::string> write_verifactu_rectification(crud::CrudContext& ctx, const FiscalDocumentSnapshot& snapshot,
                                                  const FiscalIssuer& issuer,
                                                  const std::vector<VerifactuInvoiceReference>& references,
                                                  bool rectifying);

struct VerifactuAltaParts {
  std::string issue_date;
  std::string generated_at;
  std::string chaining;
  std::string installation_number;
  std::string breakdown;
};
Result<VerifactuAltaParts> build_verifactu_alta_record(crud::CrudContext& ctx, const FiscalDocumentSnapshot& snapshot,
                                                       const FiscalIssuer& issuer, const FiscalChainLink& link);

struct VerifactuAltaRequest {
  const FiscalDocumentSnapshot& snapshot;
  const VerifactuAltaParts& parts;
  const VerifactuRecipients& recipients;
  std::string_view rectification;
  std::optional<std::string> operation_at;  // stored UTC text
  std::string_view fingerprint;
  bool correction = false;
};
Result<std::string> write_verifactu_registro_alta(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                  const VerifactuAltaRequest& request);

struct VerifactuAnulacionRequest {
  std::string_view invoice_number;
  std::string_view issue_date;
  bool without_previous_registration = false;
  bool correction = false;
  std::string_view chaining;
  std::string_view installation_number;
  std::string_view generated_at;
  std::string_view fingerprint;
};
std::string write_verifactu_registro_anulacion(const FiscalIssuer& issuer, const VerifactuAnulacionRequest& request);

// The SOAP envelope around registration elements, with the Cabecera.
std::string wrap_verifactu_request(const FiscalIssuer& issuer, std::string_view registrations, bool incident);

// The agency's validation URL; none when a value is blank.
std::optional<std::string> verifactu_qr_url(std::string_view environment_name, std::string_view tax_id,
                                            std::string_view invoice_number, std::string_view issue_date,
                                            std::string_view total_amount);

}  // namespace velmora::fiscal
