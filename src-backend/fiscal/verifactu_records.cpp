/*
 * Turns invoice snapshots into Verifactu XML records and links each one to the record before it by
 * a SHA-256 fingerprint. For an alta, build_verifactu_alta_record first settles the dates, the
 * chaining and the tax breakdown; the fingerprint is computed from such values, and
 * write_verifactu_registro_alta then joins everything into one SOAP request. A cancellation takes
 * the same route with fewer fields. The functions keep no state between calls, so the caller must
 * pass the same texts to the fingerprint and to the record, or the two will not agree.
 */
#include "fiscal/verifactu_records.hpp"

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_id.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/tax_office_endpoints.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::fiscal {
namespace {

// wrap_verifactu_request binds these three namespaces to the prefixes soapenv, sfLR and sf. The
// element writers spell the prefixes out in their literals, so a prefix can't be renamed in one
// place alone.
constexpr std::string_view kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSuministroLrNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/"
    "SuministroLR.xsd";
constexpr std::string_view kSuministroInformacionNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/"
    "SuministroInformacion.xsd";
constexpr std::string_view kSoftwareId = "VP";
constexpr std::string_view kOperationDescription = "Servicios de lavandería";

// <sf:name>escaped value</sf:name>
std::string element(std::string_view name, std::string_view value) {
  // Only the value is escaped; the name goes in twice as it is and must be a valid tag name.
  return fmt::format("<sf:{0}>{1}</sf:{0}>", name, escape_xml_text(value));
}
// <sf:name>content as given</sf:name>
std::string block(std::string_view name, std::string_view content) {
  // The content must already be XML. Plain text belongs in element, since here an & would break
  // the document, while finished tags passed to element would come out as escaped text.
  return fmt::format("<sf:{0}>{1}</sf:{0}>", name, content);
}

// The match is exact and in lower case. An unknown tax type is a failure and not a default code,
// so no record is written under the wrong tax.
TextResult<std::string_view> verifactu_tax_code(std::string_view tax_type) {
  if (tax_type == "iva") return std::string_view("01");
  if (tax_type == "ipsi") return std::string_view("02");
  if (tax_type == "igic") return std::string_view("03");
  return Failure{std::string("tax_type is invalid")};
}

// A missing value, an empty one and one of white space alone all count as no text.
bool has_text(const std::optional<std::string>& text) { return text && !trim_white_space(*text).empty(); }

}  // namespace

// For a full invoice, rectifying is tested before replaces_simplified, so a document with both set
// is R4 and not F3. Any kind not named here, not just "simplified", ends as F2. The recipients and
// the rectification call this again, so they need the same rectifying flag to reach the same type.
std::string_view verifactu_invoice_type(const FiscalDocumentSnapshot& snapshot, bool rectifying) {
  const std::string& kind = snapshot.document_kind;
  if (kind == "refund" || kind == "adjustment") return rectifying ? "R1" : "R5";
  if (kind == "full") {
    if (rectifying) return "R4";
    return snapshot.replaces_simplified ? "F3" : "F1";
  }
  return "F2";
}

// The document kind decides the letter, not the code: R1 or R5 gives "I" for a refund and "S" for
// an adjustment, and R4 on a full invoice gives "S".
std::optional<std::string> verifactu_rectification_kind(std::string_view type_code, std::string_view document_kind) {
  if (type_code.empty() || type_code.front() != 'R') return std::nullopt;
  return std::string(document_kind == "refund" ? "I" : "S");
}

// The text is parsed before the time zone is read, so a bad timestamp fails without that lookup.
// Unreadable stored text is reported as a database error, a zone that can't be applied as an
// invalid runtime state.
Result<ZonedDateTime> to_store_local_time(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view stored) {
  auto at = parse_timestamp_text(stored);
  if (!at) return db_unavailable("invalid fiscal issue timestamp: " + std::string(stored));
  VELMORA_ASSIGN_OR_RETURN(std::string zone, read_store_timezone(ctx, location_name));
  auto zoned = to_store_zone(*at, zone);
  if (!zoned) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(zoned).error());
  return *zoned;
}

// The day is the store's and not the UTC one: 2025-03-05 23:30 UTC in a zone one hour ahead gives
// 06-03-2025.
Result<std::string> format_fiscal_issue_date(crud::CrudContext& ctx, std::string_view location_name,
                                             std::string_view stored) {
  VELMORA_ASSIGN_OR_RETURN(auto zoned, to_store_local_time(ctx, location_name, stored));
  return format_zoned(zoned, "%d-%m-%Y");
}

