/*
 * Asks the tax agency whether a tax id and a name belong together, and turns its answer into a
 * TaxIdentity or one failure text. check_tax_identity drives the steps in order:
 * write_vnif_request validates and builds the SOAP body, send_vnif_request posts it,
 * read_vnif_reply reads the answer. The overload that takes a path opens the certificate first and
 * then hands over to the other one. The id and the name are checked before a file is opened or
 * anything is sent. An exception thrown while opening the certificate or during the exchange
 * becomes one fixed text.
 */
#include "fiscal/aeat_identity.hpp"

#include <optional>

#include "base/text.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_id.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

constexpr std::string_view kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kVnifNamespace =
    "http://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/burt/jdit/ws/"
    "VNifV2Ent.xsd";

// A blank element counts as a missing one: the text is unescaped, then trimmed, and an empty rest
// ends in the same failure as no element.
TextResult<std::string> required_element_text(std::string_view reply, std::string_view name, std::string_view message) {
  auto text = xml_element_text(reply, name);
  if (text) {
    std::string value(trim_white_space(unescape_xml_text(*text)));
    if (!value.empty()) return value;
  }
  return Failure{std::string(message)};
}

}  // namespace

TextResult<std::string> write_vnif_request(std::string_view tax_id, std::string_view name) {
  auto normalised = validate_tax_id(tax_id);
  if (!normalised) return Failure{std::move(normalised).error()};
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return Failure{std::string("client_name is required")};
  // The name is required above even when it is not sent: B12345674 with "Lavandería Sol" goes out
  // with an empty Nombre, while 12345678Z keeps its trimmed name.
  const std::string sent = is_legal_entity_tax_id(*normalised) ? std::string() : std::string(trimmed);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"" + std::string(kSoapNamespace) +
         "\" xmlns:vnif=\"" + std::string(kVnifNamespace) +
         "\"><soapenv:Header/><soapenv:Body><vnif:VNifV2Ent><vnif:Contribuyente><vnif:Nif>" +
         escape_xml_text(*normalised) + "</vnif:Nif><vnif:Nombre>" + escape_xml_text(sent) +
         "</vnif:Nombre></vnif:Contribuyente></vnif:VNifV2Ent></soapenv:Body></soapenv:Envelope>";
}

TextResult<TaxIdentity> read_vnif_reply(std::string_view normalised_tax_id, const CertificateHttpResponse& response) {
  // Nombre is looked up first, so a reply with neither element is reported as missing Nombre.
  auto name = required_element_text(response.body, "Nombre", "AEAT VNifV2 response is missing Nombre");
  if (!name) return Failure{answer_failure(response, name.error())};
  auto result = required_element_text(response.body, "Resultado", "AEAT VNifV2 response is missing Resultado");
  if (!result) return Failure{answer_failure(response, result.error())};
  const std::string lower = trim_lowercase(*result);
  // Case is ignored only for the comparison. The failure carries the agency's own spelling,
  // trimmed: " NO IDENTIFICADO " fails with "NO IDENTIFICADO".
  if (lower != "identificado" && lower != "no identificado-similar") return Failure{std::move(*result)};
  return TaxIdentity{std::string(normalised_tax_id), std::move(*name)};
}

namespace {

// The exchange; the 2xx reply, its text made valid UTF-8, or the failure's text.
TextResult<CertificateHttpResponse> send_vnif_request(const FiscalCertificate& certificate, const std::string& request,
                                                      std::function<bool()> caller_left) {
  const std::string url = service_base("aeat_identity_production") + std::string(kVnifPath);
  auto response = post_with_client_certificate(url, {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", ""}},
                                               request, certificate, kTaxOfficeIdleLimit, std::move(caller_left));
  // Without a response there is no status or host to report, so the text of the exchange is passed
  // on as it is.
  if (!response) return Failure{std::move(response).error()};
  if (response->status < 200 || response->status > 299)
    return Failure{answer_failure(*response, "AEAT VNifV2 returned HTTP " + std::to_string(response->status))};
  response->body = replace_invalid_utf8(response->body);
  return response;
}

constexpr std::string_view kPanicked = "AEAT VNifV2 worker panicked";

}  // namespace

TextResult<TaxIdentity> check_tax_identity(const FiscalCertificate& certificate, std::string_view tax_id,
                                           std::string_view name, std::function<bool()> caller_left) {
  auto request = write_vnif_request(tax_id, name);
  if (!request) return Failure{std::move(request).error()};
  // The request holds the id only inside its XML, so it is normalised once more for the
  // TaxIdentity that is returned.
  auto normalised = validate_tax_id(tax_id);
  if (!normalised) return Failure{std::move(normalised).error()};
  // The optional lets the result be made inside the try and used after it. Only the exchange is
  // covered: an exception from read_vnif_reply would reach the caller.
  std::optional<TextResult<CertificateHttpResponse>> reply;
  try {
    reply.emplace(send_vnif_request(certificate, *request, std::move(caller_left)));
  } catch (...) {
    return Failure{std::string(kPanicked)};
  }
  if (!*reply) return Failure{std::move(*reply).error()};
  return read_vnif_reply(*normalised, **reply);
}

TextResult<TaxIdentity> check_tax_identity(const std::string& certificate_path, const std::string& password,
                                           std::string_view tax_id, std::string_view name,
                                           std::function<bool()> caller_left) {
  // This request is built only to refuse a bad id or a blank name before the file is read and
  // decrypted; the other overload builds the one that is sent.
  if (auto request = write_vnif_request(tax_id, name); !request) return Failure{std::move(request).error()};
  std::optional<TextResult<std::shared_ptr<const FiscalCertificate>>> certificate;
  try {
    certificate.emplace(open_fiscal_certificate(certificate_path, password));
  } catch (...) {
    return Failure{std::string(kPanicked)};
  }
  if (!*certificate) return Failure{std::move(*certificate).error()};
  // The three stars go through the optional, the result and the shared pointer. The local keeps
  // its share until the call returns, so the reference holds for the whole exchange.
  return check_tax_identity(***certificate, tax_id, name, std::move(caller_left));
}

}  // namespace velmora::fiscal
