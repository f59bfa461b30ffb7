// End-to-end: the built program with the stand-in vendor library beside it.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <optional>

#include "src-card-terminal/bridge_program_harness.hpp"

#if !defined(_WIN32)

#include <regex.h>

namespace velmora::card_terminal::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The first group of the first match of a POSIX extended expression in text.
std::optional<std::string> first_group(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return std::nullopt;
  }
  regmatch_t match[2];
  std::optional<std::string> group;
  if (regexec(&compiled, text.c_str(), 2, match, 0) == 0 && match[1].rm_so >= 0)
    group = text.substr(match[1].rm_so, match[1].rm_eo - match[1].rm_so);
  regfree(&compiled);
  return group;
}

const std::string kConfig =
    R"({"provider":"redsys_tpvpc","merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf"})";
const std::string kIni = "ini 999008881|1|sq7HjrUOBf|<null>|<null>";

std::string charge(const std::string& amount = "12.50", const std::string& reference = "ab-12/cd 34ef") {
  return R"({"op":"charge","config":)" + kConfig + R"(,"amount":")" + amount + R"(","reference":")" + reference +
         R"("})";
}
std::string check(const std::string& config = kConfig) { return R"({"op":"check","config":)" + config + "}"; }
std::string refund(const std::string& original, const std::string& amount = "5.00") {
  return R"({"op":"refund","config":)" + kConfig + R"(,"amount":")" + amount +
         R"(","reference":"dev-1","original":{"provider":"redsys_tpvpc","reference":")" + original + R"("}})";
}

const std::string kFailed = R"({"outcome":"failed","code":"CARD_TERMINAL_OPERATION_FAILED"})";
const std::string kNoResponse = R"({"outcome":"no_response"})";
const std::string kReady = R"({"outcome":"ready"})";

// An authorised reply; `order` is the vendor's order number ("{order}" for
// the one the bridge sent).
std::string authorised_reply(const std::string& order, const std::string& rts = "123456789012") {
  return "<RespuestaPinPad><estado>F</estado><resultado>Autorizada</resultado><pedido>" + order +
         "</pedido><identificadorRTS>" + rts + "</identificadorRTS></RespuestaPinPad>";
}

std::string queried_operation(const std::string& factura, const std::string& amount, const std::string& when) {
  return "<operacion><factura>" + factura + "</factura><importe>" + amount + "</importe><fechaOperacion>" + when +
         "</fechaOperacion><estado>F</estado><resultado>Autorizada</resultado><pedido>" + factura +
         "</pedido><identificadorRTS>555</identificadorRTS></operacion>";
}

TEST(BridgeProgram, ApprovedChargeWritesTheFullSlip) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  // ISO-8859-1 bytes from the library: \xD1 is Ñ, \xE9 is é.
  folder.script({
      "pinpad 0 <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><RespuestaPinPad><estado>F</estado>"
      "<resultado>Autorizada</resultado><pedido>ab12cd34250307090502</pedido>"
      "<identificadorRTS>123456789012</identificadorRTS><factura>ab12cd34250307090502</factura>"
      "<marcaTarjeta>8</marcaTarjeta><etiquetaApp>AMERICAN EXPRESS</etiquetaApp><tipoTasaAplicada>C</tipoTasaAplicada>"
      "<tarjeta>3712********1234</tarjeta><tarjetaClienteRecibo>************1234</tarjetaClienteRecibo>"
      "<titularTarjeta>MU\xD1OZ/ANA</titularTarjeta><caducidad>2712</caducidad>"
      "<codigoRespuesta>000</codigoRespuesta><idapp>A000000025010801</idapp><conttrans>000123</conttrans>"
      "<codrespauto>00</codrespauto><fechaOperacion>2025-03-07 09:05:41</fechaOperacion>"
      "<Literales><literal>COPIA PARA EL CLIENTE</literal><literal>Operaci\xF3n &amp; firma</literal>"
      "<autenticadoPorPin>Verificado por PIN</autenticadoPorPin></Literales>"
      "<autenticadoPorPin>true</autenticadoPorPin><ReciboSoloCliente>false</ReciboSoloCliente>"
      "<reciboOpcional>TRUE</reciboOpcional><operContactLess>true</operContactLess></RespuestaPinPad>",
  });
  BridgeProcess bridge(folder);
  EXPECT_EQ(bridge.ask(charge()),
            R"({"outcome":"approved","transaction":{"provider":"redsys_tpvpc",)"
            R"("reference":"ab12cd34250307090502:123456789012"},"slip":{"operation":"sale","amount":"12.50",)"
            R"("merchant_code":"999008881","terminal_number":"1","order_number":"ab12cd34250307090502",)"
            R"("invoice":"ab12cd34250307090502","card_brand":"AMERICAN EXPRESS","card_label":"AMERICAN EXPRESS",)"
            R"("rate_type":"C","customer_pan":"************1234","merchant_pan":"3712********1234",)"
            R"("cardholder":"MUÑOZ/ANA","expiry":"27/12","authorization_code":"000","aid":"A000000025010801",)"
            R"("transaction_number":"000123","arc":"00","occurred_at":"07.03.25 09:05",)"
            R"("literals":["COPIA PARA EL CLIENTE","Operación & firma"],"verification_text":"Verificado por PIN",)"
            R"("pin_verified":true,"customer_copy_only":false,"receipt_optional":true,"contactless":true}})");
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.errors(), "");
  const auto calls = folder.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "load");
  EXPECT_EQ(calls[1], kIni);
  EXPECT_THAT(calls[2], MatchesRegex(R"(pinpad 12[.]50[|]ab12cd34[0-9]{12}[|]PAGO[|]8192)"));
  EXPECT_EQ(calls[3], "para");
  EXPECT_EQ(calls[4], "unload");
}