Result<std::string> format_fiscal_record_timestamp(crud::CrudContext& ctx, std::string_view location_name,
                                                   std::string_view stored) {
  VELMORA_ASSIGN_OR_RETURN(auto zoned, to_store_local_time(ctx, location_name, stored));
  // %Ez writes the offset with a colon, as in 2025-03-05T10:20:30+01:00.
  return format_zoned(zoned, "%Y-%m-%dT%H:%M:%S%Ez");
}

// The upper case matters, because this text is itself hashed as the Huella of the next record. The
// trimming has nothing to remove from hex digits.
std::string sha256_upper_hex(std::string_view text) { return trim_uppercase(sha256_hex(text)); }

// The names, their order and the separators are all part of what is hashed, so changing any of
// them changes every fingerprint. For a first record the text keeps "&Huella=" with nothing after
// it. Amounts and dates go in as the caller formatted them: "2.1" and "2.10" would give different
// hashes.
std::string verifactu_alta_fingerprint_text(const VerifactuAltaFingerprintInput& in) {
  return fmt::format(
      "IDEmisorFactura={}&NumSerieFactura={}&FechaExpedicionFactura={}&TipoFactura={}&CuotaTotal={}"
      "&ImporteTotal={}&Huella={}&FechaHoraHusoGenRegistro={}",
      in.tax_id, in.invoice_number, in.issue_date, in.invoice_type, in.total_tax, in.total_amount,
      in.previous_fingerprint, in.generated_at);
}

std::string verifactu_alta_fingerprint(const VerifactuAltaFingerprintInput& in) {
  return sha256_upper_hex(verifactu_alta_fingerprint_text(in));
}

// Differs from the alta text in its key names, which end in Anulada for the invoice fields, and in
// leaving out the invoice type and both totals.
std::string verifactu_anulacion_fingerprint_text(const VerifactuAnulacionFingerprintInput& in) {
  return fmt::format(
      "IDEmisorFacturaAnulada={}&NumSerieFacturaAnulada={}&FechaExpedicionFacturaAnulada={}&Huella={}"
      "&FechaHoraHusoGenRegistro={}",
      in.tax_id, in.invoice_number, in.issue_date, in.previous_fingerprint, in.generated_at);
}

std::string verifactu_anulacion_fingerprint(const VerifactuAnulacionFingerprintInput& in) {
  return sha256_upper_hex(verifactu_anulacion_fingerprint_text(in));
}

// The result holds both the XML and the installation number, because the two depend on the same
// question: whether a previous record exists for this location and environment.
Result<VerifactuChaining> write_verifactu_chaining(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                   std::string_view location_name,
                                                   const std::optional<std::string>& previous_fingerprint,
                                                   std::string_view first_installation_number,
                                                   const FiscalRecord* previous_record) {
  VELMORA_ASSIGN_OR_RETURN(auto previous, read_previous_verifactu_record(ctx, location_name, issuer.environment,
                                                                         previous_fingerprint, previous_record));
  if (!previous)
    return VerifactuChaining{"<sf:PrimerRegistro>S</sf:PrimerRegistro>", std::string(first_installation_number)};
  // The installation number of the previous record is carried on, so a chain begun with number T1
  // keeps T1 even when the caller now passes T2. The tax id comes from the current issuer, while
  // number, date and fingerprint are the previous record's, the date without any new conversion.
  std::string content = block("RegistroAnterior", element("IDEmisorFactura", issuer.issuer_tax_id) +
                                                      element("NumSerieFactura", previous->fiscal_identifier) +
                                                      element("FechaExpedicionFactura", previous->issue_date) +
                                                      element("Huella", previous->fingerprint));
  return VerifactuChaining{std::move(content), std::move(previous->installation_number)};
}

