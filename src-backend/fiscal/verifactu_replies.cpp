/*
 * Sends a batch and turns the answer into result lines or a text saying why there are none. The
 * reader decides by the content of the body, not by the HTTP status, whether the agency itself has
 * answered. The parser then yields either a single error line for a SOAP fault or one line for
 * each RespuestaLinea, and a single unreadable line fails the whole reply. The functions share no
 * state; what they need comes in as arguments.
 */
#include "fiscal/verifactu_replies.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (auto o : options) {
    if (text == o) return true;
  }
  return false;
}

std::optional<std::string> unescaped(std::string_view xml, std::string_view name) {
  auto text = xml_element_text(xml, name);
  if (!text) return std::nullopt;
  return unescape_xml_text(*text);
}

// The order of the names is the order of preference. An empty element counts as missing, so the
// next name gets its turn.
std::optional<std::string> first_non_empty(std::string_view xml, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto text = unescaped(xml, name);
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

// The reply must already be trimmed, because its first character has to be '<'. An HTML error page
// passes that test but has none of the names below.
bool is_business_reply(std::string_view reply) {
  if (reply.empty() || reply.front() != '<') return false;
  for (std::string_view name : {"EstadoRegistro", "EstadoEnvio", "EstadoRegistroDuplicado", "CodigoErrorRegistro",
                                "DescripcionErrorRegistro", "CodigoError", "DescripcionError"}) {
    if (xml_element_text(reply, name)) return true;
  }
  // Lower-casing and matching the end accepts a code with any namespace prefix, such as
  // soapenv:Client. A server fault without any of the names above is not a business reply and ends
  // as an HTTP failure.
  auto fault = xml_element_text(reply, "faultcode");
  return fault && trim_lowercase_owned(unescape_xml_text(*fault)).ends_with("client");
}

std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

TextResult<VerifactuResultLine> read_result_line(std::string_view line, std::string_view head, std::string_view tail) {
  auto number = xml_element_text(line, "NumSerieFactura");
  if (!number) return Failure{std::string("AEAT invoice result has no invoice number")};
  auto state = xml_element_text(line, "EstadoRegistro");
  if (!state) return Failure{std::string("AEAT invoice result has no status")};
  if (!is_one_of(*state, {"Correcto", "Incorrecto", "AceptadoConErrores"}))
    return Failure{"unsupported AEAT invoice status: " + *state};
  auto kind = xml_element_text(line, "TipoOperacion");
  FiscalOperation operation = FiscalOperation::Issue;
  if (kind && *kind == "Alta") {
    operation = FiscalOperation::Issue;
  } else if (kind && *kind == "Anulacion") {
    operation = FiscalOperation::Cancel;
  } else {
    // A missing operation reads None in the message and an unknown one reads Some("Otra"), so the
    // two can be told apart.
    return Failure{"unsupported AEAT invoice operation: " + (kind ? "Some(" + quoted_debug(*kind) + ")" : "None")};
  }
  VerifactuResultLine out;
  // Status comes first because the error message below depends on it. It can differ from
  // authority_status, which keeps the agency's own word: Incorrecto with a duplicate marked
  // Correcto is stored as Completed.
  out.status = verifactu_result_status(line, operation);
  out.invoice_number = unescape_xml_text(*number);
  out.operation = operation;
  out.authority_status = *state;
  out.authority_error_code = xml_element_text(line, "CodigoErrorRegistro");
  out.error_message = verifactu_result_error_message(out.status, line);
  // Puts the reply's surrounding text back around this one line, so the stored response is a whole
  // envelope that holds a single result.
  out.response_xml = std::string(head) + std::string(line) + std::string(tail);
  return out;
}

}  // namespace