TEST(BridgeProgram, DeclinedChargesCarryTheSpanishReason) {
  struct Case {
    std::string reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"<r><estado>F</estado><resultado>Denegada</resultado><codigoRespuesta>0180</codigoRespuesta></r>",
       R"({"outcome":"declined","message":"0180 - Tarjeta no soportada por el sistema"})"},
      {"<r><estado>F</estado><resultado>Denegada</resultado><codigoRespuesta>116</codigoRespuesta></r>",
       R"({"outcome":"declined","message":"116 - Disponible insuficiente"})"},
      {"<r><estado>F</estado><resultado>Denegada \"ya\"</resultado><codigoRespuesta>999</codigoRespuesta></r>",
       R"({"outcome":"declined","message":"999 - Denegada \"ya\""})"},
      {"<r><estado>F</estado><mensaje>Operaci\xF3n cancelada</mensaje></r>",
       R"({"outcome":"declined","message":"Operación cancelada"})"},
      {"<r><estado>F</estado></r>", R"({"outcome":"declined","message":"Operación no autorizada"})"},
  };
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  std::vector<std::string> script;
  for (const auto& c : cases) script.push_back("pinpad 0 " + c.reply);
  folder.script(script);
  BridgeProcess bridge(folder);
  for (const auto& c : cases) EXPECT_EQ(bridge.ask(charge()), c.answer) << c.reply;
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeProgram, StartFailuresGiveTheirCodes) {
  struct Case {
    int result;
    std::string code;
  };
  const std::vector<Case> cases = {
      {-13, "CARD_TERMINAL_PINPAD_NOT_FOUND"},     {-16, "CARD_TERMINAL_NETWORK_UNAVAILABLE"},
      {-18, "CARD_TERMINAL_CREDENTIALS_REJECTED"}, {-19, "CARD_TERMINAL_PINPAD_NOT_CONFIGURED"},
      {-20, "CARD_TERMINAL_PORT_INVALID"},         {-21, "CARD_TERMINAL_PROTOCOL_VERSION_INVALID"},
      {-40, "CARD_TERMINAL_LIBRARY_EXPIRED"},      {-14, "CARD_TERMINAL_START_FAILED"},
      {-17, "CARD_TERMINAL_START_FAILED"},         {1, "CARD_TERMINAL_START_FAILED"},
  };
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  std::vector<std::string> script;
  for (const auto& c : cases) script.push_back("ini " + std::to_string(c.result));
  folder.script(script);
  BridgeProcess bridge(folder);
  // A failed start is not remembered: every request starts again, without a stop.
  for (const auto& c : cases) {
    EXPECT_EQ(bridge.ask(check()), R"({"outcome":"failed","code":")" + c.code + R"("})") << c.result;
  }
  EXPECT_EQ(bridge.ask(charge()), kFailed) << "unscripted pin pad result";
  EXPECT_EQ(bridge.finish(), 0);
  const auto calls = folder.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kIni), static_cast<long>(cases.size()) + 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "para"), 1) << "stopped once, at the end";
}

