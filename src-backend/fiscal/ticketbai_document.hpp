#pragma once

// The TicketBAI invoice and cancellation files, unsigned, written directly in
// canonical form (the signer digests this very text), and the two correction
// requests that resend a rejected file's data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "fiscal/verifactu_records.hpp"

namespace velmora::fiscal {

struct TicketbaiSoftware {
  std::string license;  // 20 characters
  std::string developer_tax_id;
  std::string software_name;
  std::string version;
};

struct TicketbaiIssuerContext {
  std::string issuer_tax_id;
  std::string issuer_name;
  TicketbaiSoftware software;
  FiscalProviderSetting territory = FiscalProviderSetting::TicketbaiAraba;
};

struct TicketbaiReference {
  std::string invoice_number;
  std::string issue_date;  // "%d-%m-%Y", store-local
  Cents taxable_base;
  Cents tax_amount;
};

struct TicketbaiLine {
  std::string description;
  std::string quantity;
  std::string unit_amount;
  std::string discount;
  std::string total;
};

struct TicketbaiAddress {
  std::string street;
  std::string postal_code;
};

struct TicketbaiPrevious {
  std::string invoice_number;
  std::string issue_date;  // "%d-%m-%Y"
  std::string signature_value;
};

struct TicketbaiDocumentInput {
  const FiscalDocumentSnapshot& document;
  ZonedDateTime issue_time;
  std::vector<TicketbaiReference> references;
  std::vector<TicketbaiLine> lines;
  std::optional<TicketbaiAddress> recipient_address;
  std::optional<TicketbaiPrevious> previous;
  std::optional<std::string> operation_date;  // "%d-%m-%Y", only when it differs from the issue date
  bool rectifying = false;
};

struct TicketbaiDocument {
  std::string content;  // the root's children, canonical
  std::string root_name;
  std::string namespace_declaration;
};

struct TicketbaiInvoiceType {
  enum class Kind { Simplified, Full, Replacement, Rectification } kind = Kind::Simplified;
  std::string code;          // R1, R4, R5 for a rectification
  bool substitution = false;  // "S" by substitution, else "I" by differences
};

TextResult<TicketbaiInvoiceType> resolve_ticketbai_invoice_type(std::string_view document_kind,
                                                                bool replaces_simplified, bool rectifying);

// "%d-%m-%Y" / "%H:%M:%S" of the zoned time's wall clock.
std::string ticketbai_date_text(const ZonedDateTime& time);
std::string ticketbai_time_text(const ZonedDateTime& time);

TextResult<TicketbaiDocument> write_ticketbai_invoice(const TicketbaiIssuerContext& issuer,
                                                      const TicketbaiDocumentInput& input);
TextResult<TicketbaiDocument> write_ticketbai_cancellation(const TicketbaiIssuerContext& issuer,
                                                           std::string_view invoice_number,
                                                           std::string_view issue_date);
TextResult<std::string> write_ticketbai_correction_issue(const TicketbaiIssuerContext& issuer,
                                                         const TicketbaiDocumentInput& input,
                                                         std::string_view rejected_file,
                                                         std::string_view rejected_signature);
TextResult<std::string> write_ticketbai_correction_cancel(const TicketbaiIssuerContext& issuer,
                                                          std::string_view invoice_number, std::string_view issue_date,
                                                          std::string_view rejected_file,
                                                          std::string_view rejected_signature);

// The one HuellaTBAI element of a signed file, start tag to end tag.
TextResult<std::string> extract_huella_tbai(std::string_view signed_file);

}  // namespace velmora::fiscal
