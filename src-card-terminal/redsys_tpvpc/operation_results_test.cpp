#include "src-card-terminal/redsys_tpvpc/operation_results.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

const RedsysTpvpc kConfig{"999008881", "1", "key", std::nullopt, std::nullopt};

std::string describe(const TerminalOutcome& outcome) {
  return std::visit(Overloaded{[](const Approved& a) { return "approved " + a.transaction.reference; },
                               [](const Declined& d) { return "declined " + d.message; },
                               [](const Cancelled&) { return std::string("cancelled"); },
                               [](const NoResponse&) { return std::string("no_response"); },
                               [](const Failed& f) { return "failed " + f.code; },
                               [](const Ready&) { return std::string("ready"); }},
                    outcome.value);
}

TEST(OperationResults, ExportResults) {
  const CardTerminalRequest charge = Charge{kConfig, "1.00", "r"};
  const CardTerminalRequest refund = Refund{kConfig, "1.00", "r", {PaymentProvider::redsys_tpvpc, "a:b"}};
  struct Case {
    const CardTerminalRequest* request;
    std::int32_t result;
    std::string expected;
  };
  const Case cases[] = {
      {&charge, -3, "failed CARD_TERMINAL_RESTART_REQUIRED"},
      {&refund, -3, "failed CARD_TERMINAL_OPERATION_FAILED"},
      {&charge, -2, "no_response"},
      {&charge, -1, "failed CARD_TERMINAL_START_FAILED"},
      {&charge, -4, "failed CARD_TERMINAL_OPERATION_FAILED"},
      {&refund, 5, "failed CARD_TERMINAL_OPERATION_FAILED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(interpret_operation_result(*c.request, c.result, "<estado>F</estado>")), c.expected)
        << c.result;
  }
}

TEST(OperationResults, RepliesOfResultZero) {
  const CardTerminalRequest charge = Charge{kConfig, "1.00", "r"};
  struct Case {
    std::string reply;
    std::string expected;
  };
  const Case cases[] = {
      // Unknown outcomes are verified, never declined.
      {"", "no_response"},
      {"   ", "no_response"},
      {"<!-- nothing -->", "no_response"},
      {"<r><estado>F</r>", "no_response"},
      {"<r>", "no_response"},
      {"<estado>P</estado><resultado>Autorizada</resultado>", "no_response"},
      {"<estado>T</estado>", "no_response"},
      {"<estado>F</estado><resultado>Autorizada</resultado><pedido>p1</pedido>", "no_response"},
      {"<estado>F</estado><resultado>Autorizada</resultado><pedido>p1</pedido><identificadorRTS>9</identificadorRTS>",
       "approved p1:9"},
      {"<estado>f</estado><resultado>autorizada</resultado>", "declined autorizada"},
      {"<r/>", "declined Operación no autorizada"},
      {"<estado>F</estado><resultado>Denegada</resultado><codigoRespuesta>190</codigoRespuesta>",
       "declined 190 - Denegada por el banco emisor de la tarjeta, por diversos motivos"},
      {"<resultado>Denegada</resultado><codigoRespuesta>999</codigoRespuesta>", "declined 999 - Denegada"},
      {"<resultado>Denegada</resultado><codigoRespuesta>abc</codigoRespuesta>", "declined abc - Denegada"},
      {"<resultado>Denegada</resultado><codigoRespuesta>70000</codigoRespuesta>", "declined 70000 - Denegada"},
      {"<resultado>Denegada</resultado><codigoRespuesta>-180</codigoRespuesta>", "declined -180 - Denegada"},
      {"<resultado>Denegada</resultado><codigoRespuesta>0180</codigoRespuesta>",
       "declined 0180 - Tarjeta no soportada por el sistema"},
      {"<resultado>Denegada</resultado><codigoRespuesta>+912</codigoRespuesta>",
       "declined +912 - Número de tarjeta inexistente"},
      {"<resultado>Denegada</resultado><codigoRespuesta>  </codigoRespuesta>", "declined Denegada"},
      {"<mensaje>Sin saldo</mensaje>", "declined Sin saldo"},
      {"<mensaje>Sin saldo</mensaje><codigoRespuesta>1</codigoRespuesta>", "declined 1 - Sin saldo"},
      {"<Literales><resultado>Autorizada</resultado></Literales><estado>F</estado>",
       "declined Operación no autorizada"},
      {"<x:estado>F</x:estado><x:resultado>Autorizada</x:resultado><pedido>p</pedido>"
       "<identificadorRTS>1</identificadorRTS>",
       "approved p:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(interpret_operation_result(charge, 0, c.reply)), c.expected) << c.reply;
  }
}

TEST(OperationResults, EveryListedCodeHasItsText) {
  EXPECT_EQ(response_code_text("101"), "La tarjeta está caducada");
  EXPECT_EQ(response_code_text("196"), "Obligatorio insertar Chip");
  EXPECT_EQ(response_code_text("290"), "Denegada por diversos motivos. Orden de retirar la tarjeta");
  EXPECT_EQ(response_code_text("100"), std::nullopt);
  EXPECT_EQ(response_code_text("+"), std::nullopt);
  EXPECT_EQ(response_code_text(""), std::nullopt);
}

}  // namespace
}  // namespace velmora::card_terminal::redsys_tpvpc
