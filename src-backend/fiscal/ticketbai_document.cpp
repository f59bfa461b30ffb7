/*
 * Writes the XML of TicketBAI invoices, cancellations and their corrections by nesting strings,
 * innermost elements first. An invoice and its correction share one body writer, and a
 * cancellation and its correction one identity writer, so the same checks hold for both. First
 * files get a HuellaTBAI built here, while corrections copy the one in the rejected file. First
 * files are returned as content plus root name and namespace; corrections are complete texts with
 * declaration and root. The first failed check ends the work, and no partial text is returned.
 */
#include "fiscal/ticketbai_document.hpp"

#include "base/text.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_id.hpp"
#include "fiscal/ticketbai_codes.hpp"

namespace velmora::fiscal {
namespace {

// Handed to the caller beside the content, since first files are returned without their root
// element.
constexpr std::string_view kInvoiceNamespace = "xmlns:T=\"urn:ticketbai:emision\"";
constexpr std::string_view kCancellationNamespace = "xmlns:T=\"urn:ticketbai:anulacion\"";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// <name>raw</name>; the caller escapes data.
std::string el(std::string_view name, std::string_view raw) {
  std::string out;
  // Two names, the content and five characters of brackets and slash: NIF around one character
  // takes 6 + 1 + 5 = 12.
  out.reserve(name.size() * 2 + raw.size() + 5);
  out += '<';
  out += name;
  out += '>';
  out += raw;
  out += "</";
  out += name;
  out += '>';
  return out;
}
// For free text; el alone serves nested elements, fixed codes and values already formatted.
std::string text_el(std::string_view name, std::string_view value) { return el(name, escape_c14n_text(value)); }

// The first `n` code points.
std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a byte that starts a character is counted, and the cut falls just before the start of
    // character n + 1, so no character is split. With n = 2, "Ñab" is cut before "b" and keeps
    // three bytes. The result points into text, which has to outlive it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string write_software(const TicketbaiSoftware& software) {
  return el("Software", text_el("LicenciaTBAI", software.license) +
                            el("EntidadDesarrolladora", text_el("NIF", software.developer_tax_id)) +
                            text_el("Nombre", software.software_name) + text_el("Version", software.version));
}

std::string write_issuer(const TicketbaiIssuerContext& issuer) {
  return el("Emisor", text_el("NIF", issuer.issuer_tax_id) + text_el("ApellidosNombreRazonSocial", issuer.issuer_name));
}

struct InvoiceBody {
  std::string sujetos;
  std::string factura;
};

// Steps 1 to 9 of the invoice file: Sujetos and Factura.
TextResult<InvoiceBody> write_invoice_body(const TicketbaiIssuerContext& issuer, const TicketbaiDocumentInput& input) {
  const auto& doc = input.document;
  // Any other tax type stops here, because the breakdown below is written with fixed IVA elements.
  if (doc.tax_type != "iva") return Failure{"ticketbai supports IVA only, got " + doc.tax_type};
  if (input.lines.empty()) return Failure{std::string("ticketbai invoice has no lines")};
  auto type = resolve_ticketbai_invoice_type(doc.document_kind, doc.replaces_simplified, input.rectifying);
  if (!type) return Failure{std::move(type).error()};
  using Kind = TicketbaiInvoiceType::Kind;
  const bool needs_references = type->kind == Kind::Replacement || type->kind == Kind::Rectification;
  // Equal means wrong either way: references needed but absent (true, true), or present but not
  // needed (false, false).
  if (needs_references == input.references.empty())
    return Failure{std::string("ticketbai source documents are required exactly for replacements and rectifications")};
  auto number = split_ticketbai_invoice_number(doc.invoice_number);
  if (!number) return Failure{std::move(number).error()};
  // R5 counts as simplified: a refund with rectifying false gets R5, is marked "S" in the header
  // and names no recipient. R1 and R4 need one.
  const bool simplified = type->kind == Kind::Simplified || (type->kind == Kind::Rectification && type->code == "R5");

  std::string recipients;
  if (!simplified) {
    // A missing tax id is validated as empty text; the value written is the one the validator
    // returns.
    auto tax_id = validate_tax_id(doc.client_tax_id.value_or(""));
    if (!tax_id) return Failure{std::move(tax_id).error()};
    // A name of blanks alone trims to empty and is refused like a missing one.
    const std::string_view name = doc.client_name ? trim_white_space(*doc.client_name) : std::string_view{};
    if (name.empty()) return Failure{std::string("ticketbai recipient name is required")};
    // Elsewhere the address may be left out, but it is written whenever it is given.
    if (!input.recipient_address && issuer.territory == FiscalProviderSetting::TicketbaiGipuzkoa)
      return Failure{std::string("ticketbai recipient address is required in Gipuzkoa")};
    std::string recipient = text_el("NIF", *tax_id) + text_el("ApellidosNombreRazonSocial", name);
    if (input.recipient_address)
      recipient += text_el("CodigoPostal", input.recipient_address->postal_code) +
                   text_el("Direccion", input.recipient_address->street);
    recipients = el("Destinatarios", el("IDDestinatario", recipient));
  }

  std::string substitution_amounts;
  // Only a rectification by substitution states the amounts it replaces, as sums over the
  // referenced invoices: bases of 10.00 and 5.00 give 15.00. Summing in WideAmount leaves the
  // range check to narrow_wide_money, and a sum it rejects ends the invoice.
  if (type->kind == Kind::Rectification && type->substitution) {
    WideAmount base = 0;
    WideAmount tax = 0;
    for (const auto& ref : input.references) {
      base += ref.taxable_base.value;
      tax += ref.tax_amount.value;
    }
    auto narrow_base = narrow_wide_money(base);
    if (!narrow_base) return Failure{std::move(narrow_base).error()};
    auto narrow_tax = narrow_wide_money(tax);
    if (!narrow_tax) return Failure{std::move(narrow_tax).error()};
    substitution_amounts = el("ImporteRectificacionSustitutiva", el("BaseRectificada", format_money_cents(*narrow_base)) +
                                                                     el("CuotaRectificada", format_money_cents(*narrow_tax)));
  }

  std::string references;
  for (const auto& ref : input.references) {
    // Referenced numbers obey the same split rules as the invoice's own, so one old number without
    // a hyphen fails the whole file.
    auto split = split_ticketbai_invoice_number(ref.invoice_number);
    if (!split) return Failure{std::move(split).error()};
    references += el("IDFacturaRectificadaSustituida", text_el("SerieFactura", split->series) +
                                                           text_el("NumFactura", split->number) +
                                                           el("FechaExpedicionFactura", ref.issue_date));
  }

  std::string header = text_el("SerieFactura", number->series) + text_el("NumFactura", number->number) +
                       el("FechaExpedicionFactura", ticketbai_date_text(input.issue_time)) +
                       el("HoraExpedicionFactura", ticketbai_time_text(input.issue_time)) +
                       el("FacturaSimplificada", simplified ? "S" : "N");
  if (type->kind == Kind::Replacement) header += el("FacturaEmitidaSustitucionSimplificada", "S");
  if (type->kind == Kind::Rectification)
    header += el("FacturaRectificativa",
                 el("Codigo", type->code) + el("Tipo", type->substitution ? "S" : "I") + substitution_amounts);
  // el would write an empty element, so it is skipped when there are no references.
  if (!references.empty()) header += el("FacturasRectificadasSustituidas", references);

  std::string lines;
  for (const auto& line : input.lines) {
    // The description is cut to 250 characters before escaping, so an escaped ampersand counts as
    // one character and is not cut in half.
    lines += el("IDDetalleFactura", text_el("DescripcionDetalle", first_code_points(line.description, 250)) +
                                        text_el("Cantidad", line.quantity) +
                                        text_el("ImporteUnitario", line.unit_amount) +
                                        text_el("Descuento", line.discount) + text_el("ImporteTotal", line.total));
  }
  std::string data;
  if (input.operation_date) data += el("FechaOperacion", *input.operation_date);
  // The total comes from the document, not from adding up the lines.
  data += el("DescripcionFactura", "Servicios de lavandería") + el("DetallesFactura", lines) +
          el("ImporteTotalFactura", format_money_cents(doc.total_amount)) +
          el("Claves", el("IDClave", el("ClaveRegimenIvaOpTrascendencia", "01")));

  std::string vat;
  for (const auto& tax : doc.tax_lines) {
    vat += el("DetalleIVA", el("BaseImponible", format_money_cents(tax.taxable_base)) +
                                text_el("TipoImpositivo", tax.tax_rate) +
                                el("CuotaImpuesto", format_money_cents(tax.tax_amount)));
  }
  std::string breakdown =
      el("TipoDesglose",
         el("DesgloseFactura",
            el("Sujeta", el("NoExenta", el("DetalleNoExenta", el("TipoNoExenta", "S1") + el("DesgloseIVA", vat))))));

  InvoiceBody body;
  // recipients is empty for simplified types, so Destinatarios then drops out whole.
  body.sujetos = el("Sujetos", write_issuer(issuer) + recipients + el("VariosDestinatarios", "N") +
                                   el("EmitidaPorTercerosODestinatario", "N"));
  body.factura = el("Factura", el("CabeceraFactura", header) + el("DatosFactura", data) + breakdown);
  return body;
}

TextResult<std::string> write_cancelled_invoice_identity(const TicketbaiIssuerContext& issuer,
                                                         std::string_view invoice_number, std::string_view issue_date) {
  auto number = split_ticketbai_invoice_number(invoice_number);
  if (!number) return Failure{std::move(number).error()};
  return el("IDFactura", write_issuer(issuer) +
                             el("CabeceraFactura", text_el("SerieFactura", number->series) +
                                                       text_el("NumFactura", number->number) +
                                                       el("FechaExpedicionFactura", issue_date)));
}

}  // namespace