TEST(BridgeProgram, MissingLibraryOrExportIsUnavailable) {
  for (const std::string& library : {std::string(), std::string(VELMORA_TPVPC_STANDIN_WITHOUT_QUERY)}) {
    BridgeFolder folder(library);
    BridgeProcess bridge(folder);
    const std::string unavailable = R"({"outcome":"failed","code":"CARD_TERMINAL_LIBRARY_UNAVAILABLE"})";
    EXPECT_EQ(bridge.ask(check()), unavailable);
    EXPECT_EQ(bridge.ask(charge()), unavailable);
    EXPECT_EQ(bridge.finish(), 0);
    if (!library.empty()) {
      EXPECT_THAT(folder.calls(), ElementsAre("load", "unload", "load", "unload"));
    }
  }
}

TEST(BridgeProgram, RetriesOnceAfterMinusOne) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  folder.script({"pinpad -1", "pinpad 0 " + authorised_reply("{order}"), "pinpad -1", "pinpad -1"});
  BridgeProcess bridge(folder);
  EXPECT_THAT(bridge.ask(charge()), HasSubstr(R"({"outcome":"approved")"));
  EXPECT_EQ(bridge.ask(charge()), R"({"outcome":"failed","code":"CARD_TERMINAL_START_FAILED"})");
  EXPECT_EQ(bridge.finish(), 0);
  const auto calls = folder.calls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[1], kIni);
  EXPECT_THAT(calls[2], HasSubstr("pinpad"));
  EXPECT_EQ(calls[3], "para");
  EXPECT_EQ(calls[4], kIni);
  EXPECT_EQ(calls[5], calls[2]) << "the retry keeps the order number";
  // The second charge reuses the running start, then retries with a restart.
  EXPECT_THAT(calls[6], HasSubstr("pinpad"));
  EXPECT_EQ(calls[7], "para");
  EXPECT_EQ(calls[8], kIni);
  EXPECT_THAT(calls[9], HasSubstr("pinpad"));
}

TEST(BridgeProgram, OpenOutcomesAreVerifiedByQuery) {
  struct Case {
    std::string name;
    std::vector<std::string> script;
    bool approved;
  };
  const std::string match = queried_operation("{order}", "12.50", "{now}");
  const std::vector<Case> cases = {
      {"no response, one match", {"pinpad -2", "consulta 0 <operaciones>" + match + "</operaciones>"}, true},
      {"empty reply, one match", {"pinpad 0", "consulta 0 <operaciones>" + match + "</operaciones>"}, true},
      {"unreadable reply, one match", {"pinpad 0 <r><estado>F", "consulta 0 " + match}, true},
      {"pending state, one match", {"pinpad 0 <estado>P</estado>", "consulta 0 " + match}, true},
      {"no response, other order",
       {"pinpad -2", "consulta 0 " + queried_operation("zz99", "12.50", "{now}")}, false},
      {"no response, other amount",
       {"pinpad -2", "consulta 0 " + queried_operation("{order}", "12.5", "{now}")}, false},
      {"no response, too old",
       {"pinpad -2", "consulta 0 " + queried_operation("{order}", "12.50", "{now-180}")}, false},
      {"no response, two matches", {"pinpad -2", "consulta 0 " + match + match}, false},
      {"no response, query fails", {"pinpad -2", "consulta -2 " + match}, false},
  };
  for (const auto& c : cases) {
    BridgeFolder folder(VELMORA_TPVPC_STANDIN);
    folder.script(c.script);
    BridgeProcess bridge(folder);
    const std::string answer = bridge.ask(charge("12.50", "tk-42"));
    if (c.approved) {
      EXPECT_THAT(answer, ContainsRegex(R"(^[{]"outcome":"approved","transaction":[{]"provider":)"
                                        R"("redsys_tpvpc","reference":"tk42[0-9]{12}:555"[}])"))
          << c.name;
    } else {
      EXPECT_EQ(answer, kNoResponse) << c.name;
    }
    EXPECT_EQ(bridge.finish(), 0);
    const auto calls = folder.calls();
    ASSERT_GE(calls.size(), 4u) << c.name;
    const auto order = first_group(calls[2], R"([|](tk42[0-9]{12})[|])");
    ASSERT_TRUE(order) << calls[2];
    EXPECT_THAT(calls[3], MatchesRegex("consulta <null>[|]<null>[|]" + *order +
                                       R"([|][0-9]{8} [0-9]{6}[|][0-9]{8} [0-9]{6}[|]PAGO[|]<null>[|]0[|]8192)"))
        << c.name;
  }
}

