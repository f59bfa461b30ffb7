/*
 * Sends a signed TicketBAI file to the Bizkaia register and turns the answer into a submission
 * result. submit_lroe_file leads: it wraps the file in a request, compresses it, posts it with the
 * client certificate and has the answer read. A person and a company get different model numbers,
 * element names and JSON headers, and body and data header must describe the same party and year.
 * The reply's headers are read before its body, because they decide which reader gets it. A
 * refusal by the register is a result with an error status; a failed transport or unreadable reply
 * is a Failure.
 */
#include "fiscal/lroe_submission.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/base64.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

constexpr std::string_view kSchemaBase = "https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/";

// Both names end up in the same tag: the schema name forms the namespace of the root element, so
// they change as a pair.
struct RequestKind {
  std::string_view root;
  std::string_view schema;
};

// Registrations use schema version V1_0_2 and cancellations V1_0_0, for persons and companies
// alike. The roots spell "ConFactura" and the schema names "Confactura"; these are identifiers, so
// the spellings must not be evened out.
RequestKind request_kind(bool individual, bool cancellation) {
  if (individual)
    return cancellation ? RequestKind{"LROEPF140IngresosConFacturaConSGAnulacionPeticion",
                                      "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AnulacionPeticion_V1_0_0"}
                        : RequestKind{"LROEPF140IngresosConFacturaConSGAltaPeticion",
                                      "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AltaPeticion_V1_0_2"};
  return cancellation ? RequestKind{"LROEPJ240FacturasEmitidasConSGAnulacionPeticion",
                                    "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AnulacionPeticion_V1_0_0"}
                      : RequestKind{"LROEPJ240FacturasEmitidasConSGAltaPeticion",
                                    "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaPeticion_V1_0_2"};
}

// `inner` goes in unchanged so that elements can be nested; plain text has to be escaped by the
// caller.
std::string el(std::string_view name, std::string_view inner) {
  return "<" + std::string(name) + ">" + std::string(inner) + "</" + std::string(name) + ">";
}

