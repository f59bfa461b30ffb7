#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_test_support.hpp"

namespace velmora::fiscal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The statements `run` steps that read the fiscal records.
template <class Run>
int fiscal_record_reads(sqlite3* db, Run&& run) {
  int count = 0;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* into, void*, void* sql) -> int {
        const std::string text = static_cast<const char*>(sql);
        if (text.find("FROM \"fiscal_records\"") != std::string::npos) ++*static_cast<int*>(into);
        return 0;
      },
      &count);
  run();
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return count;
}

std::string at(UtcDateTime t) { return timestamp_to_utc_z_seconds(t); }

// A record of the chain at Centro; `attempt` and `answer` NULL when empty.
std::string record_sql(std::int64_t order_id, const char* status, const std::string& attempt, const char* authority,
                       const std::string& response, const char* transport_error) {
  auto text = [](const std::string& v) { return v.empty() ? std::string("NULL") : "'" + v + "'"; };
  return fmt::format(
      "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, location_name, "
      "operation_type, status, authority_status, fiscal_identifier, request_xml, last_attempt_at, response_xml, "
      "last_transport_error_message, created_at) VALUES ({0}, 'verifactu', 'aeat', 'test', 'B12345678', 'laundry', "
      "'Centro', 'issue', '{1}', {2}, 'A-F2-{0}', '<x/>', {3}, {4}, {5}, '2025-02-01T09:00:00Z');",
      order_id, status, text(authority ? authority : ""), text(attempt), text(response),
      text(transport_error ? transport_error : ""));
}

std::string reply_waiting(int wait) {
  return fmt::format("<r><tikR:TiempoEsperaEnvio>{}</tikR:TiempoEsperaEnvio></r>", wait);
}

// The wait before the chain's next submission, read anew and through a kept
// memory, over the chain's attempts: the same figure both ways, and once the
// memory holds the latest attempt's time, one read of the records.
// The batch halves after an unanswered try, grows back after answered
// tries that took at most half of it, and stays within 1 and 1,000.
TEST(VerifactuBatchLimit, HalvesPastTheDeadlineAndGrowsBackAfterQuickAnswers) {
  const milliseconds deadline = seconds(150);
  struct Case {
    std::size_t current;
    VerifactuTryEnd end;
    milliseconds took;
    std::size_t next;
  };
  const Case cases[] = {
      {1000, VerifactuTryEnd::Unanswered, seconds(150), 500},
      {3, VerifactuTryEnd::Unanswered, seconds(150), 1},
      {1, VerifactuTryEnd::Unanswered, seconds(150), 1},
      {1000, VerifactuTryEnd::Unanswered, seconds(40), 500},  // closed early without an answer
      {500, VerifactuTryEnd::Answered, seconds(75), 1000},
      {500, VerifactuTryEnd::Answered, milliseconds(75001), 500},
      {1, VerifactuTryEnd::Answered, seconds(1), 2},
      {800, VerifactuTryEnd::Answered, seconds(1), 1000},
      {250, VerifactuTryEnd::OtherFailure, seconds(1), 250},
      {0, VerifactuTryEnd::OtherFailure, seconds(1), 1},
      {5000, VerifactuTryEnd::OtherFailure, seconds(1), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << " " << static_cast<int>(c.end) << " " << c.took.count());
    EXPECT_EQ(next_verifactu_batch_limit(c.current, c.end, c.took, deadline), c.next);
  }
}