// The app version and installation number vary by call and are escaped by element; the three
// closing flags are fixed for this software.
std::string write_verifactu_sistema_informatico(std::string_view app_version, std::string_view installation_number) {
  return block("SistemaInformatico",
               element("NombreRazon", fiscal_software_developer_name_text()) +
                   element("NIF", fiscal_software_developer_tax_id_text()) +
                   element("NombreSistemaInformatico", fiscal_software_name_text()) +
                   element("IdSistemaInformatico", kSoftwareId) + element("Version", app_version) +
                   element("NumeroInstalacion", installation_number) +
                   "<sf:TipoUsoPosibleSoloVerifactu>S</sf:TipoUsoPosibleSoloVerifactu>"
                   "<sf:TipoUsoPosibleMultiOT>N</sf:TipoUsoPosibleMultiOT>"
                   "<sf:IndicadorMultiplesOT>N</sf:IndicadorMultiplesOT>");
}

// IVA and IGIC lines carry a ClaveRegimen, IPSI lines do not. The rate is written as the text it
// already is, such as 21.00, and only the two cent amounts are formatted. An invalid tax type
// fails before anything is built.
TextResult<std::string> write_verifactu_tax_detail(std::string_view tax_type, const FiscalTaxLine& line) {
  auto code = verifactu_tax_code(tax_type);
  if (!code) return Failure{std::move(code).error()};
  std::string out = element("Impuesto", *code);
  if (*code == "01" || *code == "03") out += "<sf:ClaveRegimen>01</sf:ClaveRegimen>";
  out += "<sf:CalificacionOperacion>S1</sf:CalificacionOperacion>";
  out += element("TipoImpositivo", line.tax_rate);
  out += element("BaseImponibleOimporteNoSujeto", format_money_cents(line.taxable_base));
  out += element("CuotaRepercutida", format_money_cents(line.tax_amount));
  return block("DetalleDesglose", out);
}

// Returns the invoice type along with the XML, so the record's TipoFactura and its recipient come
// from one decision. F2 and R5 succeed with an empty block even when client data is present; the
// other types fail without a complete client.
TextResult<VerifactuRecipients> write_verifactu_recipients(const FiscalDocumentSnapshot& snapshot, bool rectifying) {
  std::string type(verifactu_invoice_type(snapshot, rectifying));
  if (type == "F2" || type == "R5") return VerifactuRecipients{{}, std::move(type)};
  // The tax id first, present and valid; then the name.
  const auto incomplete = [] { return Failure{std::string("verifactu recipient snapshot is incomplete")}; };
  if (!has_text(snapshot.client_tax_id)) return incomplete();
  auto tax_id = validate_tax_id(*snapshot.client_tax_id);
  if (!tax_id) return Failure{std::move(tax_id).error()};
  if (!has_text(snapshot.client_name)) return incomplete();
  // The tax id written is the one validate_tax_id returned, not the snapshot's text, and the name
  // is trimmed.
  std::string recipient = element("NombreRazon", trim_white_space(*snapshot.client_name)) + element("NIF", *tax_id);
  return VerifactuRecipients{block("Destinatarios", block("IDDestinatario", recipient)), std::move(type)};
}

// Has two shapes. F3 gives only the list of replaced invoices; an R type gives its kind, then the
// list, and for kind "S" the summed amounts. F1 and F2 are refused, so call this only for
// documents that rectify or replace others.
Result<std::string> write_verifactu_rectification(crud::CrudContext& ctx, const FiscalDocumentSnapshot& snapshot,
                                                  const FiscalIssuer& issuer,
                                                  const std::vector<VerifactuInvoiceReference>& references,
                                                  bool rectifying) {
  const std::string_view type = verifactu_invoice_type(snapshot, rectifying);
  const bool substitution = type == "F3";
  if (!substitution && type.front() != 'R')
    return db_unavailable("a document that rectifies nothing has no rectified invoices");
  std::string listed;
  // The sums run in a wider type and are narrowed once at the end, so a running total can't
  // overflow on the way to a result that fits.
  WideAmount base = 0, tax = 0;
  for (const auto& reference : references) {
    // The date is that of the referenced invoice, converted in the zone of this document's
    // location.
    VELMORA_ASSIGN_OR_RETURN(std::string date,
                             format_fiscal_issue_date(ctx, snapshot.location_name, reference.issued_at));
    listed += block(substitution ? "IDFacturaSustituida" : "IDFacturaRectificada",
                    element("IDEmisorFactura", issuer.issuer_tax_id) +
                        element("NumSerieFactura", reference.invoice_number) +
                        element("FechaExpedicionFactura", date));
    base += reference.taxable_base.value;
    tax += reference.tax_amount.value;
  }
  // An empty list is left out: the schema needs at least one reference.
  if (substitution) return listed.empty() ? std::string() : block("FacturasSustituidas", listed);
  // Dereferencing is sound here: F3 has returned above and the first check let only R types
  // through, for which a kind always exists.
  const std::string kind = *verifactu_rectification_kind(type, snapshot.document_kind);
  std::string out = element("TipoRectificativa", kind);
  if (!listed.empty()) out += block("FacturasRectificadas", listed);
  // Only "S" states the amounts being replaced: references of 1000 + 210 and 500 + 105 cents give
  // a base of 1500 and a tax of 315. A refund skips this step, so its sums are never narrowed and
  // can't fail here.
  if (kind == "S") {
    auto base_cents = narrow_wide_money(base);
    auto tax_cents = narrow_wide_money(tax);
    if (!base_cents || !tax_cents) return db_unavailable("integer overflow");
    out += block("ImporteRectificacion", element("BaseRectificada", format_money_cents(*base_cents)) +
                                             element("CuotaRectificada", format_money_cents(*tax_cents)));
  }
  return out;
}

