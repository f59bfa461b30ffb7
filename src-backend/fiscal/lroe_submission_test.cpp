/*
 * Checks, without sending a request, the XML and the JSON header built for the register, how its
 * answer becomes a submission result, and the fiscal year read from a signed file. Expected XML
 * and JSON are spelled out as literals, so a change in element order, escaping or spacing fails
 * here. Two helpers make the replies: one wraps record states in a Respuesta, the other compresses
 * text as gzip. The shared parties and file hold accented letters and markup characters, so
 * escaping and encoding are exercised wherever they are used.
 */
#include "fiscal/lroe_submission.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/base64.hpp"
#include "fiscal/fiscal_xml.hpp"

namespace velmora::fiscal {
namespace {

// The ampersand and angle brackets must become entities in the request XML but stay as they are in
// the JSON header, where only the accented letter is escaped.
const LroeCompany kCompany{"B12345674", "Tintorería Sol & Hijos <SL>"};
const LroeIndividual kPerson{"12345678Z", "Ana", "Ibáñez", "Ruiz", "659.9"};
// The accented letter takes two bytes in UTF-8, so the Base64 comparison covers bytes outside
// ASCII.
constexpr std::string_view kFile = "<T:TicketBai xmlns:T=\"urn:ticketbai:emision\">é</T:TicketBai>";

// Compresses in a single call. The expectations here do not stop the helper, since a function that
// returns a value cannot use the ASSERT macros.
std::string gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own,
  // which gives the 1F 8B magic the decoder looks for.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is the worst case for this input, so one deflate call with Z_FINISH can reach the
  // end of the stream without growing the buffer.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the spare room of the bound, which would otherwise follow the gzip trailer as zero bytes.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(LroeRequest, RootHeaderAndBodyOfEachKind) {
  struct Case {
    LroeParty party;
    bool cancellation;
    std::string root;
    std::string schema;
    std::string operation;
    std::string model;
    std::string name;
    std::string body_path;  // the element holding the Base64 file, with its parents
  };
  // Each kind of party is paired with issue and annulment. Root and schema names are separate
  // literals because one does not follow from the other: the individual's root has "ConFactura"
  // where its schema has "Confactura", and the schema version ends in 2 for an issue and 0 for an
  // annulment.
  const std::vector<Case> cases = {
      {kCompany, false, "LROEPJ240FacturasEmitidasConSGAltaPeticion",
       "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaPeticion_V1_0_2", "A00", "240",
       "Tintorería Sol &amp; Hijos &lt;SL&gt;", "<FacturasEmitidas><FacturaEmitida><TicketBai>"},
      {kCompany, true, "LROEPJ240FacturasEmitidasConSGAnulacionPeticion",
       "LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AnulacionPeticion_V1_0_0", "AN0", "240",
       "Tintorería Sol &amp; Hijos &lt;SL&gt;", "<FacturasEmitidas><FacturaEmitida><AnulacionTicketBai>"},
      {kPerson, false, "LROEPF140IngresosConFacturaConSGAltaPeticion",
       "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AltaPeticion_V1_0_2", "A00", "140", "Ibáñez Ruiz Ana",
       "<Ingresos><Ingreso><TicketBai>"},
      {kPerson, true, "LROEPF140IngresosConFacturaConSGAnulacionPeticion",
       "LROE_PF_140_1_1_Ingresos_ConfacturaConSG_AnulacionPeticion_V1_0_0", "AN0", "140", "Ibáñez Ruiz Ana",
       "<Ingresos><Ingreso><AnulacionTicketBai>"},
  };
  const std::string encoded = encode_base64(kFile);
  for (const auto& c : cases) {
    const std::string xml = build_lroe_request(c.party, 2025, kFile, c.cancellation);
    SCOPED_TRACE(c.root);
    // The prefix runs from the XML declaration to Ejercicio, so it fixes the order of the header's
    // elements as well as their values.
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><lroe:" + c.root +
                                " xmlns:lroe=\"https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/" + c.schema +
                                ".xsd\"><Cabecera><Modelo>" + c.model +
                                "</Modelo><Capitulo>1</Capitulo><Subcapitulo>1.1</Subcapitulo><Operacion>" +
                                c.operation + "</Operacion><Version>1.0</Version><Ejercicio>2025</Ejercicio>"))
        << xml;
    // The expected company name still has its entities, so this compares the text as written in
    // the XML. For an individual the surnames come before the first name.
    EXPECT_EQ(xml_element_text(xml, "ApellidosNombreRazonSocial"), c.name);
    // Starting at the end of Cabecera proves that the body follows it directly, and that the file
    // is its element's whole content, with no line breaks in the Base64.
    EXPECT_NE(xml.find("</Cabecera>" + c.body_path + encoded + "</"), std::string::npos) << xml;
    EXPECT_TRUE(xml.ends_with("</lroe:" + c.root + ">"));
    auto spans = find_xml_elements(xml, "Cabecera");
    // Stops the test before the span list is read if the search gave an error instead.
    ASSERT_TRUE(spans) << spans.error();
    EXPECT_EQ(spans->size(), 1u);
  }
  // The epigraph goes after the file in an individual's issue; an annulment for the same person
  // must not contain it.
  const std::string issue = build_lroe_request(kPerson, 2025, kFile, false);
  EXPECT_NE(issue.find("</TicketBai><Renta><DetalleRenta><Epigrafe>659.9</Epigrafe></DetalleRenta></Renta>"
                       "</Ingreso></Ingresos>"),
            std::string::npos);
  EXPECT_EQ(build_lroe_request(kPerson, 2025, kFile, true).find("Renta"), std::string::npos);

  // With an empty second surname the name must close up to a single space, "Ibáñez Ana", not keep
  // a gap where the surname was.
  LroeIndividual no_second = kPerson;
  no_second.surname2.clear();
  EXPECT_EQ(xml_element_text(build_lroe_request(no_second, 2025, kFile, false), "ApellidosNombreRazonSocial"),
            "Ibáñez Ana");
}