TEST(BridgeProgram, RefundOfAnEarlierCharge) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  folder.script({"pinpad 0 " + authorised_reply("{order}", "RTS9"),
                 "comcontable 0 " + authorised_reply("{order}", "RTS10"), "comcontable -3", "comcontable -2",
                 "consulta 0 " + queried_operation("{order}", "5.00", "{now}")});
  BridgeProcess bridge(folder);
  const std::string approved = bridge.ask(charge("20.00", "T-77"));
  const auto reference = first_group(approved, R"re("reference":"(T77[0-9]{12}:RTS9)")re");
  ASSERT_TRUE(reference) << approved;
  const std::string original_order = reference->substr(0, 15);
  const std::string refunded = bridge.ask(refund(*reference));
  EXPECT_THAT(refunded, HasSubstr(R"("slip":{"operation":"refund","amount":"5.00",)"));
  EXPECT_THAT(refunded, HasSubstr(":RTS10\"}"));
  EXPECT_EQ(bridge.ask(refund(*reference)), kFailed) << "-3 on a refund";
  const std::string verified = bridge.ask(refund(*reference));
  EXPECT_THAT(verified, HasSubstr(R"("slip":{"operation":"refund","amount":"5.00",)"));
  EXPECT_THAT(verified, HasSubstr(":555\"}"));
  for (const char* bad : {"abc:", ":123", "abc"}) EXPECT_EQ(bridge.ask(refund(bad)), kFailed) << bad;
  EXPECT_EQ(bridge.finish(), 0);
  const auto calls = folder.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(calls[3], MatchesRegex("comcontable " + original_order +
                                     R"([|]RTS9[|]5[.]00[|]dev1[0-9]{12}[|]DEVOLUCION[|]8192)"));
  ASSERT_GE(calls.size(), 7u);
  EXPECT_THAT(calls[6], HasSubstr("|DEVOLUCION|<null>|0|8192"));
}

TEST(BridgeProgram, CheckRestartsAndChargesReuseTheStart) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  folder.script({"pinpad 0 " + authorised_reply("{order}"), "pinpad 0 " + authorised_reply("{order}"),
                 "pinpad 0 " + authorised_reply("{order}")});
  BridgeProcess bridge(folder);
  const std::string other_port =
      R"({"provider":0,"merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf",)"
      R"("port":"COM3","protocol_version":"2"})";
  EXPECT_EQ(bridge.ask(check()), kReady);
  EXPECT_EQ(bridge.ask(check()), kReady);
  EXPECT_THAT(bridge.ask(charge()), HasSubstr("approved"));
  EXPECT_THAT(bridge.ask(charge()), HasSubstr("approved"));
  EXPECT_THAT(bridge.ask(R"({"op":"charge","config":)" + other_port + R"(,"amount":"1.00","reference":"x"})"),
              HasSubstr("approved"));
  const std::string blank_terminal =
      R"({"provider":"redsys_tpvpc","merchant_code":"m","terminal":" ","signing_key":"k"})";
  EXPECT_EQ(bridge.ask(check(blank_terminal)), R"({"outcome":"failed","code":"CARD_TERMINAL_NOT_CONFIGURED"})");
  const std::string nul_key = R"({"provider":"redsys_tpvpc","merchant_code":"m","terminal":"1","signing_key":"k\u0000"})";
  EXPECT_EQ(bridge.ask(check(nul_key)), R"({"outcome":"failed","code":"CARD_TERMINAL_NOT_CONFIGURED"})");
  EXPECT_EQ(bridge.ask(charge("12.5")), kFailed);
  EXPECT_EQ(bridge.finish(), 0);
  const auto calls = folder.calls();
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4), ElementsAre("load", kIni, "para", kIni));
  EXPECT_THAT(calls[4], HasSubstr("pinpad"));
  EXPECT_THAT(calls[5], HasSubstr("pinpad"));
  EXPECT_EQ(calls[6], "para");
  EXPECT_EQ(calls[7], "ini 999008881|1|sq7HjrUOBf|COM3|2");
  EXPECT_THAT(calls[8], HasSubstr("pinpad 1.00|x"));
  EXPECT_EQ(calls[9], "para") << "the NUL check stops the running start before it refuses";
  EXPECT_EQ(calls[10], "unload");
}