// Gathers what has to be known before the fingerprint can be computed. The first step that fails
// returns its error and the half-filled parts are dropped.
Result<VerifactuAltaParts> build_verifactu_alta_record(crud::CrudContext& ctx, const FiscalDocumentSnapshot& snapshot,
                                                       const FiscalIssuer& issuer, const FiscalChainLink& link) {
  VerifactuAltaParts parts;
  VELMORA_ASSIGN_OR_RETURN(parts.issue_date, format_fiscal_issue_date(ctx, snapshot.location_name, snapshot.issued_at));
  // Issue date and generation time come from different moments: the first from the snapshot, this
  // one from the chain link.
  VELMORA_ASSIGN_OR_RETURN(parts.generated_at,
                           format_fiscal_record_timestamp(ctx, snapshot.location_name, link.generated_at));
  // The terminal id serves as installation number only when the chain has no previous record;
  // otherwise the previous record's number comes back in the result.
  VELMORA_ASSIGN_OR_RETURN(auto chaining, write_verifactu_chaining(ctx, issuer, snapshot.location_name,
                                                                   link.previous_fingerprint, snapshot.terminal_id,
                                                                   link.previous));
  parts.chaining = std::move(chaining.content);
  parts.installation_number = std::move(chaining.installation_number);
  // Adds one DetalleDesglose for each tax line, in the snapshot's order. A line that can't be
  // written fails the whole record instead of being left out.
  for (const auto& line : snapshot.tax_lines) {
    auto detail = write_verifactu_tax_detail(snapshot.tax_type, line);
    if (!detail) return db_unavailable(std::move(detail).error());
    parts.breakdown += *detail;
  }
  return parts;
}

// Joins finished pieces and computes no fingerprint: request.fingerprint is written as given and
// must have been made from this same date, type, totals and generation time. New elements belong
// at their place in the sequence, not at the end.
Result<std::string> write_verifactu_registro_alta(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                  const VerifactuAltaRequest& request) {
  const auto& snapshot = request.snapshot;
  std::string alta = "<sf:IDVersion>1.0</sf:IDVersion>";
  alta += block("IDFactura", element("IDEmisorFactura", issuer.issuer_tax_id) +
                                 element("NumSerieFactura", snapshot.invoice_number) +
                                 element("FechaExpedicionFactura", request.parts.issue_date));
  alta += element("NombreRazonEmisor", issuer.issuer_name);
  // A correction of an alta sets RechazoPrevio to X beside Subsanacion, unlike a cancellation,
  // which writes S and has no Subsanacion.
  if (request.correction) alta += "<sf:Subsanacion>S</sf:Subsanacion><sf:RechazoPrevio>X</sf:RechazoPrevio>";
  alta += element("TipoFactura", request.recipients.invoice_type);
  // Already XML, so it is added unescaped; an empty text for a document that rectifies nothing
  // adds nothing. The recipients block below works the same way.
  alta += request.rectification;
  // The operation date is optional, and converting it is the one step in this function that can
  // fail.
  if (request.operation_at) {
    VELMORA_ASSIGN_OR_RETURN(std::string date,
                             format_fiscal_issue_date(ctx, snapshot.location_name, *request.operation_at));
    alta += element("FechaOperacion", date);
  }
  alta += element("DescripcionOperacion", kOperationDescription);
  alta += request.recipients.block;
  alta += block("Desglose", request.parts.breakdown);
  alta += element("CuotaTotal", format_money_cents(snapshot.total_tax));
  alta += element("ImporteTotal", format_money_cents(snapshot.total_amount));
  alta += block("Encadenamiento", request.parts.chaining);
  alta += write_verifactu_sistema_informatico(issuer.app_version, request.parts.installation_number);
  alta += element("FechaHoraHusoGenRegistro", request.parts.generated_at);
  alta += "<sf:TipoHuella>01</sf:TipoHuella>";
  alta += element("Huella", request.fingerprint);
  return wrap_verifactu_request(issuer, "<sfLR:RegistroFactura>" + block("RegistroAlta", alta) + "</sfLR:RegistroFactura>",
                                false);
}