TEST(LroeRequest, DataHeaderIsSortedCompactAscii) {
  LroeIndividual no_second = kPerson;
  no_second.surname2.clear();
  // Covers the JSON escapes: quote, backslash and newline take their short forms, and the emoji,
  // being above U+FFFF, becomes the surrogate pair d83d, de00.
  LroeCompany quoted{"B12345674", "Sol \"Centro\" \\ 😀\n"};
  const struct {
    LroeParty party;
    std::int32_t year;
    std::string header;
  } cases[] = {
      {kCompany, 2025,
       R"({"apa":"1.1","con":"LROE","drs":{"ejer":"2025","mode":"240"},)"
       R"("inte":{"nif":"B12345674","nrs":"Tintorer\u00eda Sol & Hijos <SL>"}})"},
      {kPerson, 2025,
       R"({"apa":"1.1","con":"LROE","drs":{"ejer":"2025","mode":"140"},)"
       R"("inte":{"ap1":"Ib\u00e1\u00f1ez","ap2":"Ruiz","nif":"12345678Z","nrs":"Ana"}})"},
      {no_second, -7,
       R"({"apa":"1.1","con":"LROE","drs":{"ejer":"-7","mode":"140"},)"
       R"("inte":{"ap1":"Ib\u00e1\u00f1ez","nif":"12345678Z","nrs":"Ana"}})"},
      {quoted, 2025,
       R"({"apa":"1.1","con":"LROE","drs":{"ejer":"2025","mode":"240"},)"
       R"("inte":{"nif":"B12345674","nrs":"Sol \"Centro\" \\ \ud83d\ude00\n"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_lroe_data_header(c.party, c.year), c.header);
}

// Puts each string inside its own Registro without escaping, so callers pass markup and must
// escape text themselves. An empty list gives a Registros with no record in it.
std::string lroe_reply(std::vector<std::string> registros) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lrpjfecsgap:Respuesta xmlns:lrpjfecsgap=\"urn:x\">"
                    "<Registros>";
  for (const auto& r : registros) out += "<Registro><SituacionRegistro>" + r + "</SituacionRegistro></Registro>";
  return out + "</Registros></lrpjfecsgap:Respuesta>";
}

