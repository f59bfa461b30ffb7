// A shop's busy calls over HTTP against the built backend, in a shop of N
// sales (bench/order_list_seed: lines, payments, 20,000 tickets in store,
// 100,000 clients and gift cards) written straight into pos.db and kept under
// /tmp by size: reports/read of a day and of 31 days, orders/list, a direct
// sale, a pickup of five tickets, refunds, orders/detail of a 20-document
// group, the receipt preview, the invoice PDF, gift-card search, the clients
// list and the shift's close. Prints per call
// p50, p99, max and the backend's CPU per call. See bench/README.md.
// First, the backend's idle RSS before and after year reports and exports.
// With --wal: four tills selling while two readers read lists and reports,
// the WAL file's size over time beside its bound, and the sales' latency.
//   build/bench/shop_http_bench [--orders 1000000] [--runs 20] [--reports 4] [--only LABEL] [--backend PATH]
//   build/bench/shop_http_bench --wal SECONDS [--orders N] [--backend PATH]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "backend_calls.hpp"
#include "bench_support.hpp"
#include "backend_process.hpp"
#include "clients/client_names.hpp"
#include "database/db_connection.hpp"
#include "order_list_seed.hpp"
#include "orders/lists/order_lists.hpp"
#include "shop/shop_context.hpp"