TEST(VerifactuSendWait, TheKeptWaitingTimeIsTheOneTheAttemptsGive) {
  const UtcDateTime now = std::chrono::floor<seconds>(system_utc_clock()());
  struct Record {
    const char* status;
    int attempted_ago;  // seconds; < 0: never attempted
    const char* authority;
    int answer_wait;  // the answer's waiting time; < 0: no answer
    const char* transport_error;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    milliseconds expected;
  };
  const Record answered{"completed", 30, "Correcto", 120, nullptr};
  const Record failed{"pending", 10, nullptr, -1, "verifactu server returned HTTP 500"};
  const Record waiting{"pending", -1, nullptr, -1, nullptr};
  const std::vector<Case> cases = {
      {"nothing attempted", {waiting, waiting}, milliseconds{0}},
      {"the answered attempt last", {answered, waiting}, seconds{90}},
      {"a failed send after the answer", {answered, failed, failed, failed, waiting}, seconds{110}},
      {"failed sends alone: the agency's default", {failed, failed, waiting}, seconds{50}},
      {"a rejected answer counts", {{"error", 20, "Incorrecto", 45, nullptr}, waiting}, seconds{25}},
      {"a fault is no answer", {answered, {"error", 5, "env:Client", -1, nullptr}, waiting}, seconds{115}},
      {"the answer's time passed", {{"completed", 200, "Correcto", 60, nullptr}, waiting}, milliseconds{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::VerifactuShop v;
    auto ctx = v.shop.context();
    std::int64_t order = 0;
    for (const auto& r : c.records) {
      ++order;
      v.add_order(order, fmt::format("A-F2-{}", order));
      v.shop.exec(record_sql(order, r.status, r.attempted_ago < 0 ? "" : at(now - seconds{r.attempted_ago}),
                             r.authority, r.answer_wait < 0 ? "" : reply_waiting(r.answer_wait), r.transport_error));
    }
    AgencyWaitMemory memory;
    auto anew = verifactu_send_wait(ctx, ctx.scope, "test", now);
    ASSERT_TRUE(anew.ok()) << app_error_display(anew.error());
    EXPECT_EQ(*anew, c.expected);
    for (int pass = 0; pass < 3; ++pass) {
      Result<milliseconds> kept = milliseconds{-1};
      const int reads =
          fiscal_record_reads(v.shop.db, [&] { kept = verifactu_send_wait(ctx, ctx.scope, "test", now, &memory); });
      ASSERT_TRUE(kept.ok()) << app_error_display(kept.error());
      EXPECT_EQ(*kept, c.expected) << "pass " << pass;
      if (pass > 0) {
        EXPECT_EQ(reads, 1) << "pass " << pass;
      }
    }

    // A later attempt that failed: the kept time is read again from it.
    ++order;
    v.add_order(order, fmt::format("A-F2-{}", order));
    v.shop.exec(record_sql(order, "pending", at(now - seconds{2}), nullptr, "", "failed to connect"));
    auto later = verifactu_send_wait(ctx, ctx.scope, "test", now);
    auto later_kept = verifactu_send_wait(ctx, ctx.scope, "test", now, &memory);
    ASSERT_TRUE(later.ok() && later_kept.ok());
    EXPECT_EQ(*later_kept, *later);
    EXPECT_GT(*later, milliseconds{0});

    // The sender forgets the kept times when it stamps an attempt.
    forget_agency_waits(&memory);
    EXPECT_TRUE(memory.chains.empty());
  }
}

// A waiting time that does not read is an error on every pass, never kept.
TEST(VerifactuSendWait, AnUnreadableWaitingTimeIsNotKept) {
  const UtcDateTime now = std::chrono::floor<seconds>(system_utc_clock()());
  testing::VerifactuShop v;
  auto ctx = v.shop.context();
  v.add_order(1, "A-F2-1");
  v.shop.exec(record_sql(1, "completed", at(now - seconds{5}), "Correcto",
                         "<r><tikR:TiempoEsperaEnvio>x</tikR:TiempoEsperaEnvio></r>", nullptr));
  AgencyWaitMemory memory;
  for (int pass = 0; pass < 2; ++pass) {
    auto wait = verifactu_send_wait(ctx, ctx.scope, "test", now, &memory);
    EXPECT_FALSE(wait.ok()) << "pass " << pass;
  }
  EXPECT_TRUE(memory.chains.empty());
}

// A latest attempt whose time does not read stops the wait with the time
// reader's own reason as the detail.
TEST(VerifactuSendWait, AnUnreadableAttemptTimeGivesTheReadersReason) {
  const UtcDateTime now = std::chrono::floor<seconds>(system_utc_clock()());
  const struct {
    std::string stored;
    std::string detail;
  } cases[] = {
      {"yesterday", "input contains invalid characters"},
      {"2025-02-01T10:00", "premature end of input"},
      {"2025-02-01T10:00:00", ""},  // read as UTC: no failure
      {"2025-02-30T10:00:00Z", "input is out of range"},
      {"2025-02-01T10:00:00+24:00", "input is out of range"},
      {"2025-02-01T10:00:00Z!", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::VerifactuShop v;
    auto ctx = v.shop.context();
    v.add_order(1, "A-F2-1");
    v.shop.exec(record_sql(1, "pending", c.stored, nullptr, "", "failed to connect"));
    auto wait = verifactu_send_wait(ctx, ctx.scope, "test", now);
    if (c.detail.empty()) {
      EXPECT_TRUE(wait.ok()) << app_error_display(wait.error());
      continue;
    }
    ASSERT_FALSE(wait.ok());
    EXPECT_EQ(std::string(wait.error().code.code), "DB_RUNTIME_UNAVAILABLE");
    EXPECT_EQ(wait.error().detail.value_or(""), c.detail);
  }
}

}  // namespace
}  // namespace velmora::fiscal