TEST(LroeReply, FirstRegistroDecides) {
  // Used with both values of the cancellation flag: this code means the work is already done for
  // an issue, but it is an ordinary rejection for an annulment.
  const std::string b4_issue =
      "<EstadoRegistro>Incorrecto</EstadoRegistro><CodigoErrorRegistro>B4_2000003</CodigoErrorRegistro>"
      "<DescripcionErrorRegistroES>Ya existe</DescripcionErrorRegistroES>";
  // The annulment's counterpart, which completes it although the state is Incorrecto.
  const std::string b4_cancel =
      "<EstadoRegistro>Incorrecto</EstadoRegistro><CodigoErrorRegistro>B4_2000006</CodigoErrorRegistro>";
  // The record outranks the tipo header when there is one: Incorrecto with an "already there" code
  // still completes. Without a record, Incorrecto takes code and message from the headers and does
  // not need the body to be XML, while Correcto makes the missing record a failure. A completed
  // result carries no error code, even when accepted with errors, where the code appears only in
  // the message.
  const struct {
    std::string name;
    std::string body;
    LroeReplyHeaders headers;
    bool cancellation;
    // Matched as a prefix, so the parser's own detail after "invalid fiscal XML: " is left open.
    // The fields below are not read in rows that set it.
    std::string failure;  // empty: a result
    FiscalStatus status = FiscalStatus::Error;
    std::string authority_status;
    std::optional<std::string> code;
    std::optional<std::string> message;
  } cases[] = {
      {"correct", lroe_reply({"<EstadoRegistro>Correcto</EstadoRegistro>"}), {"Correcto", {}, {}}, false, "",
       FiscalStatus::Completed, "Correcto", {}, {}},
      {"accepted with errors",
       lroe_reply({"<EstadoRegistro>AceptadoConErrores</EstadoRegistro><CodigoErrorRegistro>B4_1000010"
                   "</CodigoErrorRegistro><DescripcionErrorRegistroES>Dato &amp; aviso</DescripcionErrorRegistroES>"}),
       {"Parcialmente correcto", {}, {}}, false, "", FiscalStatus::Completed, "AceptadoConErrores", {},
       "B4_1000010: Dato & aviso"},
      {"already there on an issue", lroe_reply({b4_issue}), {"Incorrecto", {}, {}}, false, "",
       FiscalStatus::Completed, "Incorrecto", {}, {}},
      {"issue code on a cancellation", lroe_reply({b4_issue}), {"Incorrecto", {}, {}}, true, "", FiscalStatus::Error,
       "Incorrecto", "B4_2000003", "B4_2000003: Ya existe"},
      {"already cancelled", lroe_reply({b4_cancel}), {"Incorrecto", {}, {}}, true, "", FiscalStatus::Completed,
       "Incorrecto", {}, {}},
      {"rejected", lroe_reply({"<EstadoRegistro>Incorrecto</EstadoRegistro><CodigoErrorRegistro>B4_1000002"
                               "</CodigoErrorRegistro>"}),
       {"Incorrecto", {}, {}}, false, "", FiscalStatus::Error, "Incorrecto", "B4_1000002", "B4_1000002: "},
      {"rejected without a code", lroe_reply({"<EstadoRegistro>Incorrecto</EstadoRegistro>"}),
       {"Incorrecto", {}, {}}, false, "", FiscalStatus::Error, "Incorrecto", {}, {}},
      {"two records, the first decides",
       lroe_reply({"<EstadoRegistro>Correcto</EstadoRegistro>",
                   "<EstadoRegistro>Incorrecto</EstadoRegistro><CodigoErrorRegistro>X</CodigoErrorRegistro>"}),
       {"Parcialmente correcto", {}, {}}, false, "", FiscalStatus::Completed, "Correcto", {}, {}},
      {"whole request refused in the headers", "<html/>", {"Incorrecto", "B4_1000001", "Cabecera errónea"}, false, "",
       FiscalStatus::Error, "Incorrecto", "B4_1000001", "B4_1000001: Cabecera errónea"},
      {"refused with no code", "", {"Incorrecto", {}, {}}, false, "", FiscalStatus::Error, "Incorrecto", {}, ": "},
      {"no record", lroe_reply({}), {"Correcto", {}, {}}, false, "LROE response has no record result", FiscalStatus::Error, "", {}, {}},
      {"no state", lroe_reply({"<Otro/>"}), {"Correcto", {}, {}}, false, "LROE record has no EstadoRegistro", FiscalStatus::Error, "", {}, {}},
      {"other state", lroe_reply({"<EstadoRegistro>Pendiente</EstadoRegistro>"}), {"Correcto", {}, {}}, false,
       "unsupported LROE EstadoRegistro: Pendiente", FiscalStatus::Error, "", {}, {}},
      {"not XML", "<Registro><a></Registro>", {"Correcto", {}, {}}, false, "invalid fiscal XML: ", FiscalStatus::Error, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_lroe_response(c.body, c.headers, c.cancellation);
    if (!c.failure.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.failure)) << got.error();
      // A failed reading holds no result, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->authority_status, c.authority_status);
    EXPECT_EQ(got->authority_error_code, c.code);
    EXPECT_EQ(got->error_message, c.message);
    // The body is kept unchanged whatever the verdict, including "<html/>" and the empty body of a
    // refused request.
    EXPECT_EQ(got->response_xml, c.body);
  }
}

