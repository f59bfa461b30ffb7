// The fiscal queue over VELMORA_BENCH_FISCAL_RECORDS records (1,000,000 by
// default) of which 20,000 orders stand rejected: orders/fiscal_pending's
// summary, the preparation of a 1,000-record Verifactu batch, and one issue
// record built and inserted with the issuer given, the certificate parsed
// anew against its kept parse, and the sender's pass while the agency's
// wait runs with 999, 200 and no records waiting. Prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_test_support.hpp"

namespace {

using namespace velmora;
using namespace velmora::fiscal;

std::int64_t record_count() { return bench::size_from_environment("VELMORA_BENCH_FISCAL_RECORDS", 1000000); }

using bench::must;

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("%-40s runs %5zu  p50 %8.3f ms  p99 %8.3f ms\n", name, ms.size(), at(0.5), at(0.99));
}

std::vector<double> time_runs(int runs, const std::function<void()>& work) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main() {
  fiscal::testing::VerifactuShop v;
  const std::int64_t records = record_count();
  const std::int64_t orders = records / 2;
  // One valid stored request for every record.
  auto ctx = v.shop.context();
  auto issuer = v.issuer(ctx);
  v.add_order(orders + 1, "A-F2-SEED");
  must(record_fiscal_issue(ctx, issuer, [&] {
         FiscalIssueInput in;
         in.snapshot = fiscal::testing::simplified_document(orders + 1, "A-F2-SEED");
         return in;
       }(), system_utc_clock()),
       "seed record");
  const std::string request = v.shop.one("SELECT request_xml FROM fiscal_records;");
  v.shop.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
      "total_amount, invoice_type, order_group_id) SELECT 'B12345678','laundry','Centro','T1', i, 'A-F2-' || i, "
      "1000, 1210, 'simplified', i FROM n;",
      orders));
  // Two records per order: the issue completed, then (for the first 20,000
  // orders) a rejected correction; the last 1,000 orders' records pending,
  // they alone with a whole stored request.
  v.shop.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, location_name, "
      "operation_type, status, authority_status, fiscal_identifier, request_xml, created_at) "
      "SELECT ((i - 1) % {1}) + 1, 'verifactu', 'aeat', 'test', 'B12345678', 'laundry', 'Centro', "
      "CASE WHEN i > {1} THEN 'issue_correction' ELSE 'issue' END, "
      "CASE WHEN i > {1} AND ((i - 1) % {1}) < 20000 THEN 'error' "
      "WHEN ((i - 1) % {1}) >= {1} - 1000 THEN 'pending' ELSE 'completed' END, "
      "CASE WHEN i > {1} AND ((i - 1) % {1}) < 20000 THEN 'Incorrecto' ELSE NULL END, "
      "'A-F2-' || (((i - 1) % {1}) + 1), CASE WHEN ((i - 1) % {1}) >= {1} - 1000 THEN '{2}' ELSE '<x/>' END, "
      "'2025-02-01T09:00:00Z' FROM n;",
      records - 1, orders, request));
  std::printf("seeded %lld records\n", static_cast<long long>(records));

  report("orders/fiscal_pending summary", time_runs(200, [&] {
           auto summary = must(fiscal_pending_summary(ctx, ctx.scope), "summary");
           if (summary.rejected_count == 0) std::exit(2);
         }));
  report("1,000-record batch prepared", time_runs(20, [&] {
           auto prepared = must(prepare_verifactu_batch(v.runtime, ctx, ctx.scope, std::chrono::system_clock::now()),
                                "batch");
           if (!std::holds_alternative<VerifactuBatch>(prepared)) std::exit(3);
         }));
  // The certificate behind every issuer: parsed anew, and kept for the
  // same bytes and password as the sales and the sender use it.
  auto read = read_certificate_file(v.certificate_path);
  if (!read) return 4;
  const std::string certificate_bytes = std::move(read).value();
  report("certificate parsed anew", time_runs(50, [&] {
           if (!parse_fiscal_certificate(certificate_bytes, "secreto")) std::exit(4);
         }));
  report("certificate read, parse kept", time_runs(500, [&] {
           if (!open_fiscal_certificate(v.certificate_path, "secreto")) std::exit(5);
         }));
  std::int64_t next = orders + 2;
  report("issue record built and inserted", time_runs(500, [&] {
           const std::string number = "A-F2-B" + std::to_string(next);
           v.add_order(next, number);
           FiscalIssueInput in;
           in.snapshot = fiscal::testing::simplified_document(next, number);
           must(record_fiscal_issue(ctx, issuer, in, system_utc_clock()), "issue");
           ++next;
         }));

  // The sender's pass after a sale while the agency's wait runs: the chain's
  // last submission a second ago answered with a 60 s wait, N records
  // waiting. The pass remembers the records it checked, as the backend's
  // senders do; its first pass over them checks each once.
  v.shop.exec(fmt::format(
      "UPDATE fiscal_records SET last_attempt_at = '{}', "
      "response_xml = '<r><TiempoEsperaEnvio>60</TiempoEsperaEnvio></r>' "
      "WHERE fiscal_record_id = (SELECT max(fiscal_record_id) FROM fiscal_records WHERE status = 'error');",
      timestamp_to_utc_z_seconds(system_utc_clock()())));
  for (int waiting : {1000 - 1, 200, 0}) {
    v.shop.exec(fmt::format("UPDATE fiscal_records SET status = 'completed' WHERE status = 'pending' AND "
                            "fiscal_record_id NOT IN (SELECT fiscal_record_id FROM fiscal_records WHERE status = "
                            "'pending' ORDER BY fiscal_record_id DESC LIMIT {});",
                            waiting));
    FiscalRuntime sender = v.runtime;
    sender.sendable = std::make_shared<SendableFiscalRecords>();
    auto pass = [&] {
      auto prepared = must(prepare_verifactu_batch(sender, ctx, ctx.scope, std::chrono::system_clock::now()), "pass");
      const bool expected = waiting == 0 ? std::holds_alternative<NothingToSend>(prepared)
                                         : std::holds_alternative<SendWait>(prepared);
      if (!expected) std::exit(6);
    };
    report(fmt::format("first pass, {} waiting", waiting).c_str(), time_runs(1, pass));
    report(fmt::format("sender's pass, {} waiting, no send due", waiting).c_str(), time_runs(200, pass));
    // Every record read whole and checked on every pass, as before.
    sender.sendable = nullptr;
    report(fmt::format("  each record checked again, {} waiting", waiting).c_str(), time_runs(50, pass));
  }
  return 0;
}