namespace {

namespace json = boost::json;
namespace http = velmora::testing::http;
using velmora::bench::call_backend;
using velmora::bench::cpu_seconds;
using velmora::testing::Headers;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kPort = 41888;
constexpr const char* kPassword = "97531864";
constexpr std::int64_t kTickets = 20000;
constexpr std::int64_t kClients = 100000;
constexpr std::int64_t kGiftCards = 100000;

struct Options {
  std::string backend = VELMORA_BACKEND_PROGRAM;
  std::int64_t orders = 1000000;
  int runs = 20;
  int reports = 4;  // year reports, then as many year workbooks
  std::string only;  // runs only the calls whose label starts with it
  int wal_seconds = 0;  // the WAL under sales and reads instead of the calls
};

bool wanted(const Options& o, const std::string& label) { return label.rfind(o.only, 0) == 0; }

// The backend on a user-data folder, started up to the phase `want`.
class Backend {
 public:
  Backend(const Options& o, const std::filesystem::path& root, const char* want) : process_({}, o.backend) {
    process_.write_stdin(velmora::testing::bootstrap_line(
        velmora::testing::bootstrap_payload(root / "data", root / "web")));
    if (!process_.wait_healthy()) throw std::runtime_error("backend did not start: " + process_.read_stderr());
    bool asked = false;
    for (int i = 0; i < 60000; ++i) {
      auto reply = velmora::testing::http_request(kPort, http::verb::get, "/api/bootstrap/state");
      const std::string phase(json::parse(reply.body()).at("data").at("phase").as_string());
      if (phase == want) return;
      if (!asked) {
        velmora::testing::http_request(kPort, http::verb::post, "/api/bootstrap/start", {}, "{}");
        asked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error(std::string("backend never reached ") + want);
  }
  ~Backend() {
    process_.close_stdin();
    process_.wait_exit();
  }
  pid_t pid() const { return process_.pid(); }
  // Keeps the program's output pipe from filling.
  void drain() {
    process_.read_stderr();
    process_.read_stdout();
  }

 private:
  velmora::testing::BackendProcess process_;
};

// ---- the kept shop ------------------------------------------------------------------------------

std::filesystem::path kept_shop(const Options& o) {
  return velmora::bench::kept_shops_folder() / ("http-" + std::to_string(o.orders));
}

// A new shop made through /api/init, then its sales and the rest written
// straight into pos.db (the backend stopped) in one transaction with the
// derived lists rebuilt, then planner statistics.
void make_kept_shop(const Options& o, const std::filesystem::path& kept) {
  const auto root = std::filesystem::path(kept.string() + ".partial");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "web");
  std::filesystem::create_directories(root / "data");
  std::string terminal_id, api_key;
  {
    Backend b(o, root, "needs_init");
    auto host = call_backend(kPort, "/api/init", velmora::testing::shop_init_body(), {});
    velmora::testing::wait_for_login_phase(kPort);
    terminal_id = velmora::bench::text_of(host, "terminal_id");
    api_key = velmora::bench::text_of(host, "api_key");
  }
  auto started = Clock::now();
  auto db = velmora::db::open_writer_connection(root / "data");
  if (!db) throw std::runtime_error(db.error());
  auto& conn = db->connection;
  auto check = [](auto r) {
    if (!r) throw std::runtime_error(r.error());
  };
  check(conn.exec("BEGIN IMMEDIATE"));
  velmora::bench::ShopSeed seed;
  seed.sales.tax_id = "B12345678";
  seed.sales.terminal_id = terminal_id;
  seed.sales.orders = o.orders;
  seed.tickets_in_store = kTickets;
  seed.clients = kClients;
  seed.gift_cards = kGiftCards;
  velmora::bench::seed_shop(conn, seed);
  velmora::TerminalContext tenant{"B12345678", "laundry", "Centro", terminal_id};
  auto rebuilt = velmora::run_in_shop_context(conn, tenant, [&](velmora::crud::CrudContext& ctx) -> velmora::Result<void> {
    VELMORA_TRY(velmora::orders::rebuild_store_order_groups(ctx, "Centro"));
    return velmora::clients::rebuild_all_client_names(ctx);
  });
  if (!rebuilt) throw std::runtime_error(velmora::app_error_display(rebuilt.error()));
  check(conn.exec("COMMIT"));
  check(conn.exec("ANALYZE"));
  std::ofstream(root / "terminal.txt") << terminal_id << ' ' << api_key << '\n';
  std::printf("seeded a shop of %lld sales in %.1f s\n", static_cast<long long>(o.orders),
              std::chrono::duration<double>(Clock::now() - started).count());
  std::filesystem::rename(root, kept);
}

// A field of the process's status in MiB ("VmRSS", "RssAnon", ...).
double status_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// The resident set once the backend has been idle for two seconds, printed
// with its anonymous and file-backed parts; VmRSS in MiB.
double idle_rss_mib(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rss = status_mib(pid, "VmRSS");
  std::printf("  idle RSS %.1f MiB (anonymous %.1f, files %.1f)\n", rss, status_mib(pid, "RssAnon"),
              status_mib(pid, "RssFile"));
  return rss;
}

// ---- figures ------------------------------------------------------------------------------------

struct Figures {
  std::vector<double> ms;
  double cpu_ms_per_call = 0;
};

void print_figures(const std::string& label, Figures f) {
  if (f.ms.empty()) return;
  std::sort(f.ms.begin(), f.ms.end());
  auto at = [&](double q) { return f.ms[std::min(f.ms.size() - 1, static_cast<std::size_t>(q * f.ms.size()))]; };
  std::printf("%-40s n %4zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  backend cpu/call %7.2f ms\n", label.c_str(),
              f.ms.size(), at(0.5), at(0.99), f.ms.back(), f.cpu_ms_per_call);
}

// Runs `calls` one after another (each given its index) and times each.
Figures measure(Backend& b, int calls, const std::function<void(int)>& one) {
  Figures f;
  const double cpu_before = cpu_seconds(b.pid());
  for (int i = 0; i < calls; ++i) {
    auto at = Clock::now();
    one(i);
    f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
    b.drain();
  }
  f.cpu_ms_per_call = (cpu_seconds(b.pid()) - cpu_before) * 1000.0 / std::max(calls, 1);
  return f;
}

// ---- the calls ----------------------------------------------------------------------------------

struct Till {
  Headers headers;
  json::value read(const std::string& action, const json::object& body) const {
    return call_backend(kPort, "/api/" + action, body, headers);
  }
  json::value write(const std::string& action, const json::object& body) const {
    return call_backend(kPort, "/api/" + action, body,
                        velmora::bench::with(headers, "X-Operation-ID", velmora::bench::next_operation_id(0x5e11)));
  }
};

json::value at_path(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* at = &v;
  for (const char* key : path) at = &at->at(key);
  return *at;
}

json::object sale_line(const json::value& item_id, const std::string& price, const std::string& quantity) {
  return {{"open_order_item_id", nullptr}, {"item_id", item_id},
          {"name", "Camisa"},              {"price", price},
          {"quantity", quantity},          {"line_discount_percentage", nullptr},
          {"notes", nullptr},              {"selected_attributes", nullptr},
          {"adjustment_kind", nullptr},    {"gift_card_number", nullptr}};
}

json::object payment(const char* method, const std::string& amount, json::value transaction = nullptr) {
  return {{"payment_method", method}, {"amount", amount}, {"transaction", std::move(transaction)}};
}

json::object settle_body(json::array tickets, json::array items, json::value client_id, json::array payments) {
  return {{"tickets", std::move(tickets)},      {"items", std::move(items)},
          {"client_id", std::move(client_id)},  {"discount_percentage", nullptr},
          {"payments", std::move(payments)},    {"invoice_type", "simplified"},
          {"notes", nullptr},                   {"confirmed_remainder_gift_card_amount", nullptr}};
}

// A direct sale of `lines` lines of the item at 3.00, `quantity_each`
// pieces each, paid in cash; its order id.
json::value direct_sale(const Till& till, const json::value& item_id, int lines, int quantity_each,
                        json::value client_id = nullptr) {
  json::array items;
  for (int i = 0; i < lines; ++i) items.push_back(sale_line(item_id, "3.00", std::to_string(quantity_each)));
  const std::string total = std::to_string(3 * lines * quantity_each) + ".00";
  auto sold = till.write("open_orders/settle",
                         settle_body({}, std::move(items), std::move(client_id), {payment("cash", total)}));
  return at_path(sold, {"order", "order_id"});
}

// What ticket `number` holds in the store, every line whole.
json::object whole_ticket(const Till& till, int number) {
  auto ticket = till.read("open_orders/read", {{"ticket_number", number}}).at("ticket");
  json::array items;
  for (const auto& line : ticket.at("items").as_array()) {
    const auto& in_store = line.at("in_store");
    if (in_store.is_null()) continue;
    items.push_back(json::object{{"open_order_item_id", line.at("open_order_item_id")},
                                 {"quantity", in_store.at("quantity")}});
  }
  return {{"open_order_id", ticket.at("open_order_id")}, {"revision", ticket.at("revision")}, {"items", items}};
}

// ---- the WAL under sales and reads --------------------------------------------------------------

constexpr int kWalTills = 4;
constexpr double kWalBoundMiB = 64;

struct WalSample {
  double seconds;
  double wal_mib;     // the file
  double in_use_mib;  // its frames since the last restart
  long sales;
};

double file_mib(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// What the WAL holds since its last restart, from the header of the WAL
// index (`pos.db-shm`: the page size at byte 14, the last valid frame at 16).
double wal_in_use_mib(const std::filesystem::path& shm) {
  std::ifstream in(shm, std::ios::binary);
  unsigned char head[20] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  std::uint16_t page = 0;
  std::uint32_t frames = 0;
  std::memcpy(&page, head + 14, sizeof page);
  std::memcpy(&frames, head + 16, sizeof frames);
  const double page_bytes = page == 1 ? 65536.0 : page;
  return frames == 0 ? 0 : (32.0 + frames * (page_bytes + 24.0)) / (1024.0 * 1024.0);
}

// Today (UTC) from 00:00 to `end_time`, as the reads' period.
json::object today_period(const char* end_time) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm day{};
  gmtime_r(&now, &day);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &day);
  return {{"start_date", std::string(date) + "T00:00:00Z"}, {"end_date", std::string(date) + end_time}};
}

// Until `stop`: `call` again and again, each timed into `ms` (kept under `lock`).
void keep_calling(const std::atomic<bool>& stop, std::mutex& lock, std::vector<double>& ms,
                  const std::function<void(long)>& call) {
  for (long i = 0; !stop.load(); ++i) {
    auto at = Clock::now();
    call(i);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    std::lock_guard guard(lock);
    ms.push_back(took);
  }
}

void print_latency(const char* label, std::vector<double> ms) {
  const std::size_t n = ms.size();
  auto p = velmora::bench::percentiles(std::move(ms));
  std::printf("  %-28s n %6zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", label, n, p.p50, p.p99, p.max);
}

// Four tills selling (direct sales of two lines in cash) while one reader
// reads the orders list (both views) and another the day's and a month's
// report; the WAL file sampled every 250 ms while they go on.
void run_wal_load(const Options& o, Backend& b, const Till& till, const json::value& item_id,
                  const std::filesystem::path& data) {
  std::atomic<bool> stop{false};
  std::atomic<long> sales{0};
  std::mutex lock;
  std::vector<double> sale_ms, list_ms, report_ms;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWalTills; ++t) {
    threads.emplace_back([&] {
      keep_calling(stop, lock, sale_ms, [&](long) {
        json::array items{sale_line(item_id, "3.00", "1"), sale_line(item_id, "3.00", "2")};
        till.write("open_orders/settle", settle_body({}, std::move(items), nullptr, {payment("cash", "9.00")}));
        ++sales;
      });
    });
  }
  threads.emplace_back([&] {
    keep_calling(stop, lock, list_ms, [&](long i) {
      json::object list = today_period("T23:59:59Z");
      list["view"] = i % 2 ? "documents" : "orders";
      list["location_scope"] = "current";
      till.read("orders/list", list);
    });
  });
  threads.emplace_back([&] {
    keep_calling(stop, lock, report_ms, [&](long i) {
      json::object report = today_period("T23:59:59Z");
      if (i % 2) {
        report["start_date"] = "2023-06-01T00:00:00+02:00";
        report["end_date"] = "2023-06-30T23:59:59+02:00";
      }
      report["location_scope"] = "current";
      report["granularity"] = "day";
      till.read("reports/read", report);
    });
  });