// Maps the kind of document and two flags to the type that steers the body: the header's codes,
// and whether a recipient and references are needed. For a full invoice rectifying wins over
// replaces_simplified; for a simplified one neither flag matters. A full rectifying document
// becomes R4 with substitution, so it needs a recipient, references and the replaced amounts.
TextResult<TicketbaiInvoiceType> resolve_ticketbai_invoice_type(std::string_view document_kind,
                                                                bool replaces_simplified, bool rectifying) {
  using Kind = TicketbaiInvoiceType::Kind;
  if (document_kind == "simplified") return TicketbaiInvoiceType{Kind::Simplified, {}, false};
  if (document_kind == "full") {
    if (rectifying) return TicketbaiInvoiceType{Kind::Rectification, "R4", true};
    if (replaces_simplified) return TicketbaiInvoiceType{Kind::Replacement, {}, false};
    return TicketbaiInvoiceType{Kind::Full, {}, false};
  }
  // For refunds and adjustments rectifying picks the code, R1 or R5, and the kind picks the
  // substitution flag: false for a refund, true for an adjustment.
  if (document_kind == "refund") return TicketbaiInvoiceType{Kind::Rectification, rectifying ? "R1" : "R5", false};
  if (document_kind == "adjustment") return TicketbaiInvoiceType{Kind::Rectification, rectifying ? "R1" : "R5", true};
  // An unknown kind is refused rather than treated as full.
  return Failure{"unsupported ticketbai invoice type: " + std::string(document_kind)};
}

