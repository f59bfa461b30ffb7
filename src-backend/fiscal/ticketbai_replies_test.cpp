/*
 * Checks the reply readers on literal texts and the service paths from the territory table,
 * without any network access. A table of cases drives read_ticketbai_response through its Estado
 * and code combinations, and the other tests call read_ticketbai_unanswered and the path lookup
 * directly. The single submit call is one that is refused before anything is posted.
 */
#include "fiscal/ticketbai_replies.hpp"

#include <gtest/gtest.h>

namespace velmora::fiscal {
namespace {

// Builds a reply with one ResultadosValidacion per pair. Texts go in unescaped, so a case has to
// write "&amp;" itself to exercise the unescaping; `extra` lands beside Estado, outside any
// validation line.
std::string reply(std::string_view estado, std::vector<std::pair<std::string, std::string>> lines,
                  std::string_view extra = "") {
  std::string out = "<T:TicketBaiResponse xmlns:T=\"urn:ticketbai:emision\"><Salida><Estado>" + std::string(estado) +
                    "</Estado>" + std::string(extra);
  for (const auto& [code, text] : lines)
    out += "<ResultadosValidacion><Codigo>" + code + "</Codigo><Descripcion>" + text + "</Descripcion></ResultadosValidacion>";
  return out + "</Salida></T:TicketBaiResponse>";
}

TEST(TicketbaiReplies, EstadoAndValidationLines) {
  using Op = FiscalOperation;
  // One row of the table. When `failure` is set, the loop compares just the error text, so the
  // three fields after it are then ignored.
  struct Case {
    std::string name;
    std::string body;
    Op operation;
    std::string failure;  // empty: a result
    FiscalStatus status = FiscalStatus::Error;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  // The same code is tried under different operations on purpose: "005" completes an Issue yet is
  // an error on a Cancel. The "unavailable" row puts a second line after "006" to show that the
  // Failure text lists both, and "two lines" shows the code coming from the first line alone.
  const std::vector<Case> cases = {
      {"accepted", reply("00", {}), Op::Issue, "", FiscalStatus::Completed, {}, {}},
      {"accepted with warnings", reply("00", {{"101", "Aviso"}}), Op::Issue, "", FiscalStatus::Completed, {},
       "101: Aviso"},
      {"already registered issue", reply("01", {{"005", "Duplicado"}}), Op::Issue, "", FiscalStatus::Completed, {}, {}},
      {"005 on a cancel", reply("01", {{"005", "Duplicado"}}), Op::Cancel, "", FiscalStatus::Error, "005",
       "005: Duplicado"},
      {"already cancelled", reply("01", {{"019", "x"}}), Op::Cancel, "", FiscalStatus::Completed, {}, {}},
      {"issue correction done", reply("01", {{"020", "x"}}), Op::IssueCorrection, "", FiscalStatus::Completed, {}, {}},
      {"cancel correction done", reply("01", {{"022", "x"}}), Op::CancelCorrection, "", FiscalStatus::Completed, {}, {}},
      {"unavailable", reply("01", {{"006", "Servicio"}, {"011", "Otro"}}), Op::Issue,
       "ticketbai service unavailable: 006: Servicio\n011: Otro", FiscalStatus::Error, {}, {}},
      {"two lines", reply("01", {{"011", "Uno &amp; dos"}, {"012", "Tres"}}), Op::Issue, "", FiscalStatus::Error, "011",
       "011: Uno & dos\n012: Tres"},
      {"no lines", reply("01", {}, "<Descripcion>Rechazo &lt;general&gt;</Descripcion>"), Op::Issue, "",
       FiscalStatus::Error, {}, "Rechazo <general>"},
      {"no lines nor text", reply("01", {}), Op::Issue, "", FiscalStatus::Error, {}, {}},
      {"other estado", reply("02", {}), Op::Issue, "unsupported TicketBAI Estado: 02", FiscalStatus::Error, {}, {}},
      {"line without code",
       "<R><Estado>01</Estado><ResultadosValidacion><Descripcion>x</Descripcion></ResultadosValidacion></R>", Op::Issue,
       "TicketBAI validation result has no Codigo", FiscalStatus::Error, {}, {}},
      {"no estado", "<R></R>", Op::Issue, "TicketBAI response has no Estado", FiscalStatus::Error, {}, {}},
  };
  for (const auto& c : cases) {
    // The reader is called directly, which lets the "no estado" row reach a check that
    // submit_ticketbai_file never triggers, since it sends such replies to the other reader.
    auto got = read_ticketbai_response(c.body, c.operation);
    if (!c.failure.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.failure) << c.name;
      // A failed result has no value, so the checks on its fields below must be skipped.
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->status, c.status) << c.name;
    EXPECT_EQ(got->authority_error_code, c.code) << c.name;
    EXPECT_EQ(got->error_message, c.message) << c.name;
    // The stored reply has to equal the input exactly, with its entities still escaped, even
    // though the message is unescaped.
    EXPECT_EQ(got->response_xml, c.body) << c.name;
  }
}

// Changes one input at a time around the accepted pair of `true` and 404: the flag first, then a
// status above the 4xx range, then one below it with a body that is not a TicketBAI reply.
TEST(TicketbaiReplies, RepliesWithoutAnAnswer) {
  auto cancel = read_ticketbai_unanswered(true, 404, "");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, FiscalStatus::Error);
  EXPECT_EQ(cancel->authority_status, "HTTP 404");
  EXPECT_EQ(cancel->error_message, "HTTP 404");
  EXPECT_EQ(cancel->authority_error_code, std::nullopt);
  EXPECT_EQ(read_ticketbai_unanswered(false, 404, "").error(),
            "ticketbai server returned HTTP 404 without a TicketBAI response");
  EXPECT_EQ(read_ticketbai_unanswered(true, 500, "").error(),
            "ticketbai server returned HTTP 500 without a TicketBAI response");
  EXPECT_EQ(read_ticketbai_unanswered(true, 200, "<html/>").error(),
            "ticketbai server returned HTTP 200 without a TicketBAI response");
}

// Bizkaia has a path in the table even though submit_ticketbai_file refuses it, so both behaviours
// are pinned here.
TEST(TicketbaiReplies, ServicePaths) {
  EXPECT_EQ(ticketbai_service_path(FiscalMethod::TicketbaiAraba, FiscalOperation::CancelCorrection),
            "/TicketBAI/v1/anulaciones/baja");
  EXPECT_EQ(ticketbai_service_path(FiscalMethod::TicketbaiGipuzkoa, FiscalOperation::IssueCorrection),
            "/sarrerak/zuzendu-alta");
  EXPECT_EQ(ticketbai_service_path(FiscalMethod::TicketbaiBizkaia, FiscalOperation::Cancel), "/N3B4000M/aurkezpena");
  // An empty certificate is enough because the LROE refusal returns before the certificate is
  // used.
  FiscalCertificate none;
  EXPECT_EQ(submit_ticketbai_file(FiscalMethod::TicketbaiBizkaia, false, none, "<x/>", FiscalOperation::Issue).error(),
            "Bizkaia receives TicketBAI files through LROE");
}

}  // namespace
}  // namespace velmora::fiscal