  const auto wal = data / "pos.db-wal";
  const auto shm = data / "pos.db-shm";
  const auto started = Clock::now();
  std::vector<WalSample> samples;
  int given_back = 0;
  int restarted = 0;
  std::printf("WAL under %d tills selling and 2 readers (lists, reports), %d s:\n", kWalTills, o.wal_seconds);
  while (Clock::now() - started < std::chrono::seconds(o.wal_seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    b.drain();
    const WalSample at{std::chrono::duration<double>(Clock::now() - started).count(), file_mib(wal),
                       wal_in_use_mib(shm), sales.load()};
    if (!samples.empty() && at.wal_mib < samples.back().wal_mib) ++given_back;
    if (!samples.empty() && at.in_use_mib < samples.back().in_use_mib) ++restarted;
    samples.push_back(at);
    if (samples.size() % 4 == 0)
      std::printf("  %5.1f s  WAL file %8.1f MiB, in use %8.1f MiB  sales %6ld\n", at.seconds, at.wal_mib,
                  at.in_use_mib, at.sales);
  }
  const WalSample end = samples.back();  // the reads still going on
  stop.store(true);
  for (auto& t : threads) t.join();
  double peak = 0;
  double peak_in_use = 0;
  for (const auto& s : samples) {
    peak = std::max(peak, s.wal_mib);
    peak_in_use = std::max(peak_in_use, s.in_use_mib);
  }
  const double per_sale = end.sales > 0 ? peak / static_cast<double>(end.sales) : 0;
  std::printf("  sales %ld (%.1f/s), list reads %zu, report reads %zu\n", end.sales, end.sales / end.seconds,
              list_ms.size(), report_ms.size());
  std::printf("  WAL peak %.1f MiB (target <= %.0f MiB: %s), at the end with reads on %.1f MiB, given back %d times "
              "while reading\n", peak, kWalBoundMiB, peak <= kWalBoundMiB ? "met" : "not met", end.wal_mib, given_back);
  std::printf("  WAL in use: peak %.1f MiB, at the end %.1f MiB, restarted %d times while reading\n", peak_in_use,
              end.in_use_mib, restarted);
  std::printf("  WAL peak per sale %.3f MiB, at the end per sale %.3f MiB\n", per_sale,
              end.sales > 0 ? end.wal_mib / static_cast<double>(end.sales) : 0);
  print_latency("open_orders/settle (sale)", sale_ms);
  print_latency("orders/list", list_ms);
  print_latency("reports/read", report_ms);
}

int run_shop(const Options& o) {
  const auto kept = kept_shop(o);
  if (!std::filesystem::exists(kept / "terminal.txt")) make_kept_shop(o, kept);
  std::string terminal_id, api_key;
  std::ifstream(kept / "terminal.txt") >> terminal_id >> api_key;
  // Every run writes: it works on a copy of the kept shop.
  velmora::testing::TempDir work;
  auto copy_started = Clock::now();
  std::filesystem::copy(kept, work.path, std::filesystem::copy_options::recursive);
  std::printf("shop of %lld sales (kept in %s) copied in %.1f s\n", static_cast<long long>(o.orders), kept.c_str(),
              std::chrono::duration<double>(Clock::now() - copy_started).count());

  Backend b(o, work.path, "login");
  Till till{{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}}};
  auto signed_in = call_backend(kPort, "/api/auth/login", {{"account", "admin"}, {"password", kPassword}}, till.headers);
  till.headers.emplace_back("X-Session-Token", velmora::bench::text_of(signed_in, "session_token"));