std::string ticketbai_date_text(const ZonedDateTime& time) { return format_zoned(time, "%d-%m-%Y"); }
std::string ticketbai_time_text(const ZonedDateTime& time) { return format_zoned(time, "%H:%M:%S"); }

TextResult<TicketbaiDocument> write_ticketbai_invoice(const TicketbaiIssuerContext& issuer,
                                                      const TicketbaiDocumentInput& input) {
  auto body = write_invoice_body(issuer, input);
  if (!body) return Failure{std::move(body).error()};
  std::string huella;
  // The previous invoice is linked by number, date and the first 100 characters of its signature;
  // a shorter signature goes in whole. Without a previous invoice HuellaTBAI holds the software
  // alone.
  if (input.previous) {
    auto previous = split_ticketbai_invoice_number(input.previous->invoice_number);
    if (!previous) return Failure{std::move(previous).error()};
    huella += el("EncadenamientoFacturaAnterior",
                 text_el("SerieFacturaAnterior", previous->series) + text_el("NumFacturaAnterior", previous->number) +
                     el("FechaExpedicionFacturaAnterior", input.previous->issue_date) +
                     el("SignatureValueFirmaFacturaAnterior", input.previous->signature_value.substr(0, 100)));
  }
  huella += write_software(issuer.software);
  TicketbaiDocument out;
  out.content = el("Cabecera", el("IDVersionTBAI", "1.2")) + body->sujetos + body->factura + el("HuellaTBAI", huella);
  out.root_name = "T:TicketBai";
  out.namespace_declaration = std::string(kInvoiceNamespace);
  return out;
}