// Empty parts add no space: surnames "Ruiz" and "" with first name "Ane" give "Ruiz Ane".
std::string individual_name(const LroeIndividual& person) {
  std::string out;
  for (const std::string* part : {&person.surname1, &person.surname2, &person.first_name}) {
    if (part->empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += *part;
  }
  return out;
}

// Every non-ASCII character of a JSON text as \uXXXX (UTF-16 code units,
// lower-case hex), so the text is plain ASCII.
std::string ascii_json(std::string_view json_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Repairing the text first lets the loop rely on the sequence lengths and read the following
  // bytes without a bounds check.
  const std::string text = replace_invalid_utf8(json_text);
  std::string out;
  out.reserve(text.size());
  auto unit = [&](std::uint32_t u) {
    out += "\\u";
    // Takes the four hex digits from the highest down, so 0xF3 is written as 00f3.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const int length = utf8_sequence_length(std::string_view(text).substr(i));
    // The mask keeps the payload bits of the first byte, and each further byte adds six. For "ó",
    // bytes C3 B3, the mask is 0x1F: 0xC3 gives 3, and 3 << 6 | 0x33 is 0xF3.
    std::uint32_t cp = c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    // Code points beyond 16 bits need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
    // bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TextResult<std::string> gzip_compress(std::string_view bytes) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own format.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Failure{std::string("gzip compression failed: ") + (z.msg ? z.msg : "cannot start the compressor")};
  // deflateBound is an upper bound for the compressed size, so one call with Z_FINISH can complete
  // the stream without the buffer growing.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  // Copied before deflateEnd releases the stream. That call comes ahead of the status check, so
  // both outcomes free it.
  const std::string message = z.msg ? z.msg : "the stream did not end";
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return Failure{"gzip compression failed: " + message};
  return out;
}

// Unpacks in pieces of 64 KiB and checks the limit after each, so a body that expands too far is
// given up early. Once inflateInit2 has succeeded, each way out calls inflateEnd.
TextResult<std::string> gzip_decompress(std::string_view bytes, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return Failure{std::string(z.msg ? z.msg : "cannot start the decompressor")};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[64 * 1024];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR means that zlib could make no progress. The output buffer is fresh in each
    // round, so it is the input that has run out.
    if (status != Z_OK && status != Z_STREAM_END) {
      std::string message = z.msg ? z.msg
                                  : (status == Z_BUF_ERROR ? "unexpected end of gzip stream" : "corrupt gzip stream");
      inflateEnd(&z);
      return Failure{std::move(message)};
    }
    const std::size_t produced = sizeof chunk - z.avail_out;
    // Tested before the piece is appended, so `out` never passes the limit; a body of exactly that
    // size is still accepted.
    if (out.size() + produced > limit) {
      inflateEnd(&z);
      return Failure{"the decompressed body passed " + std::to_string(limit / (1024 * 1024)) + " MiB"};
    }
    out.append(chunk, produced);
    if (status == Z_OK && z.avail_in == 0 && produced == 0) {
      inflateEnd(&z);
      return Failure{std::string("unexpected end of gzip stream")};
    }
  }
  inflateEnd(&z);
  return out;
}

// HTTP header names ignore case. The casts are needed because std::tolower is undefined for
// negative values.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string build_lroe_request(const LroeParty& party, std::int32_t fiscal_year, std::string_view signed_file,
                               bool cancellation) {
  // Null means a company, so this pointer makes the choice between person and company in the rest
  // of the function.
  const auto* person = std::get_if<LroeIndividual>(&party);
  const RequestKind kind = request_kind(person != nullptr, cancellation);
  // Base64 carries the signed bytes through unchanged, so the signature is not disturbed, and its
  // alphabet holds nothing that XML would need escaped.
  const std::string file = encode_base64(signed_file);
  const std::string& tax_id = person ? person->tax_id : std::get<LroeCompany>(party).tax_id;
  const std::string name = person ? individual_name(*person) : std::get<LroeCompany>(party).name;

  // The model number must agree with the root from request_kind and with "mode" in
  // build_lroe_data_header.
  std::string header = el("Modelo", person ? "140" : "240") + el("Capitulo", "1") + el("Subcapitulo", "1.1") +
                       el("Operacion", cancellation ? "AN0" : "A00") + el("Version", "1.0") +
                       el("Ejercicio", std::to_string(fiscal_year)) +
                       el("ObligadoTributario", el("NIF", escape_c14n_text(tax_id)) +
                                                    el("ApellidosNombreRazonSocial", escape_c14n_text(name)));
  std::string body;
  if (person) {
    // Only the registration of a person carries the Renta part with the epigrafe. The sum of
    // TicketBai and Renta is one branch of the condition, because + binds tighter than ?:, so a
    // cancellation holds the file alone.
    body = el("Ingresos",
              el("Ingreso", cancellation ? el("AnulacionTicketBai", file)
                                         : el("TicketBai", file) +
                                               el("Renta", el("DetalleRenta",
                                                              el("Epigrafe", escape_c14n_text(person->epigrafe))))));
  } else {
    body = el("FacturasEmitidas", el("FacturaEmitida", el(cancellation ? "AnulacionTicketBai" : "TicketBai", file)));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lroe:" + std::string(kind.root) + " xmlns:lroe=\"" +
         std::string(kSchemaBase) + std::string(kind.schema) + ".xsd\">" + el("Cabecera", header) + body +
         "</lroe:" + std::string(kind.root) + ">";
}

std::string build_lroe_data_header(const LroeParty& party, std::int32_t fiscal_year) {
  const auto* person = std::get_if<LroeIndividual>(&party);
  boost::json::object taxpayer;
  if (person) {
    // ap1 is written even when empty, while ap2 appears only when there is a second surname. For a
    // person nrs holds the first name alone, for a company the whole name.
    taxpayer["ap1"] = person->surname1;
    if (!person->surname2.empty()) taxpayer["ap2"] = person->surname2;
    taxpayer["nif"] = person->tax_id;
    taxpayer["nrs"] = person->first_name;
  } else {
    const auto& company = std::get<LroeCompany>(party);
    taxpayer["nif"] = company.tax_id;
    taxpayer["nrs"] = company.name;
  }
  const boost::json::object header{
      {"apa", "1.1"},
      {"con", "LROE"},
      {"drs", {{"ejer", std::to_string(fiscal_year)}, {"mode", person ? "140" : "240"}}},
      {"inte", std::move(taxpayer)}};
  return ascii_json(json::write_sorted(header));
}

LroeReplyHeaders read_lroe_reply_headers(const HttpHeaderList& headers) {
  LroeReplyHeaders out;
  // The first header of a name wins, and an absent one stays empty instead of becoming an empty
  // text. read_lroe_answer depends on that difference.
  auto first = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : headers)
      if (equals_ignoring_ascii_case(key, name)) return value;
    return std::nullopt;
  };
  out.tipo = first("eus-bizkaia-n3-tipo-respuesta");
  out.codigo = first("eus-bizkaia-n3-codigo-respuesta");
  out.mensaje = first("eus-bizkaia-n3-mensaje-respuesta");
  return out;
}