  // The day's setup: an open shift, a garment, a firm client (untimed).
  std::optional<json::value> shift;
  try {
    shift = till.write("cash_sessions/open", {{"opening_amount", "100.00"}}).at("cash_session_id");
  } catch (const std::exception& e) {
    std::printf("no shift opened (%s)\n", e.what());
  }
  const json::value item_id = till.write("items/create", {{"name", "Camisa"}, {"price", "3.00"}}).at("item_id");
  const json::value firm_id = till.write("clients/create", {{"phone", "910000111"},
                                                           {"client_tax_id", "B87654323"},
                                                           {"client_name", "Hostal Prado SL"},
                                                           {"client_address", "Calle del Prado 4"},
                                                           {"client_postal_code", "28014"},
                                                           {"client_city", "Madrid"}})
                                  .at("client_id");

  if (o.wal_seconds > 0) {
    run_wal_load(o, b, till, item_id, work.path / "data");
    return 0;
  }

  // Idle RSS before and after year reports, then after the year's daily
  // summary workbooks.
  if (wanted(o, "reports/")) {
    const json::object year{{"location_scope", "current"},
                            {"start_date", "2023-01-01T00:00:00+01:00"},
                            {"end_date", "2023-12-31T23:59:59+01:00"},
                            {"granularity", "month"}};
    std::printf("after sign-in:\n");
    const double cold = idle_rss_mib(b.pid());
    // A shop in use has read before: one day's report warms a read
    // connection and the report's code.
    json::object day = year;
    day["start_date"] = "2023-06-01T00:00:00+02:00";
    day["end_date"] = "2023-06-01T23:59:59+02:00";
    till.read("reports/read", day);
    std::printf("before the year reports, after a day's report:\n");
    const double before = idle_rss_mib(b.pid());
    for (int i = 1; i <= o.reports; ++i) {
      auto at = Clock::now();
      till.read("reports/read", year);
      const double took = std::chrono::duration<double>(Clock::now() - at).count();
      b.drain();
      std::printf("reports/read a year #%d: %.1f s\n", i, took);
      idle_rss_mib(b.pid());
    }
    for (int i = 1; i <= o.reports; ++i) {
      auto at = Clock::now();
      auto reply = velmora::testing::http_request(kPort, http::verb::post, "/api/report/export", till.headers,
                                                  json::serialize(year));
      if (reply.result_int() != 200) throw std::runtime_error("/api/report/export: " + reply.body());
      const double took = std::chrono::duration<double>(Clock::now() - at).count();
      b.drain();
      std::printf("report/export a year #%d: %.1f s, %zu bytes\n", i, took, reply.body().size());
      idle_rss_mib(b.pid());
    }
    std::printf("after %d reports and %d exports:\n", o.reports, o.reports);
    const double after = idle_rss_mib(b.pid());
    std::printf("  %+.0f %% of the idle RSS before them, %+.0f %% of the one after sign-in\n",
                (after / before - 1.0) * 100.0, (after / cold - 1.0) * 100.0);
  }

