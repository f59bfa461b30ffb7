#pragma once

// Bizkaia's TicketBAI submission: the signed file travels Base64-encoded
// inside an LROE request, gzip-compressed, with the eus-bizkaia-n3-*
// headers; the register's answer is read into one submission result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/ticketbai_replies.hpp"

namespace velmora::fiscal {

// A person keeping the income book (model 140).
struct LroeIndividual {
  std::string tax_id;
  std::string first_name;
  std::string surname1;
  std::string surname2;  // may be empty
  std::string epigrafe;  // IAE epigraph
};
// A company keeping the issued-invoices book (model 240).
struct LroeCompany {
  std::string tax_id;
  std::string name;
};
using LroeParty = std::variant<LroeIndividual, LroeCompany>;

// The request's XML text (an issue, or with `cancellation` an annulment).
std::string build_lroe_request(const LroeParty& party, std::int32_t fiscal_year, std::string_view signed_file,
                               bool cancellation);
// The value of "eus-bizkaia-n3-data": compact JSON, members sorted, ASCII only.
std::string build_lroe_data_header(const LroeParty& party, std::int32_t fiscal_year);

// The three answer headers of the register, each when present.
struct LroeReplyHeaders {
  std::optional<std::string> tipo;     // eus-bizkaia-n3-tipo-respuesta
  std::optional<std::string> codigo;   // eus-bizkaia-n3-codigo-respuesta
  std::optional<std::string> mensaje;  // eus-bizkaia-n3-mensaje-respuesta
};
// First match of each name, compared without regard to ASCII case.
LroeReplyHeaders read_lroe_reply_headers(const HttpHeaderList& headers);

// A decoded reply that came with the tipo header: judged by its first Registro.
TextResult<TicketbaiSubmissionResult> read_lroe_response(const std::string& reply, const LroeReplyHeaders& headers,
                                                         bool cancellation);

// A reply body as text: gzip (magic 1F 8B) decompressed up to 16 MiB and
// required to be UTF-8, anything else decoded replacing invalid sequences.
TextResult<std::string> decode_lroe_reply_body(std::string_view body);

// Blocking: one POST to the register with the certificate, the reply read.
TextResult<TicketbaiSubmissionResult> submit_lroe_file(bool production, const FiscalCertificate& certificate,
                                                       const LroeParty& party, std::int32_t fiscal_year,
                                                       std::string_view signed_file, bool cancellation);

// The year of the file's first FechaExpedicionFactura (after its last "-"):
// "TicketBAI file has no issue date" or "TicketBAI issue date is invalid".
TextResult<std::int32_t> lroe_fiscal_year(std::string_view signed_file);

}  // namespace velmora::fiscal
