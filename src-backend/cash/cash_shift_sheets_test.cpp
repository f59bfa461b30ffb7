#include "base/ts_declarations.hpp"
#include "base/xlsx_test_support.hpp"
#include "cash/cash_shift_sheets.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include "cash/cash_movements.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_test_support.hpp"
#include "print/thermal_layout.hpp"

namespace velmora::cash {
namespace {

using testing::CashShop;
using testing::failure;
using testing::ok;

// The printed lines of a document, each as its text.
std::vector<std::string> printed(const print::ThermalDocument& doc) {
  std::vector<std::string> out;
  auto lines = print::layout_thermal_document(doc, false);
  if (!lines) return {lines.error()};
  for (const auto& line : *lines) {
    const auto* text = std::get_if<print::ThermalTextLine>(&line);
    if (!text) continue;
    std::string joined;
    for (const auto& run : text->runs) joined += run.text;
    out.push_back(joined);
  }
  return out;
}

using velmora::testing::sheet_xml;

// A shift of Caja 1 opened 100.00 at 10:00 Madrid time, 35.50 cash sales,
// a pay-in of 20.00 and a pay-out of 50.00, counted 100.00.
struct CashShiftSheetsTest : ::testing::Test {
  CashShop shop;
  crud::CrudContext term1 = shop.context("term-1");
  CashContext cash = shop.cash(term1);
  SignedInSession ana = CashShop::session(term1, 1);
  std::int64_t id = 0;

  void SetUp() override {
    id = ok(open_cash_session(cash, ana, {"100.00"})).cash_session_id;
    shop.order(1, 3550, "2025-03-01T10:00:00Z");
    shop.pay(1, 1, "cash", 3550, "2025-03-01T10:00:00Z");
    shop.at("2025-03-01T11:00:00Z");
    ok(record_cash_movement(cash, ana, {CashPayIn{{"20.00", "Cambio", id}}}));
    shop.at("2025-03-01T12:30:00Z");
    ok(record_cash_movement(cash, CashShop::session(term1, 2), {CashPayOut{{"50.00", std::nullopt, id}}}));
    shop.shop.exec("DELETE FROM workers WHERE worker_id = 2;");
    shop.at("2025-03-01T19:00:00Z");
    ok(close_cash_session(cash, ana, {id, "100.00"}));
  }
};

TEST_F(CashShiftSheetsTest, ClosingSlipIsSpanishWithTheShopNameAlone) {
  auto doc = ok(build_closing_slip_document(term1, id, {"  Tintorería Sol ", "58mm"}));
  EXPECT_EQ(printed(doc), (std::vector<std::string>{
                              "CIERRE DE CAJA",
                              "Tintorería Sol",
                              "--------------------------------",
                              "Caja 1",
                              "Apertura             01/03 10:00",
                              "Abierto por: Ana",
                              "Cierre               01/03 20:00",
                              "Cerrado por: Ana",
                              "--------------------------------",
                              "Fondo de apertura     100.00 EUR",
                              "Ventas efectivo        35.50 EUR",
                              "Entradas               20.00 EUR",
                              "Salidas               -50.00 EUR",
                              "Esperado              105.50 EUR",
                              "Contado               100.00 EUR",
                              "Diferencia        Falta 5.50 EUR",
                              "Tarjeta (0)             0.00 EUR",
                              "Ajustes (0)             0.00 EUR",
                              "Anulaciones (0)         0.00 EUR",
                              "Reembolsos (0)          0.00 EUR",
                              "--------------------------------",
                              "Movimientos",
                              "12:00 Entrada          20.00 EUR",
                              "  Ana: Cambio",
                              "13:30 Salida          -50.00 EUR",
                              "  -",
                          }));
  EXPECT_EQ(failure(build_closing_slip_document(term1, id, {"", "57mm"})),
            "RUNTIME_STATE_INVALID: 应用状态不可用，请重试");
  EXPECT_EQ(failure(build_closing_slip_document(term1, id + 1, {"", "58mm"})), "NOT_FOUND: cash session does not exist");
}

TEST_F(CashShiftSheetsTest, ExportNamesTheFileAfterTheSheetAndTheOpeningTime) {
  auto es = ok(export_cash_shift_sheet(term1, ana, {id, preferences::UiLanguage::Es}));
  EXPECT_EQ(es.file_name, "Turnos de caja-01-03-2025-1000.xlsx");
  auto xml = sheet_xml(es.bytes);
  for (const char* part : {"TURNOS DE CAJA", "01/03/2025", "Diferencia", "<v>-5.50</v>", "<v>-50.00</v>", "Abierto por: Ana"})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  auto cn = ok(export_cash_shift_sheet(term1, ana, {id, preferences::UiLanguage::Cn}));
  EXPECT_EQ(cn.file_name, "班次表-01-03-2025-1000.xlsx");
  EXPECT_NE(sheet_xml(cn.bytes).find("差额"), std::string::npos);
  EXPECT_NE(sheet_xml(cn.bytes).find("刷卡（0 笔）"), std::string::npos);
}

TEST_F(CashShiftSheetsTest, OpenShiftsHaveNoSheet) {
  shop.at("2025-03-01T19:00:01Z");
  auto open = ok(open_cash_session(cash, ana, {"100.00"})).cash_session_id;
  EXPECT_EQ(failure(export_cash_shift_sheet(term1, ana, {open, preferences::UiLanguage::Es})),
            "CONFLICT: the cash shift is still open");
}

TEST(ShiftSheetValues, DifferencesAndCounts) {
  const auto& es = shift_sheet_labels(preferences::UiLanguage::Es);
  const auto& cn = shift_sheet_labels(preferences::UiLanguage::Cn);
  EXPECT_EQ(printed_sheet_value(SheetDifference{250}, es), "Sobra 2.50 EUR");
  EXPECT_EQ(printed_sheet_value(SheetDifference{-250}, cn), "少 2.50 EUR");
  EXPECT_EQ(printed_sheet_value(SheetDifference{0}, es), "0.00 EUR");
  EXPECT_EQ(printed_sheet_value(SheetMoney{-2000}, es), "-20.00 EUR");
  EXPECT_EQ(label_with_count("Tarjeta ({})", 3), "Tarjeta (3)");
  EXPECT_EQ(label_with_count("刷卡（{} 笔）", -1), "刷卡（-1 笔）");
}

// The page offers the language member with the text the contract gives it.
TEST(ShiftSheetContract, LanguageMemberDocumentation) {
  json::TsCollector c(json::TsConfig{"number"});
  json::ts_type<CashShiftSheetInput>(c);
  const auto& declaration = c.declarations().at("CashShiftSheetInput");
  EXPECT_NE(declaration.find("The language the sheet prints in (U17): one the interface offers, chosen for this print "
                             "only.\n */\nlanguage: UiLanguage,"),
            std::string::npos)
      << declaration;
}

}  // namespace
}  // namespace velmora::cash