  // The report of one day and of 31 days, each with the store's tickets in store.
  if (wanted(o, "reports/read")) {
    json::object report{{"location_scope", "current"},
                        {"start_date", "2023-06-01T00:00:00+02:00"},
                        {"end_date", "2023-06-01T23:59:59+02:00"},
                        {"granularity", "day"}};
    till.read("reports/read", report);
    Figures day = measure(b, o.runs, [&](int) { till.read("reports/read", report); });
    std::vector<double> sorted = day.ms;
    std::sort(sorted.begin(), sorted.end());
    print_figures("reports/read day", std::move(day));
    std::printf("%-40s p50 %8.2f ms against the target of 100 ms: %s\n", "", sorted[sorted.size() / 2],
                sorted[sorted.size() / 2] <= 100.0 ? "met" : "not met");
    report["end_date"] = "2023-07-01T23:59:59+02:00";
    print_figures("reports/read 31 days", measure(b, std::min(o.runs, 5), [&](int) {
                    till.read("reports/read", report);
                  }));
  }

  // The orders list: one day, then the first page as the list opens.
  for (const char* view : {"documents", "orders"}) {
    if (!wanted(o, "orders/list")) break;
    json::object day{{"view", view},
                     {"location_scope", "current"},
                     {"start_date", "2023-06-01T00:00:00Z"},
                     {"end_date", "2023-06-01T23:59:59Z"}};
    till.read("orders/list", day);
    print_figures(std::string("orders/list day, ") + view, measure(b, o.runs, [&](int) { till.read("orders/list", day); }));
  }
  if (wanted(o, "orders/list")) {
    json::object first{{"view", "orders"}, {"location_scope", "current"}};
    till.read("orders/list", first);
    print_figures("orders/list first page, orders", measure(b, std::min(o.runs, 10), [&](int) {
                    till.read("orders/list", first);
                  }));
  }

