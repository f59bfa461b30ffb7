#pragma once

// The Verifactu submission: one POST of a batch to the agency's SOAP service
// and the reply read into one result line per registration, or the text of
// why there is no usable answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_records.hpp"

namespace velmora::fiscal {

struct VerifactuResultLine {
  std::optional<std::string> invoice_number;  // absent only for a SOAP fault
  FiscalOperation operation = FiscalOperation::Issue;  // Issue or Cancel
  FiscalStatus status = FiscalStatus::Error;
  std::string authority_status;
  std::optional<std::string> authority_error_code;
  std::optional<std::string> error_message;
  std::string response_xml;
};

// Blocking: posts the batch with the issuer's certificate.
TextResult<std::vector<VerifactuResultLine>> send_verifactu_request(const FiscalIssuer& issuer,
                                                                    std::string_view request);

// Business replies (any HTTP status) are parsed; anything else is
// "verifactu server returned ..." with the status.
TextResult<std::vector<VerifactuResultLine>> read_verifactu_reply(std::uint16_t status, std::string body);

TextResult<std::vector<VerifactuResultLine>> parse_verifactu_response(const std::string& reply);
// TiempoEsperaEnvio in whole seconds.
TextResult<std::uint64_t> read_verifactu_waiting_time(std::string_view reply);
FiscalStatus verifactu_result_status(std::string_view line, FiscalOperation operation);
std::optional<std::string> verifactu_result_error_message(FiscalStatus status, std::string_view line);

}  // namespace velmora::fiscal