TextResult<TicketbaiSubmissionResult> read_lroe_response(const std::string& reply, const LroeReplyHeaders& headers,
                                                         bool cancellation) {
  // A refusal of the whole request may come with no body at all: no record.
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  TextResult<Spans> records = Spans{};
  if (!trim_white_space(reply).empty()) records = find_xml_elements(reply, "Registro");
  if (!records) return Failure{std::move(records).error()};
  TicketbaiSubmissionResult result;
  result.response_xml = reply;
  if (records->empty()) {
    // Without a record, only an explicit "Incorrecto" in the headers counts as a refusal. An
    // absent header differs from that text too and so ends in a Failure, since nothing tells what
    // became of the file.
    if (headers.tipo != "Incorrecto") return Failure{std::string("LROE response has no record result")};
    result.status = FiscalStatus::Error;
    result.authority_status = "Incorrecto";
    result.authority_error_code = headers.codigo;
    result.error_message = headers.codigo.value_or("") + ": " + headers.mensaje.value_or("");
    return result;
  }
  // A request carries one file, so the first record is the answer to it. The lookups below stay
  // inside its range and cannot pick up elements from elsewhere in the reply.
  const auto [start, end] = records->front();
  const std::string_view record = std::string_view(reply).substr(start, end - start);
  auto state = xml_element_text(record, "EstadoRegistro");
  if (!state) return Failure{std::string("LROE record has no EstadoRegistro")};
  const auto code = xml_element_text(record, "CodigoErrorRegistro");
  std::optional<std::string> message;
  // The description is unescaped here because xml_element_text leaves entities as written. A code
  // without a description still gives a message, the code followed by a colon.
  if (code)
    message = *code + ": " + unescape_xml_text(xml_element_text(record, "DescripcionErrorRegistroES").value_or(""));
  result.authority_status = *state;
  // A file accepted with errors is completed as well; its code and description are kept in
  // error_message, while authority_error_code stays empty.
  if (*state == "Correcto" || *state == "AceptadoConErrores") {
    result.status = FiscalStatus::Completed;
    result.error_message = std::move(message);
    return result;
  }
  if (*state == "Incorrecto") {
    // One code for each operation lets an "Incorrecto" record count as completed: B4_2000003 when
    // registering, B4_2000006 when cancelling. authority_status still holds "Incorrecto", and the
    // error fields stay empty. A record without a code never matches.
    if (code == (cancellation ? "B4_2000006" : "B4_2000003")) {
      result.status = FiscalStatus::Completed;
      return result;
    }
    result.status = FiscalStatus::Error;
    result.authority_error_code = code;
    result.error_message = std::move(message);
    return result;
  }
  // An unknown state is not mapped to either status, so it cannot pass for an acceptance or a
  // refusal.
  return Failure{"unsupported LROE EstadoRegistro: " + *state};
}