  // A direct sale of five lines, paid by card and cash.
  if (wanted(o, "open_orders/settle"))
    print_figures("open_orders/settle direct sale, 5 lines", measure(b, o.runs, [&](int) {
                  json::array items;
                  for (int q = 1; q <= 5; ++q) items.push_back(sale_line(item_id, "3.00", std::to_string(q)));
                  till.write("open_orders/settle", settle_body({}, std::move(items), nullptr,
                                                               {payment("card", "10.00"), payment("cash", "35.00")}));
                }));

  // Pickups of five tickets in store, picked whole (20 lines), one card
  // payment with its approval; tickets of no client (every 3rd has one).
  if (wanted(o, "open_orders/settle")) {
    const int pickups = std::min<int>(o.runs, static_cast<int>(kTickets / 8));
    std::vector<json::array> tickets;
    int number = 0;
    for (int p = 0; p < pickups; ++p) {
      json::array five;
      while (five.size() < 5) {
        if (++number % 3 != 0) five.push_back(whole_ticket(till, number));
      }
      tickets.push_back(std::move(five));
    }
    print_figures("open_orders/settle 5 tickets, card", measure(b, pickups, [&](int p) {
                    json::object approval{{"provider", "redsys_tpvpc"}, {"reference", "NEW-" + std::to_string(p)}};
                    till.write("open_orders/settle", settle_body(tickets[static_cast<std::size_t>(p)], {}, nullptr,
                                                                 {payment("card", "121.00", approval)}));
                  }));
  }

  // Refunds of one piece, each answering the group's detail: a sale of 8
  // lines x 5 and 19 refunds, so that the group ends with 20 documents.
  std::vector<json::value> groups;
  if (wanted(o, "orders/refund") || wanted(o, "orders/detail")) {
    groups.push_back(direct_sale(till, item_id, 8, 5));
    std::vector<std::pair<json::value, json::array>> plans;  // the group's revision and line ids
    for (const auto& order_id : groups) {
      auto detail = till.read("orders/detail", {{"order_id", order_id}, {"location_name", "Centro"}});
      json::array lines;
      for (const auto& line : detail.at("items").as_array()) lines.push_back(line.at("order_item_id"));
      plans.emplace_back(at_path(detail, {"group", "group_revision"}), std::move(lines));
    }
    print_figures("orders/refund one piece, cash", measure(b, 19, [&](int i) {
                    auto& [revision, lines] = plans[0];
                    json::array one{json::object{{"source_order_item_id", lines[static_cast<std::size_t>(i % 8)]},
                                                 {"quantity", "1"}}};
                    auto detail = till.write("orders/refund", {{"order_id", groups[0]},
                                                               {"group_revision", revision},
                                                               {"items", one},
                                                               {"refund_cash_amount", "3.00"},
                                                               {"refund_card_amount", "0.00"}});
                    revision = at_path(detail, {"group", "group_revision"});
                  }));
    print_figures("orders/detail, group of 20 documents", measure(b, o.runs, [&](int) {
                    till.read("orders/detail", {{"order_id", groups[0]}, {"location_name", "Centro"}});
                  }));
  }