TextResult<TicketbaiDocument> write_ticketbai_cancellation(const TicketbaiIssuerContext& issuer,
                                                           std::string_view invoice_number,
                                                           std::string_view issue_date) {
  auto identity = write_cancelled_invoice_identity(issuer, invoice_number, issue_date);
  if (!identity) return Failure{std::move(identity).error()};
  TicketbaiDocument out;
  // A cancellation carries no link to a previous file: its HuellaTBAI names the software only.
  out.content = el("Cabecera", el("IDVersionTBAI", "1.2")) + *identity + el("HuellaTBAI", write_software(issuer.software));
  out.root_name = "T:AnulaTicketBai";
  out.namespace_declaration = std::string(kCancellationNamespace);
  return out;
}

TextResult<std::string> write_ticketbai_correction_issue(const TicketbaiIssuerContext& issuer,
                                                         const TicketbaiDocumentInput& input,
                                                         std::string_view rejected_file,
                                                         std::string_view rejected_signature) {
  // The corrected body goes through all the checks of a first issue. input.previous is not read on
  // this path: the chain link stays the one in the rejected file.
  auto body = write_invoice_body(issuer, input);
  if (!body) return Failure{std::move(body).error()};
  auto huella = extract_huella_tbai(rejected_file);
  if (!huella) return Failure{std::move(huella).error()};
  std::string out(kXmlDeclaration);
  out += "<T:SubsanacionModificacionTicketBAI xmlns:T=\"urn:ticketbai:zuzendu-alta\">";
  out += el("Cabecera", el("IDVersion", "1.0") + el("Accion", "SUBSANAR"));
  out += body->sujetos + body->factura + *huella;
  // Ties the correction to the rejected file through the first 100 characters of its signature.
  out += el("SignatureValueFirmaFactura", rejected_signature.substr(0, 100));
  out += "</T:SubsanacionModificacionTicketBAI>";
  return out;
}

TextResult<std::string> write_ticketbai_correction_cancel(const TicketbaiIssuerContext& issuer,
                                                          std::string_view invoice_number, std::string_view issue_date,
                                                          std::string_view rejected_file,
                                                          std::string_view rejected_signature) {
  auto identity = write_cancelled_invoice_identity(issuer, invoice_number, issue_date);
  if (!identity) return Failure{std::move(identity).error()};
  // Taken from the rejected file rather than written anew from issuer.software, so software
  // details that changed since do not enter.
  auto huella = extract_huella_tbai(rejected_file);
  if (!huella) return Failure{std::move(huella).error()};
  std::string out(kXmlDeclaration);
  out += "<T:SubsanacionAnulacionTicketBAI xmlns:T=\"urn:ticketbai:zuzendu-baja\">";
  out += el("Cabecera", el("IDVersion", "1.0")) + *identity + *huella;
  out += el("SignatureValueFirmaAnulacion", rejected_signature.substr(0, 100));
  out += "</T:SubsanacionAnulacionTicketBAI>";
  return out;
}

TextResult<std::string> extract_huella_tbai(std::string_view signed_file) {
  auto found = find_xml_elements(signed_file, "HuellaTBAI");
  if (!found) return Failure{std::move(found).error()};
  // None or several are refused, because it would be unclear which to copy.
  if (found->size() != 1) return Failure{std::string("TicketBAI file must contain one HuellaTBAI")};
  const auto [start, end] = found->front();
  // Copied byte for byte, without rewriting its content.
  return std::string(signed_file.substr(start, end - start));
}

}  // namespace velmora::fiscal
