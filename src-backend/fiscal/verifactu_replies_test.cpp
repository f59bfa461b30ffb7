/*
 * Checks how the tax authority's XML replies become one result per invoice line, how those results
 * are written to fiscal_records, and how that table is summed up into pending and rejected counts.
 * The parsing tests build their replies from two string helpers and compare fields or exact error
 * texts, so a changed wording fails here. The database tests each set up a VerifactuShop, insert
 * rows by plain SQL and then compare what the called function returns or leaves in the table. Row
 * order matters in them, because a record's id takes part in deciding which record of an order
 * counts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_record_updates.hpp"
#include "fiscal/verifactu_replies.hpp"

namespace velmora::fiscal {
namespace {

// Builds one invoice line of a reply. The arguments go into the XML as they are, so a caller has
// to escape them itself, as "A&amp;1" does below; extra lands after the state element and carries
// the optional error or duplicate elements.
std::string line(std::string number, std::string kind, std::string state, std::string extra = "") {
  return "<tikR:RespuestaLinea><tik:NumSerieFactura>" + number + "</tik:NumSerieFactura><tik:TipoOperacion>" + kind +
         "</tik:TipoOperacion><tikR:EstadoRegistro>" + state + "</tikR:EstadoRegistro>" + extra +
         "</tikR:RespuestaLinea>";
}
// Wraps lines in an envelope that declares the three prefixes used by the helpers. The waiting
// time is a parameter of its own so that a test can pass an empty or broken one while the rest of
// the reply stays valid.
std::string reply(std::string lines, std::string wait = "<tikR:TiempoEsperaEnvio>60</tikR:TiempoEsperaEnvio>") {
  return "<env:Envelope xmlns:env=\"e\" xmlns:tikR=\"r\" xmlns:tik=\"t\"><env:Body><tikR:R>" + wait + lines +
         "</tikR:R></env:Body></env:Envelope>";
}

TEST(VerifactuReplies, LinesOfABusinessReply) {
  // The five lines differ in the combination of operation, state and extra element, since the
  // resulting status depends on all three and not on the state text alone.
  const std::string text =
      reply(line("A&amp;1", "Alta", "Correcto") +
            line("A-2", "Alta", "Incorrecto",
                 "<tikR:CodigoErrorRegistro>1100</tikR:CodigoErrorRegistro><tikR:DescripcionErrorRegistro>D"
                 "</tikR:DescripcionErrorRegistro>") +
            line("A-3", "Alta", "AceptadoConErrores", "<tikR:CodigoErrorRegistro>2000</tikR:CodigoErrorRegistro>") +
            line("A-4", "Anulacion", "Incorrecto", "<tikR:CodigoErrorRegistro>3001</tikR:CodigoErrorRegistro>") +
            line("A-5", "Alta", "Incorrecto", "<tikR:EstadoRegistroDuplicado>Correcta</tikR:EstadoRegistroDuplicado>"));
  auto lines = read_verifactu_reply(200, text);
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), 5u);
  const auto& l = *lines;
  // The escaped ampersand has to come back decoded, otherwise the number would not equal the one
  // that was sent.
  EXPECT_EQ(l[0].invoice_number, "A&1");
  EXPECT_EQ(l[0].status, FiscalStatus::Completed);
  EXPECT_EQ(l[0].error_message, std::nullopt);
  EXPECT_EQ(l[1].status, FiscalStatus::Error);
  EXPECT_EQ(l[1].authority_error_code, "1100");
  // Code and description are joined as "AEAT 1100: D"; line A-3 has a code but no description and
  // gives just "AEAT 2000".
  EXPECT_EQ(l[1].error_message, "AEAT 1100: D");
  // Accepted with errors counts as Completed, yet the message is kept, so a filled error_message
  // does not by itself mean that the record failed.
  EXPECT_EQ(l[2].status, FiscalStatus::Completed);
  EXPECT_EQ(l[2].error_message, "AEAT 2000");
  EXPECT_EQ(l[3].operation, FiscalOperation::Cancel);
  // The state is Incorrecto here as for A-2, but code 3001 on an Anulacion is expected to end as
  // Completed.
  EXPECT_EQ(l[3].status, FiscalStatus::Completed);
  // Also Incorrecto, but the reply says that the duplicate already registered is Correcta, so the
  // record is expected to be Completed.
  EXPECT_EQ(l[4].status, FiscalStatus::Completed);
  // Each line's reply keeps the head and tail and only its own line.
  EXPECT_NE(l[1].response_xml.find("A-2"), std::string::npos);
  EXPECT_EQ(l[1].response_xml.find("A-3"), std::string::npos);
  EXPECT_TRUE(l[1].response_xml.starts_with("<env:Envelope"));
  EXPECT_TRUE(l[1].response_xml.ends_with("</env:Envelope>"));
}

TEST(VerifactuReplies, WhatIsNoUsableAnswer) {
  const std::string client = "<s:Envelope><s:Body><s:Fault><faultcode>soapenv:Client</faultcode><faultstring>Bad"
                             "</faultstring></s:Fault></s:Body></s:Envelope>";
  // A client fault is a usable answer even with HTTP 500: one result line without an invoice
  // number, whose message is the fault code and the fault string joined by a colon. The first case
  // in the table below has a Server fault code under the same HTTP status and must give an error
  // instead.
  auto fault = read_verifactu_reply(500, client);
  ASSERT_TRUE(fault.ok());
  ASSERT_EQ(fault->size(), 1u);
  EXPECT_EQ((*fault)[0].invoice_number, std::nullopt);
  EXPECT_EQ((*fault)[0].error_message, "soapenv:Client: Bad");
  // Each case must fail with exactly this error text. Three of them vary only the waiting time or
  // the lines of an otherwise valid reply, which shows that a missing or negative time refuses the
  // reply even though its invoice line is good.
  struct Case {
    std::uint16_t status;
    std::string body, error;
  } cases[] = {
      {500, "<s:Envelope><faultcode>soapenv:Server</faultcode></s:Envelope>", "verifactu server returned HTTP 500"},
      {200, "<html>down</html>", "verifactu server returned non-business response with HTTP 200"},
      {200, "", "verifactu server returned non-business response with HTTP 200"},
      {200, reply(line("A", "Alta", "Correcto"), ""), "AEAT response contains no waiting time"},
      {200, reply(line("A", "Alta", "Correcto"), "<tikR:TiempoEsperaEnvio>-1</tikR:TiempoEsperaEnvio>"),
       "invalid AEAT waiting time: invalid digit found in string"},
      {200, reply("<tikR:EstadoEnvio>Correcto</tikR:EstadoEnvio>"), "AEAT response contains no invoice results"},
      {200, reply(line("A", "Baja", "Correcto")), "unsupported AEAT invoice operation: Some(\"Baja\")"},
      {200, reply(line("A", "Alta", "Raro")), "unsupported AEAT invoice status: Raro"},
  };
  for (const auto& c : cases) {
    auto got = read_verifactu_reply(c.status, c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error(), c.error) << c.body;
  }
  // A leading plus sign is accepted and a fraction is not. The element is found under the prefix
  // "a" as well, although the replies above use tikR.
  EXPECT_EQ(*read_verifactu_waiting_time("<a:TiempoEsperaEnvio>+60</a:TiempoEsperaEnvio>"), 60u);
  EXPECT_FALSE(read_verifactu_waiting_time("<a:TiempoEsperaEnvio>1.5</a:TiempoEsperaEnvio>").ok());
}

TEST(VerifactuReplies, AnswersMatchTheSentRecords) {
  testing::VerifactuShop v;
  auto ctx = v.shop.context();
  v.add_order(1, "A-1");
  // Both rows belong to order 1 and share the identifier A-1, so only the operation can tell their
  // results apart. The issue row starts with a transport error, which lets the last check see that
  // it is cleared.
  v.shop.exec("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
              "location_name, operation_type, status, fiscal_identifier, request_xml, last_transport_error_message) "
              "VALUES (1,'verifactu','aeat','test','B12345678','laundry','Centro','issue','pending','A-1','<x/>','down'),"
              "(1,'verifactu','aeat','test','B12345678','laundry','Centro','cancel','pending','A-1','<x/>',NULL);");
  const std::vector<VerifactuSubmissionItem> items = {{1, false, "A-1", "<x/>", {}}, {2, true, "A-1", "<x/>", {}}};
  const auto now = std::chrono::system_clock::now();
  VerifactuResultLine issue{"A-1", FiscalOperation::Issue, FiscalStatus::Completed, "Correcto", {}, {}, "r1"};
  VerifactuResultLine cancel{"A-1", FiscalOperation::Cancel, FiscalStatus::Error, "Incorrecto", "1", "m", "r2"};
  // The two refused calls run inside a savepoint, so whatever they may have written is undone
  // before the call that must succeed. ROLLBACK TO keeps the savepoint open, and the last call
  // therefore still runs within it.
  v.shop.exec("SAVEPOINT s;");
  // Two results for two items, so a comparison of the counts alone would pass; the issue is
  // answered twice and the cancellation not at all.
  auto twice = apply_verifactu_results(ctx, items, {issue, issue}, now);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().detail, "AEAT results do not match the sent fiscal records");
  // The count and the operations fit this time, but A-9 was never sent, so the issue of A-1 is
  // left without an answer.
  VerifactuResultLine other = issue;
  other.invoice_number = "A-9";
  auto missing = apply_verifactu_results(ctx, items, {other, cancel}, now);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "AEAT result missing for A-1");
  v.shop.exec("ROLLBACK TO s;");
  // The results come in the reverse order of the items, which shows that they are matched by
  // content and not by position.
  ASSERT_TRUE(apply_verifactu_results(ctx, items, {cancel, issue}, now).ok());
  // IFNULL turns a NULL message into "-", because a NULL operand would make the whole
  // concatenation NULL and drop the row from the list. The expected text says that "down" was
  // cleared and that completed_at is set for the accepted record only.
  EXPECT_EQ(v.shop.one("SELECT group_concat(status || ':' || IFNULL(last_transport_error_message, '-') || ':' || "
                       "(completed_at IS NOT NULL), ',') FROM fiscal_records"),
            "completed:-:1,error:-:0");
}

TEST(VerifactuReplies, RejectedOrdersOfThePendingSummary) {
  testing::VerifactuShop v;
  auto ctx = v.shop.context();
  for (int i = 1; i <= 3; ++i) v.add_order(i, "A-" + std::to_string(i));
  // Inserts a row at the terminal's own location and environment; the creation time is given by
  // hand because the summary returns such times.
  auto insert = [&](int order, std::string op, std::string status, std::string created) {
    v.shop.exec("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                "location_name, operation_type, status, fiscal_identifier, request_xml, created_at) VALUES (" +
                std::to_string(order) + ",'verifactu','aeat','test','B12345678','laundry','Centro','" + op + "','" +
                status + "','A','<x/>','" + created + "');");
  };
  insert(1, "issue", "error", "2025-01-01T00:00:01Z");             // corrected later: not counted
  insert(1, "issue_correction", "pending", "2025-01-01T00:00:02Z");
  insert(2, "issue", "error", "2025-01-01T00:00:03Z");             // and its cancellation rejected: once
  insert(2, "cancel", "error", "2025-01-01T00:00:04Z");
  insert(3, "issue", "error", "2025-01-01T00:00:05Z");
  auto summary = fiscal_pending_summary(ctx, ctx.scope);
  ASSERT_TRUE(summary.ok());
  // Only the correction of order 1 is pending, so the pending time is its 00:00:02 and not that of
  // the rejected issue before it.
  EXPECT_EQ(summary->pending_count, 1);
  EXPECT_EQ(summary->pending_since, "2025-01-01T00:00:02Z");
  EXPECT_EQ(summary->last_send_failed_at, std::nullopt);
  // Orders 2 and 3 count, each once. Order 2 is represented by its rejected cancellation, so the
  // time is 00:00:04 and not the 00:00:03 of its issue.
  EXPECT_EQ(summary->rejected_count, 2);
  EXPECT_EQ(summary->rejected_since, "2025-01-01T00:00:04Z");

  // With the provider switched off, both counts must be zero although the rows are still in the
  // table.
  v.shop.exec("UPDATE global_settings SET value = 'none' WHERE key = 'fiscal_provider';");
  auto off = fiscal_pending_summary(ctx, ctx.scope);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->pending_count, 0);
  EXPECT_EQ(off->rejected_count, 0);
}

// Which later records of a rejected order supersede its rejection: any record
// of the order at the terminal's location that ranks above it by
// (cancellation kind, id), in any chain and status.
TEST(VerifactuReplies, RejectionsSupersededByTheOrdersOtherRecords) {
  // The defaults describe a row of the terminal's own location, method and environment, so a case
  // spells out just what deviates from that. The created text is a short mark such as "T1" that
  // gets a date put before it on insertion.
  struct Record {
    int order;
    const char* op;
    const char* status;
    const char* created;
    const char* location = "Centro";
    const char* provider = "verifactu";
    const char* environment = "test";
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::int64_t count;
    std::optional<std::string> since;
  };
  // Record ids follow the order of the list. A completed cancel with id 1 and a rejected
  // issue_correction with id 2 rank as (1, 1) and (0, 2): the cancellation wins and nothing is
  // counted. With the cancel rejected and the correction pending, the cancellation still wins, so
  // one rejection is counted from T1.
  const std::vector<Case> cases = {
      {"a lone rejection", {{1, "issue", "error", "T1"}}, 1, "T1"},
      {"a later completed correction", {{1, "issue", "error", "T1"}, {1, "issue_correction", "completed", "T2"}}, 0,
       std::nullopt},
      {"an earlier completed issue", {{1, "issue", "completed", "T1"}, {1, "issue_correction", "error", "T2"}}, 1,
       "T2"},
      {"an earlier cancellation ranks above a later rejected correction",
       {{1, "cancel", "completed", "T1"}, {1, "issue_correction", "error", "T2"}}, 0, std::nullopt},
      {"a rejected cancellation stays before a later correction",
       {{1, "cancel", "error", "T1"}, {1, "issue_correction", "pending", "T2"}}, 1, "T1"},
      {"a later cancellation correction supersedes a rejected cancellation",
       {{1, "cancel", "error", "T1"}, {1, "cancel_correction", "pending", "T2"}}, 0, std::nullopt},
      {"a later record of another environment",
       {{1, "issue", "error", "T1"}, {1, "issue_correction", "completed", "T2", "Centro", "verifactu", "production"}},
       0, std::nullopt},
      {"a later record of another method",
       {{1, "issue", "error", "T1"}, {1, "issue_correction", "pending", "T2", "Centro", "ticketbai"}}, 0,
       std::nullopt},
      {"a later record of the same order id at another location",
       {{1, "issue", "error", "T1"}, {1, "issue_correction", "completed", "T2", "Norte"}}, 1, "T1"},
      {"a rejection of another location is not counted", {{1, "issue", "error", "T1", "Norte"}}, 0, std::nullopt},
      {"a rejection of another environment is not counted",
       {{1, "issue", "error", "T1", "Centro", "verifactu", "production"}}, 0, std::nullopt},
      {"the oldest by id, not by time", {{2, "issue", "error", "T9"}, {1, "issue", "error", "T1"}}, 2, "T9"},
      {"two rejections of one order count once, from the decisive one",
       {{1, "issue", "error", "T1"}, {1, "issue_correction", "error", "T2"}, {2, "issue", "error", "T3"}}, 2, "T2"},
  };
  // Every case gets a new shop, so ids start afresh and no rows are left from the case before.
  for (const auto& c : cases) {
    testing::VerifactuShop v;
    auto ctx = v.shop.context();
    // Both order ids exist at both locations, so a record at Norte can carry the same order id as
    // one at Centro without being about the same order.
    for (int order : {1, 2}) {
      v.add_order(order, "A-" + std::to_string(order));
      v.add_order(order, "N-" + std::to_string(order), "Norte");
    }
    for (const auto& r : c.records) {
      const bool ticketbai = std::string_view(r.provider) == "ticketbai";
      v.shop.exec(fmt::format(
          "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
          "location_name, operation_type, status, fiscal_identifier, request_xml, created_at) VALUES "
          "({},'{}','{}','{}','B12345678','laundry','{}','{}','{}','A','<x/>','2025-01-01 {}');",
          r.order, r.provider, ticketbai ? "araba" : "aeat", r.environment, r.location, r.op, r.status, r.created));
    }
    auto summary = fiscal_pending_summary(ctx, ctx.scope);
    ASSERT_TRUE(summary.ok()) << c.name;
    EXPECT_EQ(summary->rejected_count, c.count) << c.name;
    EXPECT_EQ(summary->rejected_since, c.since ? std::optional<std::string>("2025-01-01 " + *c.since) : std::nullopt)
        << c.name;
  }
}

}  // namespace
}  // namespace velmora::fiscal