  // The receipt preview of a 20-line cash sale.
  if (wanted(o, "orders/receipt_preview")) {
    const json::value order_id = direct_sale(till, item_id, 20, 1);
    print_figures("orders/receipt_preview, 20 lines", measure(b, o.runs, [&](int) {
                    till.read("orders/receipt_preview", {{"order_id", order_id},
                                                         {"location_name", "Centro"},
                                                         {"target_terminal_id", terminal_id},
                                                         {"card_slips", nullptr}});
                  }));
  }

  // The A4 invoice PDF of a 30-line full invoice, two requests at once.
  if (wanted(o, "orders/invoice-pdf")) try {
    const json::value order_id = direct_sale(till, item_id, 30, 1, firm_id);
    auto converted = till.write("orders/convert_invoice", {{"order_id", order_id}, {"client_id", firm_id}});
    const json::value invoice_id = at_path(converted, {"group", "invoice_order_id"});
    const std::string body = json::serialize(json::object{{"order_id", invoice_id}, {"location_name", "Centro"}});
    Figures f;
    std::mutex lock;
    const double cpu_before = cpu_seconds(b.pid());
    const int per_thread = std::max(2, std::min(o.runs, 20) / 2);
    std::string failure;
    auto render = [&] {
      for (int i = 0; i < per_thread; ++i) {
        auto at = Clock::now();
        auto reply = velmora::testing::http_request(kPort, http::verb::post, "/api/orders/invoice-pdf", till.headers, body);
        double took = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
        std::lock_guard guard(lock);
        if (reply.result_int() != 200) {
          failure = reply.body();
          return;
        }
        f.ms.push_back(took);
      }
    };
    std::thread other(render);
    render();
    other.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    f.cpu_ms_per_call = (cpu_seconds(b.pid()) - cpu_before) * 1000.0 / static_cast<double>(f.ms.size());
    print_figures("orders/invoice-pdf, 30 lines, 2 at once", f);
  } catch (const std::exception& e) {
    std::printf("orders/invoice-pdf not measured: %s\n", e.what());
  }

  // Gift-card search and the clients list, first pages.
  json::object cards{{"page", 1},        {"page_size", 20},          {"keyword", nullptr},
                     {"status", nullptr}, {"sort_by", "created_at"}, {"sort_order", "desc"}};
  if (wanted(o, "gift_cards/search")) {
    till.read("gift_cards/search", cards);
    print_figures("gift_cards/search page 1", measure(b, o.runs, [&](int) { till.read("gift_cards/search", cards); }));
  }
  if (wanted(o, "clients/list")) {
    till.read("clients/list", {});
    print_figures("clients/list page 1", measure(b, o.runs, [&](int) { till.read("clients/list", {}); }));
  }

  // The shift's close, once, over the run's sales.
  if (shift && wanted(o, "cash_sessions/close")) {
    print_figures("cash_sessions/close", measure(b, 1, [&](int) {
                    till.write("cash_sessions/close", {{"cash_session_id", *shift}, {"counted_amount", "100.00"}});
                  }));
  }
  return 0;
}

Options parse_options(int argc, char** argv) {
  Options o;
  velmora::bench::for_each_option(argc, argv, [&](const std::string& a, auto& next) {
    if (a == "--backend") o.backend = next();
    else if (a == "--orders") o.orders = std::stoll(next());
    else if (a == "--runs") o.runs = std::stoi(next());
    else if (a == "--reports") o.reports = std::stoi(next());
    else if (a == "--only") o.only = next();
    else if (a == "--wal") o.wal_seconds = std::stoi(next());
    else throw std::runtime_error("unknown option " + a + " (see bench/README.md)");
  });
  return o;
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o = parse_options(argc, argv);
  std::optional<velmora::testing::PortsLock> ports_lock;
  velmora::bench::isolate_backend_ports(ports_lock);
  return run_shop(o);
} catch (const std::exception& e) {
  std::fprintf(stderr, "shop_http_bench: %s\n", e.what());
  return 1;
}