TEST(LroeReply, HeadersAndBodies) {
  // The tipo header comes twice with opposite values and different case, so the test fails if the
  // later one wins or if case matters.
  const auto headers = read_lroe_reply_headers({{"Content-Type", "application/octet-stream"},
                                                {"EUS-BIZKAIA-N3-TIPO-RESPUESTA", "Incorrecto"},
                                                {"eus-bizkaia-n3-tipo-respuesta", "Correcto"},
                                                {"Eus-Bizkaia-N3-Codigo-Respuesta", "B4_1000001"}});
  EXPECT_EQ(headers.tipo, "Incorrecto");
  EXPECT_EQ(headers.codigo, "B4_1000001");
  EXPECT_EQ(headers.mensaje, std::nullopt);

  const std::string text = lroe_reply({"<EstadoRegistro>Correcto</EstadoRegistro>"}) + "ñ";
  EXPECT_EQ(decode_lroe_reply_body(gzip(text)).value(), text);
  EXPECT_EQ(decode_lroe_reply_body(text).value(), text);        // not compressed: read as it is
  EXPECT_EQ(decode_lroe_reply_body("a\xff").value(), "a\xEF\xBF\xBD");  // plain text: replaced
  EXPECT_EQ(decode_lroe_reply_body("\x1f").value(), "\x1f");    // one byte is never gzip
  // Twenty bytes keep the ten-byte gzip header and cut the compressed data, so the body is
  // recognised as gzip and then fails to decompress.
  const std::string cut = gzip(text).substr(0, 20);
  EXPECT_TRUE(decode_lroe_reply_body(cut).error().starts_with("invalid gzip LROE response: ")) << decode_lroe_reply_body(cut).error();
  // The same bytes that are repaired in a plain body are an error in a compressed one.
  EXPECT_EQ(decode_lroe_reply_body(gzip("a\xff")).error(),
            "invalid gzip LROE response: decompressed body is not valid UTF-8");
  // One byte over the limit fails and exactly the limit passes, so the bound is inclusive. Spaces
  // compress so well that the input stays small.
  EXPECT_EQ(decode_lroe_reply_body(gzip(std::string(kTaxOfficeBodyLimit + 1, ' '))).error(),
            "invalid gzip LROE response: the decompressed body passed 16 MiB");
  EXPECT_EQ(decode_lroe_reply_body(gzip(std::string(kTaxOfficeBodyLimit, ' '))).value().size(), kTaxOfficeBodyLimit);
}

TEST(LroeRequest, FiscalYearOfTheIssueDate) {
  // The year is what follows the last dash, or the whole text without one. Surrounding spaces, a
  // plus sign and leading zeros are accepted, so "+0999" gives 999; a sign alone, no digits or a
  // stray letter is invalid. 2147483647 is the largest 32-bit value and the next number must fail,
  // not wrap.
  const struct {
    std::string date;
    std::optional<std::int32_t> year;
  } cases[] = {
      {"<FechaExpedicionFactura>17-12-2026</FechaExpedicionFactura>", 2026},
      {"<T:FechaExpedicionFactura> 01-01-+0999 </T:FechaExpedicionFactura>", 999},
      {"<FechaExpedicionFactura>2027</FechaExpedicionFactura>", 2027},
      {"<FechaExpedicionFactura>01-01-2147483647</FechaExpedicionFactura>", 2147483647},
      {"<FechaExpedicionFactura>01-01-2147483648</FechaExpedicionFactura>", std::nullopt},
      {"<FechaExpedicionFactura>17-12-</FechaExpedicionFactura>", std::nullopt},
      {"<FechaExpedicionFactura>17-12-20a6</FechaExpedicionFactura>", std::nullopt},
      {"<FechaExpedicionFactura>17-12-+</FechaExpedicionFactura>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = lroe_fiscal_year(c.date);
    if (c.year) {
      ASSERT_TRUE(got) << c.date;
      EXPECT_EQ(*got, *c.year) << c.date;
    } else {
      ASSERT_FALSE(got) << c.date;
      EXPECT_EQ(got.error(), "TicketBAI issue date is invalid") << c.date;
    }
  }
  // A name that is only the beginning of the wanted one does not match, and a missing date has a
  // different error from an unreadable one.
  EXPECT_EQ(lroe_fiscal_year("<FechaExpedicion>1</FechaExpedicion>").error(), "TicketBAI file has no issue date");
}

}  // namespace
}  // namespace velmora::fiscal
