#pragma once

// The TicketBAI submission of Araba and Gipuzkoa: one POST of a signed file
// to the territory's service and the reply read into one result, or the
// text of why there is no usable answer. Bizkaia takes files through LROE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_records.hpp"

namespace velmora::fiscal {

struct TicketbaiSubmissionResult {
  FiscalStatus status = FiscalStatus::Error;
  std::string authority_status;
  std::optional<std::string> authority_error_code;
  std::optional<std::string> error_message;
  std::string response_xml;
};

// The service path of an operation: Araba "/TicketBAI/v1/...", Gipuzkoa
// "/sarrerak/...", Bizkaia "/N3B4000M/aurkezpena".
std::string_view ticketbai_service_path(FiscalMethod territory, FiscalOperation operation);

// Blocking: posts the file with the certificate and reads the reply.
TextResult<TicketbaiSubmissionResult> submit_ticketbai_file(FiscalMethod territory, bool production,
                                                            const FiscalCertificate& certificate,
                                                            std::string_view signed_file, FiscalOperation operation);

// A reply with an Estado element.
TextResult<TicketbaiSubmissionResult> read_ticketbai_response(const std::string& reply, FiscalOperation operation);
// A reply without one: a 4xx answers a non-issue (`answered_on_4xx`) as an
// "HTTP {status}" error; anything else is a transport failure.
TextResult<TicketbaiSubmissionResult> read_ticketbai_unanswered(bool answered_on_4xx, std::uint16_t status,
                                                                const std::string& reply);

}  // namespace velmora::fiscal