// Returns a plain string and not a Result, since the dates arrive formatted and no step can fail.
// The chaining must be XML from write_verifactu_chaining; the other texts are escaped here.
std::string write_verifactu_registro_anulacion(const FiscalIssuer& issuer, const VerifactuAnulacionRequest& request) {
  std::string out = "<sf:IDVersion>1.0</sf:IDVersion>";
  out += block("IDFactura", element("IDEmisorFacturaAnulada", issuer.issuer_tax_id) +
                                element("NumSerieFacturaAnulada", request.invoice_number) +
                                element("FechaExpedicionFacturaAnulada", request.issue_date));
  // The two flags are independent, so one cancellation can carry both elements.
  if (request.without_previous_registration) out += "<sf:SinRegistroPrevio>S</sf:SinRegistroPrevio>";
  if (request.correction) out += "<sf:RechazoPrevio>S</sf:RechazoPrevio>";
  out += block("Encadenamiento", request.chaining);
  out += write_verifactu_sistema_informatico(issuer.app_version, request.installation_number);
  out += element("FechaHoraHusoGenRegistro", request.generated_at);
  out += "<sf:TipoHuella>01</sf:TipoHuella>";
  out += element("Huella", request.fingerprint);
  return wrap_verifactu_request(issuer,
                                "<sfLR:RegistroFactura>" + block("RegistroAnulacion", out) + "</sfLR:RegistroFactura>",
                                false);
}

// The registrations are inserted unescaped, so they must be complete sfLR:RegistroFactura
// elements; several can follow one another under the single Cabecera. Both record writers pass
// false for incident, which leaves RemisionVoluntaria out.
std::string wrap_verifactu_request(const FiscalIssuer& issuer, std::string_view registrations, bool incident) {
  std::string header = block("ObligadoEmision",
                             element("NombreRazon", issuer.issuer_name) + element("NIF", issuer.issuer_tax_id));
  if (incident) header += "<sf:RemisionVoluntaria><sf:Incidencia>S</sf:Incidencia></sf:RemisionVoluntaria>";
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"{}\" xmlns:sfLR=\"{}\" xmlns:sf=\"{}\">"
      "<soapenv:Header/><soapenv:Body><sfLR:RegFactuSistemaFacturacion><sfLR:Cabecera>{}</sfLR:Cabecera>{}"
      "</sfLR:RegFactuSistemaFacturacion></soapenv:Body></soapenv:Envelope>",
      kSoapNs, kSuministroLrNs, kSuministroInformacionNs, header, registrations);
}

// Trimming comes before the blank check, so a value of spaces alone also gives no URL, and a URL
// never has an empty parameter.
std::optional<std::string> verifactu_qr_url(std::string_view environment_name, std::string_view tax_id,
                                            std::string_view invoice_number, std::string_view issue_date,
                                            std::string_view total_amount) {
  const std::string_view values[] = {trim_white_space(tax_id), trim_white_space(invoice_number),
                                     trim_white_space(issue_date), trim_white_space(total_amount)};
  for (auto value : values) {
    if (value.empty()) return std::nullopt;
  }
  // Only the exact name "test" selects the test address; any other name, even an empty one, counts
  // as not test. Encoding each value keeps an invoice number such as A&1 from starting a new
  // parameter.
  return fmt::format("{}?nif={}&numserie={}&fecha={}&importe={}", verifactu_qr_base(environment_name != "test"),
                     qr_percent_encode(values[0]), qr_percent_encode(values[1]), qr_percent_encode(values[2]),
                     qr_percent_encode(values[3]));
}

}  // namespace velmora::fiscal