TEST(BridgeProgram, UnreadableLinesAreAnsweredAndTheLoopGoesOn) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  BridgeProcess bridge(folder);
  const std::vector<std::string> lines = {
      "",
      "   ",
      "not json",
      "{}",
      R"({"op":"Charge"})",
      check() + " x",
      check() + check(),
      R"({"op":"check","config":)" + kConfig + R"(,"amount":"1.00"})",
  };
  for (const auto& line : lines) EXPECT_EQ(bridge.ask(line), kFailed) << line;
  EXPECT_EQ(bridge.ask(check() + " \t\r"), kReady);
  EXPECT_EQ(bridge.finish(), 0);
  const std::string errors = bridge.errors();
  std::size_t diagnostics = 0;
  for (std::size_t at = errors.find("invalid card terminal request: "); at != std::string::npos;
       at = errors.find("invalid card terminal request: ", at + 1)) {
    ++diagnostics;
  }
  EXPECT_EQ(diagnostics, lines.size()) << errors;
  EXPECT_THAT(folder.calls(), ElementsAre("load", kIni, "para", "unload")) << "refused lines touch nothing";
}

TEST(BridgeProgram, LineEndsAndEndOfInput) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  BridgeProcess bridge(folder);
  bridge.send(check() + "\r\n" + check() + "\n\n" + check());
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.rest_of_output(), kReady + "\n" + kReady + "\n" + kFailed + "\n" + kReady + "\n");
  EXPECT_EQ(bridge.errors().find("Error:"), std::string::npos);
}

TEST(BridgeProgram, OverlongAndNonUtf8LinesAreAnsweredAndTheLoopGoesOn) {
  constexpr std::size_t kMaxLine = 1024 * 1024;
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  BridgeProcess bridge(folder);
  const std::string padded = check() + std::string(kMaxLine - check().size(), ' ');
  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"{\"op\":\"check\xff\"}", kFailed},
      {padded, kReady},                  // exactly the limit
      {padded + "\r", kReady},          // a CR before the LF does not count
      {padded + " ", kFailed},           // one byte over
      {std::string(8 * kMaxLine, 'x'), kFailed},
      {check(), kReady},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge.ask(c.line), c.answer) << c.line.size();
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_THAT(bridge.errors(), HasSubstr("invalid card terminal request: line is not valid UTF-8"));
  EXPECT_THAT(bridge.errors(), HasSubstr("invalid card terminal request: line is longer than 1 MiB"));
  EXPECT_EQ(bridge.errors().find("Error:"), std::string::npos);
}

TEST(BridgeProgram, FailedAnswerWriteEndsTheRunWithStatusOne) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  BridgeProcess bridge(folder);
  EXPECT_EQ(bridge.ask(check()), kReady);
  bridge.close_output();
  bridge.send(check() + "\n" + check() + "\n");
  EXPECT_EQ(bridge.finish(), 1);
  EXPECT_THAT(bridge.errors(), HasSubstr("Error: "));
  const auto calls = folder.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "para") << "the session is closed all the same";
  EXPECT_EQ(calls.back(), "unload");
}

TEST(BridgeProgram, EndOfInputBeforeAnyRequestLoadsNothing) {
  BridgeFolder folder(VELMORA_TPVPC_STANDIN);
  BridgeProcess bridge(folder);
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_TRUE(folder.calls().empty());
  EXPECT_EQ(bridge.errors(), "");
}

}  // namespace
}  // namespace velmora::card_terminal::testing

#endif
