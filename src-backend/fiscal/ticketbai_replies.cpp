/*
 * Sends one signed file to a territory's tax service and sorts the answer into a result to record
 * or a Failure. submit_ticketbai_file looks up the territory, posts the file, then picks a reader
 * by whether the reply holds an Estado element. A rejection by the authority is a successful
 * return with status Error, while a Failure means the answer settles nothing about the file.
 * Nothing is kept between calls.
 */
#include "fiscal/ticketbai_replies.hpp"

#include <vector>

#include "base/text.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

struct ValidationLine {
  std::string code;
  std::string description;
};

// One reply may carry several results, so each span is cut out and searched on its own, which
// pairs a Codigo with its own Descripcion. A result without Codigo fails the whole reply, while a
// missing Descripcion becomes empty text.
TextResult<std::vector<ValidationLine>> read_validation_lines(const std::string& reply) {
  auto spans = find_xml_elements(reply, "ResultadosValidacion");
  if (!spans) return Failure{std::move(spans).error()};
  std::vector<ValidationLine> lines;
  for (const auto& [start, end] : *spans) {
    // The pair holds offsets into the reply, with `end` just past the element, hence the
    // subtraction.
    const std::string_view element = std::string_view(reply).substr(start, end - start);
    auto code = xml_element_text(element, "Codigo");
    if (!code) return Failure{std::string("TicketBAI validation result has no Codigo")};
    lines.push_back({std::move(*code), unescape_xml_text(xml_element_text(element, "Descripcion").value_or(""))});
  }
  return lines;
}

// Gives one "code: description" per line without a trailing newline, and an empty string for no
// lines.
std::string lines_message(const std::vector<ValidationLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out.push_back('\n');
    out += line.code + ": " + line.description;
  }
  return out;
}

// The code that, under Estado "01", says the requested operation is already in effect. It depends
// on the operation: "005" completes an Issue but is an ordinary error on a Cancel.
std::string_view completed_code(FiscalOperation operation) {
  switch (operation) {
    case FiscalOperation::Issue: return "005";
    case FiscalOperation::Cancel: return "019";
    case FiscalOperation::IssueCorrection: return "020";
    case FiscalOperation::CancelCorrection: return "022";
  }
  return {};
}

}  // namespace

std::string_view ticketbai_service_path(FiscalMethod territory, FiscalOperation operation) {
  const auto* row = ticketbai_territory(territory);
  if (!row) return {};
  switch (operation) {
    case FiscalOperation::Issue: return row->paths.issue;
    case FiscalOperation::Cancel: return row->paths.cancel;
    case FiscalOperation::IssueCorrection: return row->paths.issue_correction;
    case FiscalOperation::CancelCorrection: return row->paths.cancel_correction;
  }
  return {};
}

TextResult<TicketbaiSubmissionResult> submit_ticketbai_file(FiscalMethod territory, bool production,
                                                            const FiscalCertificate& certificate,
                                                            std::string_view signed_file, FiscalOperation operation) {
  // Both territory checks come before the post, so a refused territory causes no network traffic.
  const auto* row = ticketbai_territory(territory);
  if (!row) return Failure{"unsupported fiscal method: " + std::string(json::codec<FiscalMethod>::text(territory))};
  if (row->through_lroe) return Failure{std::string(row->place) + " receives TicketBAI files through LROE"};
  const std::string url = service_base(production ? row->endpoint_production : row->endpoint_test) +
                          std::string(ticketbai_service_path(territory, operation));
  auto response = post_with_client_certificate(url, {{"Content-Type", "application/xml;charset=UTF-8"}}, signed_file,
                                               certificate);
  if (!response) return Failure{std::move(response).error()};
  // Cleaned before parsing because this same text is kept as response_xml.
  const std::string reply = replace_invalid_utf8(response->body);
  // The Estado decides before the HTTP status does: a reply that has one is read as an answer
  // whatever its status. The status counts only without it, and then a 4xx settles every operation
  // except Issue.
  auto result = xml_element_text(reply, "Estado")
                    ? read_ticketbai_response(reply, operation)
                    : read_ticketbai_unanswered(operation != FiscalOperation::Issue, response->status, reply);
  if (!result) return Failure{answer_failure(*response, result.error())};
  return result;
}

TextResult<TicketbaiSubmissionResult> read_ticketbai_response(const std::string& reply, FiscalOperation operation) {
  auto estado = xml_element_text(reply, "Estado");
  if (!estado) return Failure{std::string("TicketBAI response has no Estado")};
  auto lines = read_validation_lines(reply);
  if (!lines) return Failure{std::move(lines).error()};
  TicketbaiSubmissionResult result;
  result.authority_status = *estado;
  result.response_xml = reply;
  if (*estado == "00") {
    result.status = FiscalStatus::Completed;
    // Accepted files can still carry warnings, so error_message may be set on a Completed result.
    if (!lines->empty()) result.error_message = lines_message(*lines);
    return result;
  }
  if (*estado == "01") {
    // This search runs over all lines before the one for "006", so an Issue answered with both
    // "006" and "005" is Completed. Returning here leaves the error code and message unset.
    for (const auto& line : *lines) {
      if (line.code == completed_code(operation)) {
        result.status = FiscalStatus::Completed;
        return result;
      }
    }
    for (const auto& line : *lines) {
      // Unavailability becomes a Failure, not an Error result, so it is not taken for a rejection
      // of the file.
      if (line.code == "006") return Failure{"ticketbai service unavailable: " + lines_message(*lines)};
    }
    result.status = FiscalStatus::Error;
    if (!lines->empty()) {
      // Only the first line's code is kept, but the message joins all lines.
      result.authority_error_code = lines->front().code;
      result.error_message = lines_message(*lines);
    } else if (auto description = xml_element_text(reply, "Descripcion")) {
      result.error_message = unescape_xml_text(*description);
    }
    return result;
  }
  return Failure{"unsupported TicketBAI Estado: " + *estado};
}

TextResult<TicketbaiSubmissionResult> read_ticketbai_unanswered(bool answered_on_4xx, std::uint16_t status,
                                                                const std::string& reply) {
  // For a cancel, 404 gives an Error result with "HTTP 404" as both status and message; 500, or
  // 404 on an issue, falls through to the Failure.
  if (answered_on_4xx && status >= 400 && status <= 499) {
    TicketbaiSubmissionResult result;
    result.status = FiscalStatus::Error;
    result.authority_status = "HTTP " + std::to_string(status);
    result.error_message = result.authority_status;
    result.response_xml = reply;
    return result;
  }
  return Failure{"ticketbai server returned HTTP " + std::to_string(status) + " without a TicketBAI response"};
}

}  // namespace velmora::fiscal