TextResult<std::string> decode_lroe_reply_body(std::string_view body) {
  // The first two bytes of a gzip stream are 1F 8B, so the body itself decides, whatever its
  // headers say about the encoding.
  if (body.size() > 1 && static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B) {
    auto text = gzip_decompress(body, kTaxOfficeBodyLimit);
    if (!text) return Failure{"invalid gzip LROE response: " + std::move(text).error()};
    // Unpacked text has to be valid UTF-8, whereas a plain body is repaired by replacement at the
    // end of the function.
    if (!is_valid_utf8(*text))
      return Failure{std::string("invalid gzip LROE response: decompressed body is not valid UTF-8")};
    return std::move(*text);
  }
  return replace_invalid_utf8(body);
}

namespace {

// The register's reply: its headers, then its body decoded and read.
TextResult<TicketbaiSubmissionResult> read_lroe_answer(const CertificateHttpResponse& response, bool cancellation) {
  const LroeReplyHeaders answer = read_lroe_reply_headers(response.headers);
  auto reply = decode_lroe_reply_body(response.body);
  if (!reply) return Failure{std::move(reply).error()};
  // With a tipo header the body is read as the register's answer and the HTTP status plays no
  // part. Without one, the status and the body go to the reader for unanswered submissions.
  if (answer.tipo) return read_lroe_response(*reply, answer, cancellation);
  return read_ticketbai_unanswered(cancellation, response.status, *reply);
}

}  // namespace

TextResult<TicketbaiSubmissionResult> submit_lroe_file(bool production, const FiscalCertificate& certificate,
                                                       const LroeParty& party, std::int32_t fiscal_year,
                                                       std::string_view signed_file, bool cancellation) {
  auto compressed = gzip_compress(build_lroe_request(party, fiscal_year, signed_file, cancellation));
  if (!compressed) return Failure{std::move(compressed).error()};
  // The Issue path serves cancellations too; what tells them apart is the request body.
  const std::string url = service_base(production ? "ticketbai_bizkaia_production" : "ticketbai_bizkaia_test") +
                          std::string(ticketbai_service_path(FiscalMethod::TicketbaiBizkaia, FiscalOperation::Issue));
  // The body is gzip data, so Content-Type names plain bytes and a header of its own tells that
  // XML is inside. The data header is built from the party and year that went into the body.
  const HttpHeaderList headers = {{"Accept-Encoding", "gzip"},
                                  {"Content-Encoding", "gzip"},
                                  {"Content-Type", "application/octet-stream"},
                                  {"eus-bizkaia-n3-version", "1.0"},
                                  {"eus-bizkaia-n3-content-type", "application/xml"},
                                  {"eus-bizkaia-n3-data", build_lroe_data_header(party, fiscal_year)}};
  auto response = post_with_client_certificate(url, headers, *compressed, certificate);
  if (!response) return Failure{std::move(response).error()};
  auto result = read_lroe_answer(*response, cancellation);
  if (!result) return Failure{answer_failure(*response, result.error())};
  return result;
}

// Takes the year from behind the last dash: "31-01-2025" gives 2025. A date without a dash is read
// as a year in full.
TextResult<std::int32_t> lroe_fiscal_year(std::string_view signed_file) {
  const auto date = xml_element_text(signed_file, "FechaExpedicionFactura");
  if (!date) return Failure{std::string("TicketBAI file has no issue date")};
  // After the last "-" no sign but "+" can remain.
  const std::size_t dash = date->rfind('-');
  std::string_view year = dash == std::string::npos ? std::string_view(*date) : std::string_view(*date).substr(dash + 1);
  if (!year.empty() && year.front() == '+') year.remove_prefix(1);
  std::int32_t value = 0;
  // Checked first because from_chars would stop quietly at the first character that is no digit.
  const bool digits = !year.empty() && std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return Failure{std::string("TicketBAI issue date is invalid")};
  // Digits alone can still fail here: "9999999999" does not fit into 32 bits and is reported as an
  // invalid date.
  auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), value);
  if (error != std::errc{} || end != year.data() + year.size())
    return Failure{std::string("TicketBAI issue date is invalid")};
  return static_cast<std::int32_t>(value);
}

}  // namespace velmora::fiscal