TextResult<std::vector<VerifactuResultLine>> send_verifactu_request(const FiscalIssuer& issuer,
                                                                    std::string_view request) {
  // Checked before anything is sent, since the certificate is dereferenced for the POST.
  if (!issuer.certificate) return Failure{std::string("fiscal certificate is not loaded")};
  const std::string url =
      verifactu_service_base(issuer.environment_name() != "test") + std::string(kVerifactuSoapPath);
  auto response = post_with_client_certificate(
      url, {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", ""}}, request, *issuer.certificate);
  if (!response) return Failure{std::move(response).error()};
  auto lines = read_verifactu_reply(response->status, std::move(response->body));
  if (!lines) return Failure{answer_failure(*response, lines.error())};
  return lines;
}

TextResult<std::vector<VerifactuResultLine>> read_verifactu_reply(std::uint16_t status, std::string body) {
  // Bad bytes are replaced before parsing, so the response text kept in the result lines is valid
  // UTF-8 too.
  const std::string decoded = replace_invalid_utf8(body);
  if (is_business_reply(trim_white_space(decoded))) return parse_verifactu_response(decoded);
  if (status >= 200 && status <= 299)
    return Failure{"verifactu server returned non-business response with HTTP " + std::to_string(status)};
  return Failure{"verifactu server returned HTTP " + std::to_string(status)};
}

TextResult<std::vector<VerifactuResultLine>> parse_verifactu_response(const std::string& reply) {
  // A fault concerns the whole batch, so it gives one line without an invoice number. Its
  // operation is merely set to Issue and does not tell what was sent.
  if (auto fault = xml_element_text(reply, "faultcode")) {
    VerifactuResultLine line;
    line.status = FiscalStatus::Error;
    line.operation = FiscalOperation::Issue;
    line.authority_status = *fault;
    line.authority_error_code = *fault;
    line.error_message = verifactu_result_error_message(FiscalStatus::Error, reply);
    line.response_xml = reply;
    return std::vector<VerifactuResultLine>{std::move(line)};
  }
  // The value is dropped here; the call makes a reply without a readable waiting time fail. A
  // caller that wants the seconds reads them from the reply itself.
  if (auto wait = read_verifactu_waiting_time(reply); !wait) return Failure{std::move(wait).error()};
  auto spans = find_xml_elements(reply, "RespuestaLinea");
  if (!spans) return Failure{std::move(spans).error()};
  if (spans->empty()) return Failure{std::string("AEAT response contains no invoice results")};
  const std::string_view text = reply;
  // With lines at 100-150 and 150-200 in a reply of 260 bytes, head is the first 100 bytes and
  // tail the last 60. The second line's response is then 100 + 50 + 60 = 210 bytes.
  const std::string_view head = text.substr(0, spans->front().first);
  const std::string_view tail = text.substr(spans->back().second);
  std::vector<VerifactuResultLine> out;
  for (const auto& [start, end] : *spans) {
    auto line = read_result_line(text.substr(start, end - start), head, tail);
    if (!line) return Failure{std::move(line).error()};
    out.push_back(std::move(*line));
  }
  return out;
}

TextResult<std::uint64_t> read_verifactu_waiting_time(std::string_view reply) {
  auto text = xml_element_text(reply, "TiempoEsperaEnvio");
  if (!text) return Failure{std::string("AEAT response contains no waiting time")};
  std::string_view digits = *text;
  if (digits.empty()) return Failure{std::string("invalid AEAT waiting time: cannot parse integer from empty string")};
  // One leading plus is accepted, so +60 gives 60. A minus sign or a blank is refused by the digit
  // check below.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Failure{std::string("invalid AEAT waiting time: invalid digit found in string")};
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Failure{std::string("invalid AEAT waiting time: invalid digit found in string")};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, a next digit of 5 still fits and 6 is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return Failure{std::string("invalid AEAT waiting time: number too large to fit in target type")};
    value = value * 10 + digit;
  }
  return value;
}

// The duplicate's state is looked at before the line's own, so a registration the agency already
// holds counts as done. Incorrecto with duplicate Correcto is Completed for an issue but Error for
// a cancellation, which needs Anulada or code 3001.
FiscalStatus verifactu_result_status(std::string_view line, FiscalOperation operation) {
  auto duplicate = xml_element_text(line, "EstadoRegistroDuplicado");
  if (is_cancellation_kind(operation)) {
    auto code = xml_element_text(line, "CodigoErrorRegistro");
    if ((duplicate && *duplicate == "Anulada") || (code && *code == "3001")) return FiscalStatus::Completed;
  } else if (duplicate && is_one_of(*duplicate, {"Correcto", "Correcta", "AceptadoConErrores", "AceptadaConErrores"})) {
    return FiscalStatus::Completed;
  }
  auto state = xml_element_text(line, "EstadoRegistro");
  if (state && is_one_of(*state, {"Correcto", "Correcta", "AceptadoConErrores", "AceptadaConErrores"}))
    return FiscalStatus::Completed;
  return FiscalStatus::Error;
}

std::optional<std::string> verifactu_result_error_message(FiscalStatus status, std::string_view line) {
  if (trim_white_space(line).empty()) return std::nullopt;
  // A completed line has a message only when it was accepted with errors; other completed lines
  // give none.
  if (status != FiscalStatus::Error) {
    auto state = xml_element_text(line, "EstadoRegistro");
    if (!state || *state != "AceptadoConErrores") return std::nullopt;
  }
  auto code = first_non_empty(line, {"CodigoErrorRegistro", "CodigoError"});
  auto fault = unescaped(line, "faultcode");
  if (fault && fault->empty()) fault.reset();
  auto description = first_non_empty(line, {"DescripcionErrorRegistro", "DescripcionError", "DetalleErrorRegistro",
                                            "faultstring"});
  // The code is preferred, then the fault, then the description alone: code 12 with description
  // Fecha gives "AEAT 12: Fecha". Without any of them the bare state is returned, so an Incorrecto
  // line still says something.
  if (code) return description ? "AEAT " + *code + ": " + *description : "AEAT " + *code;
  if (fault) return description ? *fault + ": " + *description : *fault;
  if (description) return description;
  if (auto state = unescaped(line, "EstadoRegistro")) return state;
  return unescaped(line, "EstadoEnvio");
}

}  // namespace velmora::fiscal
