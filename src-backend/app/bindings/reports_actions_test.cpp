// The reports actions and the daily summary export over the in-process
// router: figures of real sales, refunds and cancellations, their agreement
// with the orders list and the collections, refusals, print and preview.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/state/app_state.hpp"
#include "app/testing/print_action_test_support.hpp"
#include "orders/lists/order_lists.hpp"
#include "printing/print_hub.hpp"
#include "printing/printing_test_support.hpp"
#include "reports/report_period.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;
using boost::json::value;

// Compact JSON text, for comparing whole objects at once. A string value keeps its quotes.
std::string text(const value& v) { return boost::json::serialize(v); }

// Amounts are kept as text so that they enter the request exactly as written, without rounding.
struct Line {
  std::string price;
  std::string quantity = "1";
  std::string name = "Camisa";
};

// Opens a cash shift on a seeded shop and offers helpers that sell, refund, adjust, cancel and
// backdate orders through the real actions, then read the report and the orders list to compare.
class ReportsActions : public testing::PrintActionFixture {
 protected:
  void SetUp() override {
    PrintActionFixture::SetUp();
    seed_shop_defaults();
    // The shift opened here is the one that the agreement test later closes as session 1 and
    // compares with the report.
    ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  }

  // One sale at T1; answers its order id.
  std::int64_t sell(const std::vector<Line>& lines, const std::string& cash, const std::string& card = "0.00",
                    std::optional<std::int64_t> client = std::nullopt, const testing::Who& who = kWorker) {
    // The cash is the amount handed over and may exceed the total, in which case the rest is
    // change. It may also fall short, which leaves the order partly paid.
    std::string items, payments;
    for (const auto& l : lines)
      items += std::string(items.empty() ? "" : ",") + R"({"name":")" + l.name + R"(","price":")" + l.price +
               R"(","quantity":")" + l.quantity + R"("})";
    // The exact text "0.00" leaves a payment method out of the request; any other spelling of zero
    // would be sent as a payment.
    if (cash != "0.00") payments += R"({"payment_method":"cash","amount":")" + cash + R"("})";
    if (card != "0.00")
      payments += std::string(payments.empty() ? "" : ",") + R"({"payment_method":"card","amount":")" + card + R"("})";
    // Without a client the member is left out altogether, not sent as null.
    const std::string client_member = client ? R"("client_id":)" + std::to_string(*client) + "," : "";
    auto out = act("open_orders/settle", who,
                   R"({"tickets":[],"items":[)" + items + "]," + client_member + R"("payments":[)" + payments +
                       R"(],"invoice_type":"simplified"})");
    EXPECT_EQ(out.status, 200u) << out.text;
    const auto* id = member_at(out.json, "data.order.order_id");
    return id ? id->as_int64() : 0;
  }

  // Searches depth first and answers the first match in document order: in {"a":{"x":1},"x":2} the
  // result for x is 1. The pointer leads into the given value, which must outlive it.
  static const value* find_member(const value& v, std::string_view name) {
    if (v.is_object()) {
      for (const auto& [k, m] : v.as_object()) {
        if (k == name) return &m;
        if (auto found = find_member(m, name)) return found;
      }
    } else if (v.is_array()) {
      for (const auto& m : v.as_array())
        if (auto found = find_member(m, name)) return found;
    }
    return nullptr;
  }

  // Read anew for each change, since refunds, adjustments and cancellations send the revision they
  // are based on. The answer is JSON text, ready to be pasted as a number.
  std::string group_revision(std::int64_t order_id) {
    auto detail = act("orders/detail", kWorker,
                      R"({"order_id":)" + std::to_string(order_id) + R"(,"location_name":"Centro"})");
    EXPECT_EQ(detail.status, 200u) << detail.text;
    const auto* revision = find_member(detail.json, "group_revision");
    return revision ? text(*revision) : "0";
  }

  // A null card_transaction suits orders paid in cash, which are the ones cancelled here. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void cancel(std::int64_t order_id) {
    auto out = act("orders/cancel", kWorker,
                   R"({"order_id":)" + std::to_string(order_id) + R"(,"group_revision":)" +
                       group_revision(order_id) + R"(,"card_transaction":null})");
    ASSERT_EQ(out.status, 200u) << out.text;
  }

  // Returns one piece of the order's first line. The amounts given must add up to that piece's
  // price.
  void refund_one(std::int64_t order_id, const std::string& cash, const std::string& card = "0.00") {
    const std::string item =
        shop->one("SELECT MIN(order_item_id) FROM order_items WHERE order_id = " + std::to_string(order_id));
    auto out = act("orders/refund", kWorker,
                   R"({"order_id":)" + std::to_string(order_id) + R"(,"group_revision":)" +
                       group_revision(order_id) + R"(,"items":[{"source_order_item_id":)" + item +
                       R"(,"quantity":"1"}],"refund_cash_amount":")" + cash + R"(","refund_card_amount":")" + card +
                       R"("})");
    ASSERT_EQ(out.status, 200u) << out.text;
  }

  // Keeps the sale's first line and one fewer of it: the money back in cash.
  void adjust_one_fewer(std::int64_t order_id, const std::string& price, int quantity, const std::string& cash) {
    const std::string item =
        shop->one("SELECT MIN(order_item_id) FROM order_items WHERE order_id = " + std::to_string(order_id));
    // Needs a quantity of at least 2, so that a line remains. For three shirts at 5.00 it keeps
    // two and gives 5.00 back. The name is fixed, so the line sold must be a "Camisa".
    auto out = act("orders/adjustment", kWorker,
                   R"({"order_id":)" + std::to_string(order_id) + R"(,"source_order_id":)" +
                       std::to_string(order_id) + R"(,"group_revision":)" + group_revision(order_id) +
                       R"(,"items":[{"order_item_id":)" + item + R"(,"name":"Camisa","price":")" + price +
                       R"(","quantity":")" + std::to_string(quantity - 1) +
                       R"("}],"payments":[],"discount_percentage":"0.00","fixed_discount_amount":"0.00",)"
                       R"("refund_cash_amount":")" + cash + R"(","refund_card_amount":"0.00"})");
    ASSERT_EQ(out.status, 200u) << out.text;
  }

  // A ticket of three shirts (9.00) paid in cash at drop-off; answers its order id.
  std::int64_t paid_drop_off() {
    auto out = act("open_orders/create", kWorker,
                   R"({"open_order_id":"5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",)"
                   R"("items":[{"name":"Camisa","price":"3.00","quantity":"3"}],)"
                   R"("payment":{"items":[],"payments":[{"payment_method":"cash","amount":"9.00"}],)"
                   R"("invoice_type":"simplified"}})");
    EXPECT_EQ(out.status, 200u) << out.text;
    // The highest order id belongs to the order just written, because nothing else sells in
    // between.
    return std::stoll(shop->one("SELECT MAX(order_id) FROM orders"));
  }

  // Moves a document (and its payments) to another moment, then rebuilds the order lists.
  void move_order(std::int64_t order_id, const std::string& at) {
    const std::string id = std::to_string(order_id);
    // The trigger's own SQL is read before it is dropped, so that exactly the same guard can be
    // created again after the updates.
    const std::string guard = shop->one("SELECT sql FROM sqlite_master WHERE name = 'prevent_orders_core_update'");
    exec("DROP TRIGGER prevent_orders_core_update;"
         "UPDATE orders SET created_at = '" + at + "' WHERE order_id = " + id + ";" +
         "UPDATE order_payments SET paid_at = '" + at + "' WHERE order_id = " + id + ";" + guard + ";");
    // The updates above go past the actions, so the stored order groups still hold the old moment
    // until they are rebuilt.
    in_shop([](crud::CrudContext& ctx) { ASSERT_TRUE(orders::rebuild_store_order_groups(ctx, "Centro").ok()); });
  }

  // The date in Madrid, not in UTC: an order created at 23:30Z in winter belongs to the next day.
  std::string local_date_of(std::int64_t order_id) {
    auto day = reports::report_business_date({{"Centro", "Europe/Madrid"}}, "Centro",
                                             shop->one("SELECT created_at FROM orders WHERE order_id = " +
                                                       std::to_string(order_id)));
    EXPECT_TRUE(day.ok());
    return day.ok() ? *day : "";
  }

  // A failed read answers a JSON null, whose at() throws in the caller, so no figure is compared
  // by mistake.
  value report(const std::string& body) {
    auto out = act("reports/read", kManager, body);
    EXPECT_EQ(out.status, 200u) << out.text;
    return out.status == 200u ? out.json.at("data") : value();
  }
  value orders_summary(const std::string& body) {
    auto out = act("orders/list", kManager, body);
    EXPECT_EQ(out.status, 200u) << out.text;
    return out.status == 200u ? out.json.at("data").at("summary") : value();
  }

};

TEST_F(ReportsActions, ACashSaleWithChangeByHour) {
  // The customer hands over 50.00 for 42.30. The 7.70 of change must not appear in any figure
  // below.
  const auto id = sell({{"42.30"}}, "50.00");
  const auto day = local_date_of(id);
  auto r = report(R"({"location_scope":"current","granularity":"hour"})");
  const auto& s = r.at("summary");
  EXPECT_EQ(s.at("grand_total"), "42.30");
  EXPECT_EQ(s.at("cash_total"), "42.30");
  EXPECT_EQ(s.at("card_total"), "0.00");
  EXPECT_EQ(s.at("payment_total"), "42.30");
  EXPECT_EQ(s.at("sales_orders"), 1);
  EXPECT_EQ(s.at("status_counts").at("paid"), 1);
  // By hour the axis has all 24 hours of the day, although only one of them has a sale.
  EXPECT_EQ(s.at("time_series").as_array().size(), 24u);
  EXPECT_EQ(r.at("granularity"), "hour");
  EXPECT_EQ(text(r.at("collections").at("days")),
            R"([{"business_date":")" + day + R"(","card":"0.00","cash":"42.30","total":"42.30"}])");
  // The hour view lists collections by day and leaves the buckets empty; the day view in the next
  // test fills them.
  EXPECT_TRUE(r.at("collections").at("buckets").as_array().empty());
  EXPECT_EQ(r.at("collections").at("total"), "42.30");
  EXPECT_EQ(text(r.at("worker_revenue_totals")),
            R"([{"avatar_key":null,"card_amount":"0.00","cash_amount":"42.30","total_amount":"42.30",)"
            R"("worker_id":6,"worker_name":"Rosa"}])");
  EXPECT_EQ(r.at("worker_revenue").at(0).at("worker_key"), "6");
  EXPECT_EQ(r.at("location_revenue").at(0).at("location_name"), "Centro");
  EXPECT_EQ(r.at("amount_due_total"), "0.00");
  EXPECT_EQ(r.at("in_store_tickets").at("ticket_count"), 0);

  // Card 10.00 and cash 10.00 on 15.50: the change leaves the cash.
  sell({{"15.50"}}, "10.00", "10.00");
  auto mixed = report(R"({"location_scope":"current","granularity":"day","start_date":")" + day +
                      R"(T00:00:00+01:00","end_date":")" + day + R"(T23:59:59+01:00"})");
  // Of the 10.00 in cash, 4.50 goes back and 5.50 stays: 42.30 + 5.50 = 47.80. With the 10.00 by
  // card the total is 57.80.
  EXPECT_EQ(mixed.at("summary").at("cash_total"), "47.80");
  EXPECT_EQ(mixed.at("summary").at("card_total"), "10.00");
  EXPECT_EQ(mixed.at("summary").at("grand_total"), "57.80");
  EXPECT_EQ(mixed.at("collections").at("cash_total"), "47.80");
}

TEST_F(ReportsActions, DaysWithoutSalesStayOnTheAxis) {
  const auto id = sell({{"12.00"}}, "12.00");
  const auto day = local_date_of(id);
  // Noon leaves room on both sides: 24 hours earlier or later is the neighbouring date even if a
  // clock change moves the hour by one.
  auto parsed = parse_timestamp_text(day + " 12:00:00");
  ASSERT_TRUE(parsed);
  const auto before = reports::format_local_date(std::chrono::floor<std::chrono::seconds>(*parsed - std::chrono::hours(24)));
  const auto after = reports::format_local_date(std::chrono::floor<std::chrono::seconds>(*parsed + std::chrono::hours(24)));
  auto r = report(R"({"location_scope":"current","granularity":"day","start_date":")" + before +
                  R"(T00:00:00+01:00","end_date":")" + after + R"(T23:59:59+01:00"})");
  const auto& series = r.at("summary").at("time_series").as_array();
  // One point for each local day, and the days before and after the sale are present with zeros.
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0].at("date").as_string(), before);
  EXPECT_EQ(series[0].at("total"), "0.00");
  EXPECT_EQ(series[1].at("total"), "12.00");
  EXPECT_EQ(series[1].at("cash"), "12.00");
  EXPECT_EQ(series[2].at("total"), "0.00");
  EXPECT_EQ(r.at("collections").at("buckets").as_array().size(), 3u);
}

TEST_F(ReportsActions, ASaleBeforeThePeriodCancelledInIt) {
  // The order of these steps matters: the ticket is sold and cancelled now, and only then is the
  // sale moved to 2024, so the cancellation keeps its present moment.
  const auto id = paid_drop_off();
  cancel(id);
  move_order(id, "2024-01-10T10:00:00Z");
  const auto day = local_date_of(id);
  EXPECT_EQ(day, "2024-01-10");
  const std::string since = shop->one("SELECT cancelled_at FROM orders WHERE order_id = " + std::to_string(id));
  auto r = report(R"({"location_scope":"current","granularity":"day","start_date":"2024-06-01T00:00:00Z",)"
                  R"("end_date":"2030-01-01T00:00:00Z"})");
  const auto& s = r.at("summary");
  // Only the cancellation falls in this period, so it counts as minus one sale of 9.00. The moment
  // of cancellation is printed if the check fails.
  EXPECT_EQ(s.at("grand_total"), "-9.00") << since;
  EXPECT_EQ(s.at("sales_orders"), -1);
  // The status counts follow the period of the sale itself, which lies outside, so nothing is
  // counted as cancelled here.
  EXPECT_EQ(s.at("status_counts").at("cancelled"), 0);
  // The whole period: the sale and its cancellation, counted once as cancelled.
  auto all = report(R"({"location_scope":"current","granularity":"month"})");
  // Sale and cancellation now cancel out, 9.00 - 9.00, while the first month still shows the 9.00
  // it took.
  EXPECT_EQ(all.at("summary").at("grand_total"), "0.00");
  EXPECT_EQ(all.at("summary").at("status_counts").at("cancelled"), 1);
  EXPECT_EQ(all.at("summary").at("time_series").at(0).at("date"), "2024-01");
  EXPECT_EQ(all.at("summary").at("time_series").at(0).at("total"), "9.00");
}

TEST_F(ReportsActions, GarmentsRankedWithTheirRevenue) {
  // The lines come to 5.00, 4.00 and 10.00, so the order sold differs from the expected ranking by
  // revenue. The sale totals 19.00 and is paid with 20.00.
  sell({{"3.33", "1.50", "Camisa"}, {"2.00", "2", "Pantalon"}, {"10.00", "1", "Abrigo"}}, "20.00");
  auto r = report(R"({"location_scope":"current","granularity":"day"})");
  const auto& garments = r.at("top_garments").as_array();
  ASSERT_EQ(garments.size(), 3u);
  EXPECT_EQ(garments[0].at("name"), "Abrigo");
  EXPECT_EQ(garments[1].at("name"), "Camisa");
  // 3.33 times 1.50 is 4.995, which rounds to 5.00.
  EXPECT_EQ(garments[1].at("revenue"), "5.00");
  EXPECT_EQ(garments[1].at("quantity"), "1.50");
  EXPECT_EQ(garments[1].at("unit"), "piece");
  EXPECT_EQ(garments[2].at("revenue"), "4.00");
}

TEST_F(ReportsActions, EveryGroupOfManyPagesOnce) {
  // Every sale is 1.00, so a group skipped or read twice between pages shows in the count as well
  // as in the sum.
  for (int i = 0; i < 257; ++i) sell({{"1.00"}}, "1.00");
  // The four bodies combine one store or all, with and without a terminal, and with and without
  // dates, since each combination narrows the groups differently. All must give the same totals.
  for (const char* body : {R"({"location_scope":"current","granularity":"day"})",
                           R"({"location_scope":"current","granularity":"day","terminal_id":"T1"})",
                           R"({"location_scope":"all","granularity":"day"})",
                           R"({"location_scope":"all","granularity":"day","start_date":"2020-01-01T00:00:00Z",)"
                           R"("end_date":"2029-01-01T00:00:00Z","terminal_id":"T1"})"}) {
    auto r = report(body);
    EXPECT_EQ(r.at("summary").at("sales_orders"), 257) << body;
    EXPECT_EQ(r.at("summary").at("grand_total"), "257.00") << body;
  }
  // The same sales seen from another terminal give nothing, which shows that the terminal filter
  // is applied at all.
  auto other = report(R"({"location_scope":"current","granularity":"day","terminal_id":"T3"})");
  EXPECT_EQ(other.at("summary").at("sales_orders"), 0);
}

TEST_F(ReportsActions, CashierFilterAndTheCurrentFigures) {
  // Rosa sells for 10.00 and 30.00 and Marta for 20.00, each with another way of paying, so that
  // every total below has its own make-up.
  sell({{"10.00"}}, "10.00", "0.00", std::nullopt, kWorker);
  sell({{"20.00"}}, "0.00", "20.00", std::nullopt, kManager);
  sell({{"30.00"}}, "10.00", "0.00", std::nullopt, kWorker);  // 20.00 still due
  auto ticket = act("open_orders/create", kWorker,
                    R"({"open_order_id":"6e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",)"
                    R"("items":[{"name":"Abrigo","price":"12.00","quantity":"1"}]})");
  ASSERT_EQ(ticket.status, 200u) << ticket.text;

  auto r = report(R"({"location_scope":"current","granularity":"day"})");
  EXPECT_EQ(r.at("amount_due_total"), "20.00");
  // The ticket of 12.00 is counted as in the store but adds nothing to the grand total of 60.00 or
  // to the amount due.
  EXPECT_EQ(r.at("in_store_tickets").at("ticket_count"), 1);
  EXPECT_EQ(text(r.at("summary").at("status_counts")),
            R"({"cancelled":0,"paid":2,"partially_paid":1,"partially_refunded":0,"refunded":0,"unpaid":0})");
  EXPECT_EQ(r.at("summary").at("grand_total"), "60.00");
  // Cash counts what was paid, 10.00 + 10.00, although the sales behind it are worth 40.00.
  EXPECT_EQ(r.at("summary").at("cash_total"), "20.00");
  // Ranked by amount: Rosa's 40.00 before Marta's 20.00.
  EXPECT_EQ(r.at("worker_revenue").at(0).at("worker_name"), "Rosa");
  EXPECT_EQ(r.at("worker_revenue").at(0).at("amount"), "40.00");

  // Worker 5 is Marta. Her single sale was paid by card, so the cash must drop to zero and Rosa's
  // row must disappear.
  auto marta = report(R"({"location_scope":"current","granularity":"day","cashier_worker_id":5})");
  EXPECT_EQ(marta.at("summary").at("grand_total"), "20.00");
  EXPECT_EQ(marta.at("collections").at("card_total"), "20.00");
  EXPECT_EQ(marta.at("collections").at("cash_total"), "0.00");
  EXPECT_EQ(marta.at("worker_revenue").as_array().size(), 1u);

  // A store without orders and without a time zone still reports when no time needs the zone.
  auto norte = report(R"({"location_scope":"location","location_name":"Norte","granularity":"day"})");
  EXPECT_EQ(norte.at("summary").at("grand_total"), "0.00");
  EXPECT_TRUE(norte.at("summary").at("time_series").as_array().empty());
  EXPECT_EQ(norte.at("amount_due_total"), "0.00");
}

// A cashier's name is shown as stored; only an empty avatar key reads as none.
TEST_F(ReportsActions, CashierNamesAsStored) {
  sell({{"10.00"}}, "10.00");
  // The names are emptied after the sale, so the report must read them from the worker's present
  // record.
  exec("UPDATE workers SET full_name = '', avatar_key = '' WHERE full_name = 'Rosa';");
  auto r = report(R"({"location_scope":"current","granularity":"day"})");
  // The three lists each carry the name and the avatar key, so each is checked for the same
  // treatment.
  for (const char* list : {"worker_revenue", "worker_revenue_totals", "daily_worker_revenue"}) {
    ASSERT_EQ(r.at(list).as_array().size(), 1u) << list;
    EXPECT_EQ(r.at(list).at(0).at("worker_name"), "") << list;
    EXPECT_TRUE(r.at(list).at(0).at("avatar_key").is_null()) << list;
  }
}

TEST_F(ReportsActions, Refusals) {
  // From 1 January 2015 to 8 January 2025 there are 3653 + 7 = 3660 days; the extra second puts
  // the period just over the limit.
  const std::string long_period =
      R"("start_date":"2015-01-01T00:00:00Z","end_date":"2025-01-08T00:00:01Z")";
  // The period limit is tried on read, preview and print, as each is an entry of its own. The
  // store without a time zone fails only because dates are given: the same store reports normally
  // in another test without them. The two cases for T9 compare the whole message, so its wording
  // is part of what is kept.
  const ActionCase cases[] = {
      {"end before start", "reports/read", kWorker,
       R"({"location_scope":"current","granularity":"day","start_date":"2025-03-02T00:00:00Z",)"
       R"("end_date":"2025-03-01T00:00:00Z"})",
       400, "INVALID_INPUT", "end_date must not be before start_date"},
      {"location without name", "reports/read", kWorker, R"({"location_scope":"location","granularity":"day"})", 400,
       "INVALID_INPUT", "location_name is required when location_scope is location"},
      {"no granularity", "reports/read", kWorker, R"({"location_scope":"current"})", 400, "INVALID_INPUT",
       "请求内容无效"},
      {"unknown granularity", "reports/read", kWorker, R"({"location_scope":"current","granularity":"year"})", 400,
       "INVALID_INPUT", "请求内容无效"},
      {"period too long", "reports/read", kWorker,
       R"({"location_scope":"current","granularity":"day",)" + long_period + "}", 400, "INVALID_INPUT",
       "a report period covers at most 3660 days"},
      {"period too long to preview", "reports/preview", kWorker,
       R"({"location_scope":"current","granularity":"day","target_terminal_id":"T1",)" + long_period + "}", 400,
       "INVALID_INPUT", "a report period covers at most 3660 days"},
      {"period too long to print", "reports/print", kWorker,
       R"({"location_scope":"current","granularity":"day","target_terminal_id":"T1",)" + long_period + "}", 400,
       "INVALID_INPUT", "a report period covers at most 3660 days"},
      {"store without time zone", "reports/read", kWorker,
       R"({"location_scope":"location","location_name":"Norte","granularity":"day",)"
       R"("start_date":"2025-03-01T00:00:00Z","end_date":"2025-03-02T00:00:00Z"})",
       500, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试"},
      {"unknown print target", "reports/print", kWorker,
       R"({"location_scope":"current","granularity":"day","target_terminal_id":"T9"})", 400, "INVALID_INPUT",
       R"(target terminal print configuration failed: AppError { code: ErrorCode { code: "NOT_FOUND", )"
       R"(status: 404, public_message: None }, message: "target terminal does not exist", detail: None })"},
      {"unknown preview target", "reports/preview", kWorker,
       R"({"location_scope":"current","granularity":"day","target_terminal_id":"T9"})", 400, "INVALID_INPUT",
       R"(target terminal print configuration failed: AppError { code: ErrorCode { code: "NOT_FOUND", )"
       R"(status: 404, public_message: None }, message: "target terminal does not exist", detail: None })"},
      {"no receipt printer", "reports/print", kWorker,
       R"({"location_scope":"current","granularity":"day","target_terminal_id":"T1"})", 409, "PRINTER_NOT_SELECTED",
       "printer is not selected"},
      {"no session", "reports/read", kTerminalOnly, R"({"location_scope":"current","granularity":"day"})", 401,
       "UNAUTHORIZED", "未登录"},
  };
  expect_action_cases(cases);

  // The longest period: 3660 days, one bucket per local day.
  auto longest = report(R"({"location_scope":"current","granularity":"day",)"
                        R"("start_date":"2015-01-01T12:00:00Z","end_date":"2025-01-08T12:00:00Z"})");
  // Exactly 3660 days from noon to noon is allowed. It touches both the first and the last local
  // day, hence 3661 points.
  EXPECT_EQ(longest.at("summary").at("time_series").as_array().size(), 3661u);
}

TEST_F(ReportsActions, HighValueClientsRankedAndCut) {
  // The names run from C101 to C160 and the phones from 600000011 to 600000070. The ids are taken
  // to be 1 to 60 in the order of creation, which the updates and sales below rely on.
  for (int i = 1; i <= 60; ++i) {
    auto made = act("clients/create", kWorker,
                    R"({"client_name":"C)" + std::to_string(100 + i) + R"(","phone":"6000000)" +
                        std::to_string(10 + i) + R"("})");
    ASSERT_EQ(made.status, 200u) << made.text;
  }
  // Three ties at the top: no name first, then "B" before "b" by bytes.
  exec("UPDATE clients SET client_name = '' WHERE client_id = 1;"
       "UPDATE clients SET client_name = 'b' WHERE client_id = 2;"
       "UPDATE clients SET client_name = 'B' WHERE client_id = 3;");
  for (std::int64_t i = 1; i <= 60; ++i) {
    // Clients 1 to 3 tie at 100.00, and each later client spends as many euros as its id, so the
    // rank can be worked out from the id.
    const std::string price = i <= 3 ? "100.00" : std::to_string(i) + ".00";
    sell({{price}}, price, "0.00", i);
  }
  auto r = report(R"({"location_scope":"current","granularity":"day"})");
  const auto& clients = r.at("high_value_clients").as_array();
  // The list stops at 50: three ties and then 47 clients from 60.00 down to 14.00. The ten below
  // that are cut.
  ASSERT_EQ(clients.size(), 50u);
  // An empty stored name is answered as null here, unlike a cashier's name, which stays empty.
  EXPECT_TRUE(clients[0].at("client_name").is_null());
  EXPECT_EQ(clients[1].at("client_name"), "B");
  EXPECT_EQ(clients[2].at("client_name"), "b");
  EXPECT_EQ(clients[3].at("amount"), "60.00");
  EXPECT_EQ(clients[49].at("amount"), "14.00");
  EXPECT_EQ(clients[3].at("client_phone"), "600000070");
}

// The workbook's rows as JSON, read with openpyxl.
std::string workbook_rows(const std::string& bytes, const std::filesystem::path& dir) {
  // The same file is overwritten on each call, so only the latest workbook is read.
  const auto file = dir / "daily-summary.xlsx";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // The script prints the first sheet's name on one line and all rows as JSON on the next. Callers
  // compare both together or cut off the first line. Without Python or openpyxl the output is
  // empty and the comparison fails.
  const std::string command = python + " -W ignore -c \"import json,sys,openpyxl; wb=openpyxl.load_workbook(sys.argv[1]); "
                              "print(wb.sheetnames[0]); print(json.dumps([[c for c in r] for r in "
                              "wb.active.iter_rows(values_only=True)]))\" " +
                              file.string();
  std::string out;
  // A failed popen skips the block and gives an empty text.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

TEST_F(ReportsActions, DailySummaryWorkbook) {
  // The export is an HTTP route and not an action, because it answers the workbook's bytes.
  auto exported = [&](const std::string& body) {
    return call(http::verb::post, "/api/report/export", headers_of(kWorker), body);
  };
  // Without sales the sheet still has its header and a total row of zeros.
  auto empty = exported(R"({"location_scope":"current","granularity":"month"})");
  ASSERT_EQ(empty.status, 200u) << empty.text;
  EXPECT_EQ(workbook_rows(empty.text, user_data()),
            "Resumen diario\n"
            R"([["Fecha", "Efectivo", "Tarjeta", "Total"], ["Total", "0.00", "0.00", "0.00"]])"
            "\n");

  const auto first = sell({{"42.30"}}, "50.00");
  move_order(first, "2025-03-01T10:00:00Z");
  // 10.00 by card and 10.00 in cash for 15.50: the row below must show 5.50 in cash, after the
  // change.
  const auto second = sell({{"15.50"}}, "10.00", "10.00");
  move_order(second, "2025-03-03T23:30:00Z");  // 4 March in Madrid
  const std::string body = R"({"location_scope":"current","granularity":"hour","start_date":"2025-03-01T00:00:00Z",)"
                           R"("end_date":"2025-03-31T23:59:59+02:00"})";
  auto filled = exported(body);
  ASSERT_EQ(filled.status, 200u) << filled.text;
  // The rows are by local day although the body asks for hours, and days without sales are left
  // out, unlike on the report's axis. The totals add up: 42.30 + 5.50 = 47.80 and 47.80 + 10.00 =
  // 57.80.
  EXPECT_EQ(workbook_rows(filled.text, user_data()),
            "Resumen diario\n"
            R"([["Fecha", "Efectivo", "Tarjeta", "Total"], ["2025-03-01", "42.30", "0.00", "42.30"], )"
            R"(["2025-03-04", "5.50", "10.00", "15.50"], ["Total", "47.80", "10.00", "57.80"]])"
            "\n");
  // The export goes through its own route, so it must apply the same rules on location and period
  // as the actions.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"location_scope":"location","granularity":"day"})",
       "location_name is required when location_scope is location"},
      {R"({"location_scope":"current","granularity":"day","start_date":"2015-01-01T00:00:00Z",)"
       R"("end_date":"2025-01-08T00:00:01Z"})",
       "a report period covers at most 3660 days"},
  };
  for (const auto& [refused_body, message] : refusals) {
    auto refused = exported(refused_body);
    EXPECT_EQ(refused.status, 400u) << refused_body;
    EXPECT_EQ(refused.message(), message);
  }
}

std::string money_text(std::int64_t cents) { return format_money_cents(cents); }

// Sums of the money members of a list of objects.
std::int64_t sum_of(const value& list, std::string_view member) {
  // Adds whole cents, so the comparison with the totals is exact. A row without the member throws
  // instead of counting as zero.
  std::int64_t out = 0;
  for (const auto& row : list.as_array()) out += parse_money_literal(row.at(member).as_string());
  return out;
}
std::int64_t count_of(const value& list, std::string_view member) {
  std::int64_t out = 0;
  for (const auto& row : list.as_array()) out += row.at(member).as_int64();
  return out;
}

// Random sales (cash with change, card, both), drop-off tickets, then refunds,
// adjustments and cancellations after a mark: every view of every period
// agrees with the orders list, its trend, its cashiers and its workbook, and
// the shift's collections with the closed shift.
TEST_F(ReportsActions, FiguresAgreeWithTheOrdersListAndTheShift) {
  // What a later refund or adjustment needs to know about a sale. The price is in cents and for
  // one piece.
  struct Sale {
    std::int64_t order_id;
    std::int64_t price;
    int quantity;
    bool cash_only;
  };
  std::vector<Sale> sales;
  std::vector<std::int64_t> drop_offs;
  int ticket = 0;
  auto drop_off = [&](std::mt19937& rng) {
    const auto price = std::uniform_int_distribution<std::int64_t>(100, 2000)(rng);
    // The counter fills the last twelve hex digits of the id, so each ticket of the run has its
    // own.
    auto out = act("open_orders/create", kWorker,
                   fmt::format(R"({{"open_order_id":"5e0c1a2b-3c4d-4e5f-8a6b-{:012x}",)"
                               R"("items":[{{"name":"Camisa","price":"{}","quantity":"1"}}],)"
                               R"("payment":{{"items":[],"payments":[{{"payment_method":"cash","amount":"{}"}}],)"
                               R"("invoice_type":"simplified"}}}})",
                               ++ticket, money_text(price), money_text(price)));
    ASSERT_EQ(out.status, 200u) << out.text;
    drop_offs.push_back(std::stoll(shop->one("SELECT MAX(order_id) FROM orders")));
  };
  auto sale = [&](std::mt19937& rng) {
    const auto price = std::uniform_int_distribution<std::int64_t>(100, 3000)(rng);
    const int quantity = std::uniform_int_distribution<int>(1, 3)(rng);
    const std::int64_t total = price * quantity;
    // Four ways to pay: exact cash, cash with change, card alone, or card and cash together.
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
    std::string cash = "0.00", card = "0.00";
    if (kind == 0) cash = money_text(total);
    // Rounds up to the next ten euros and always above the total: 23.45 gives 30.00, and an even
    // 20.00 also gives 30.00.
    if (kind == 1) cash = money_text((total / 1000 + 1) * 1000);  // with change
    if (kind == 2) card = money_text(total);
    if (kind == 3) {
      const auto part = std::uniform_int_distribution<std::int64_t>(1, total)(rng);
      card = money_text(part);
      // The cash covers what the card leaves, rounded up to the next five euros. With 23.45 to pay
      // and 10.00 by card, 13.45 remains and 15.00 is handed over. If the card takes it all, 5.00
      // is still handed over and comes back entirely as change.
      cash = money_text(((total - part) / 500 + 1) * 500);
    }
    const auto& who = std::uniform_int_distribution<int>(0, 1)(rng) ? kWorker : kManager;
    const auto id = sell({{money_text(price), std::to_string(quantity)}}, cash, card, std::nullopt, who);
    // Only the first two kinds are marked as cash, because the revisions below give the money back
    // in cash.
    sales.push_back({id, price, quantity, kind <= 1});
  };

  // The filters are either empty or start with a comma, as they are pasted behind the last member
  // of each body. The same text goes to the report, the orders list and the export, so all three
  // look at the same orders.
  auto check = [&](const std::string& filters) {
    SCOPED_TRACE(filters);
    auto r = report(R"({"location_scope":"current","granularity":"hour")" + filters + "}");
    const auto o = orders_summary(R"({"location_scope":"current")" + filters + "}");
    const auto& s = r.at("summary");
    for (const char* member : {"sales_orders", "refund_orders", "net_orders", "grand_total", "cash_total", "card_total"})
      EXPECT_EQ(s.at(member), o.at(member)) << member;
    const auto cash = parse_money_literal(s.at("cash_total").as_string());
    const auto card = parse_money_literal(s.at("card_total").as_string());
    EXPECT_EQ(parse_money_literal(s.at("payment_total").as_string()), cash + card);
    const auto& series = s.at("time_series");
    // The points of the trend must add up to the summary, so no order may fall between two hours
    // or into both.
    EXPECT_EQ(sum_of(series, "total"), parse_money_literal(s.at("grand_total").as_string()));
    EXPECT_EQ(sum_of(series, "cash"), cash);
    EXPECT_EQ(sum_of(series, "card"), card);
    for (const char* member : {"sales_orders", "refund_orders", "net_orders"})
      EXPECT_EQ(count_of(series, member), s.at(member).as_int64()) << member;
    // These lists count money received, so their total is cash plus card. The worker_revenue list
    // further down counts sales and is compared with the grand total.
    for (const char* list : {"daily_worker_revenue", "worker_revenue_totals"}) {
      EXPECT_EQ(sum_of(r.at(list), "cash_amount"), cash) << list;
      EXPECT_EQ(sum_of(r.at(list), "card_amount"), card) << list;
      EXPECT_EQ(sum_of(r.at(list), "total_amount"), cash + card) << list;
    }
    std::int64_t workers = 0;
    for (const auto& w : r.at("worker_revenue").as_array()) workers += parse_money_literal(w.at("amount").as_string());
    EXPECT_EQ(workers, parse_money_literal(s.at("grand_total").as_string()));

    auto exported = call(http::verb::post, "/api/report/export", headers_of(kWorker),
                         R"({"location_scope":"current","granularity":"month")" + filters + "}");
    ASSERT_EQ(exported.status, 200u) << exported.text;
    const auto lines = workbook_rows(exported.text, user_data());
    // The first line is the sheet's name; the JSON starts after it.
    const auto rows = boost::json::parse(lines.substr(lines.find('\n') + 1)).as_array();
    ASSERT_GE(rows.size(), 2u);
    std::int64_t sums[3] = {0, 0, 0};
    // Skips the header and the total row, so the daily rows are added up independently and then
    // compared with the figures the workbook states itself.
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
      for (int c = 0; c < 3; ++c) sums[c] += parse_money_literal(rows[i].at(c + 1).as_string());
    const auto& total_row = rows.back();
    EXPECT_EQ(total_row.at(0), "Total");
    EXPECT_EQ(sums[0], cash);
    EXPECT_EQ(sums[1], card);
    EXPECT_EQ(sums[2], parse_money_literal(s.at("grand_total").as_string()));
    EXPECT_EQ(total_row.at(1), s.at("cash_total"));
    EXPECT_EQ(total_row.at(2), s.at("card_total"));
    EXPECT_EQ(total_row.at(3), s.at("grand_total"));
  };

  // The fixed seed repeats the same draws on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261219);
  for (int i = 0; i < 12; ++i) sale(rng);
  for (int i = 0; i < 4; ++i) drop_off(rng);
  // Everything so far lies before the mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The pause is longer than a second, so the mark lies after the last sale even when rounded
  // down: a sale at 10.95 is followed by a mark of 12 at the earliest.
  const auto mark = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string mid = timestamp_to_utc_z_seconds(mark);
  // One second before the mark, so that the earlier and the later period do not share a moment.
  const std::string before = timestamp_to_utc_z_seconds(mark - std::chrono::seconds(1));
  const std::string day_before = timestamp_to_utc_z_seconds(mark - std::chrono::hours(24));
  const std::string day_after = timestamp_to_utc_z_seconds(mark + std::chrono::hours(24));

  std::shuffle(sales.begin(), sales.end(), rng);
  int revised = 0;
  for (const auto& s : sales) {
    // At most six sales are revised, and only those paid in cash, since both helpers are called
    // with a cash refund alone.
    if (!s.cash_only || revised == 6) continue;
    // Adjustments and refunds take turns as far as possible. A single piece is always refunded,
    // because an adjustment has to leave at least one.
    if (s.quantity >= 2 && revised % 2 == 0) {
      adjust_one_fewer(s.order_id, money_text(s.price), s.quantity, money_text(s.price));
    } else {
      refund_one(s.order_id, money_text(s.price));
    }
    ++revised;
  }
  // Makes sure the random draw gave enough revisions; without them the checks below would agree on
  // plain sales alone.
  EXPECT_GE(revised, 2);
  // Two of the four drop-off tickets are cancelled after the mark although they were paid before
  // it, so each period sees only one side of them.
  cancel(drop_offs[0]);
  cancel(drop_offs[2]);
  for (int i = 0; i < 5; ++i) sale(rng);
  ASSERT_GE(std::stoll(shop->one("SELECT COUNT(*) FROM orders WHERE invoice_type IN ('refund', 'adjustment')")), 2);

  // Each view is checked over the whole time, from the mark on, and up to just before it. The
  // later period holds revisions whose sales lie outside it, which is where the two ways of
  // counting could drift apart.
  for (const char* view : {"", R"(,"view":"orders")", R"(,"view":"documents")"}) {
    check(view);
    check(std::string(view) + R"(,"start_date":")" + mid + R"(","end_date":")" + day_after + R"(")");
    check(std::string(view) + R"(,"start_date":")" + day_before + R"(","end_date":")" + before + R"(")");
  }

  // The counted amount does not match the cash taken, which is of no matter here: only the shift's
  // sales figures are compared.
  auto closed = act("cash_sessions/close", kManager, R"({"cash_session_id":1,"counted_amount":"0.00"})");
  ASSERT_EQ(closed.status, 200u) << closed.text;
  const auto& shift = closed.json.at("data");
  // The stored moments are rewritten in UTC with whole seconds, the form that the report's dates
  // take in these tests.
  auto z = [](const value& stored) {
    auto at = parse_timestamp_text(stored.as_string());
    EXPECT_TRUE(at);
    return at ? timestamp_to_utc_z_seconds(*at) : std::string();
  };
  auto r = report(R"({"location_scope":"current","granularity":"day","terminal_id":"T1","start_date":")" +
                  z(shift.at("opened_at")) + R"(","end_date":")" + z(shift.at("closed_at")) + R"("})");
  // The shift and the report arrive at the cash on their own paths, after change, refunds and
  // cancellations, and must agree to the cent.
  EXPECT_EQ(r.at("collections").at("cash_total"), shift.at("cash_sales"));
  EXPECT_EQ(r.at("collections").at("card_total"), shift.at("card_amount"));
}

TEST_F(ReportsActions, DailySalesPrintAndPreview) {
  sell({{"42.30"}}, "50.00");
  const std::string body = R"({"location_scope":"current","granularity":"hour","target_terminal_id":"T1"})";
  // The preview works before a receipt printer is chosen, whereas printing at this point would be
  // refused with 409.
  auto preview = act("reports/preview", kWorker, body);
  ASSERT_EQ(preview.status, 200u) << preview.text;
  EXPECT_EQ(preview.json.at("data").at("paper_size"), "80mm");
  const std::string html(preview.json.at("data").at("preview_html").as_string());
  for (const char* expected : {"INFORME DE VENTAS", "DIARIAS", "PERIODO: 00:00 - 23:00", "42.30", "TOTAL"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected;

  choose_receipt_printer("T1");
  auto here = act("reports/print", kWorker, body);
  ASSERT_EQ(here.status, 200u) << here.text;
  // The caller's own terminal gets the command in the answer and has to run it itself.
  EXPECT_EQ(here.json.at("data").at("status"), "execute");
  const std::string printed_text = printed(here.json.at("data").at("command"));
  for (const char* expected : {"INFORME DE VENTAS", "DIARIAS", "PERIODO: 00:00 - 23:00", "FECHA", "EFECTIVO", "42.30",
                               "TOTAL"})
    EXPECT_NE(printed_text.find(expected), std::string::npos) << expected << "\n" << printed_text;

  // The body is unchanged and still targets T1; only the chosen printer differs, and that alone
  // turns the answer from execute to queued.
  choose_receipt_printer("T2");
  std::vector<std::string> sent;
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string t) {
    sent.push_back(std::move(t));
    return true;
  });
  auto queued = act("reports/print", kWorker, body);
  ASSERT_EQ(queued.status, 200u) << queued.text;
  EXPECT_EQ(text(queued.json.at("data")), R"({"status":"queued"})");
  ASSERT_EQ(sent.size(), 1u);
  // The queued task carries the same report as the direct command, so the remote path must not
  // lose its content.
  EXPECT_NE(printed(boost::json::parse(sent[0]).at("command")).find("INFORME DE VENTAS"), std::string::npos);
}

// The footer's separator follows the stored setting, blank or not; a missing
// header or footer prints without it.
TEST_F(ReportsActions, DailySalesFooterSeparatorAndMissingTexts) {
  sell({{"42.30"}}, "50.00");
  choose_receipt_printer("T1");
  const std::string body = R"({"location_scope":"current","granularity":"hour","target_terminal_id":"T1"})";
  const std::string rule(48, '-');
  // Prints the report and counts its full-width rules. A failed print gives -1, after its status
  // has already been reported.
  auto separators = [&](const std::string& what, const std::string& footer = "") {
    auto out = act("reports/print", kWorker, body);
    EXPECT_EQ(out.status, 200u) << what << ": " << out.text;
    if (out.status != 200u) return -1;
    const std::string text = printed(out.json.at("data").at("command"));
    if (!footer.empty()) {
      EXPECT_NE(text.find(footer), std::string::npos) << what;
    }
    int n = 0;
    // Moves on by the whole rule after each match, so one line of 48 dashes counts once and
    // overlapping matches do not.
    for (std::size_t at = 0; (at = text.find(rule, at)) != std::string::npos; at += rule.size()) ++n;
    return n;
  };
  // The count with the default footer is the baseline, so the test does not depend on how many
  // other rules the report prints.
  const int blank = separators("default blank footer");
  exec(printing::testing::set_terminal_setting("T1", "footer_text", "Gracias"));
  EXPECT_EQ(separators("footer with text", "Gracias"), blank);
  // Both the terminal's and the store's value are deleted, so that the footer is missing
  // altogether and not merely blank.
  exec("DELETE FROM terminal_settings WHERE key = 'footer_text'; DELETE FROM store_settings WHERE key = 'footer_text'");
  EXPECT_EQ(separators("footer missing"), blank - 1);
  exec("DELETE FROM terminal_settings WHERE key = 'header_text'; DELETE FROM store_settings WHERE key = 'header_text'");
  // Still one fewer and not two: a missing header takes no separator with it.
  EXPECT_EQ(separators("header and footer missing"), blank - 1);
  auto preview = act("reports/preview", kWorker, body);
  EXPECT_EQ(preview.status, 200u) << preview.text;
}

// In the array form the print body holds the printing terminal at position 8,
// between the filters and location_scope; the read body has no such position.
TEST_F(ReportsActions, ArrayFormPositions) {
  // Eight nulls fill positions 0 to 7, so the next value appended lands at position 8.
  const std::string filters = "[null,null,null,null,null,null,null,null,";
  // Besides the right order, the cases try the terminal at the end, one value too few and one too
  // many. For the read body the terminal at position 8 is itself the extra value, so the text that
  // works for the preview is refused there.
  const struct {
    const char* action;
    std::string body;
    unsigned status;
  } cases[] = {
      {"reports/preview", filters + R"("T1","current",null,null,"hour"])", 200},
      {"reports/preview", filters + R"("current",null,null,"hour","T1"])", 400},
      {"reports/preview", filters + R"("T1","current",null,null])", 400},
      {"reports/preview", filters + R"("T1","current",null,null,"hour",null])", 400},
      {"reports/read", filters + R"("current",null,null,"hour"])", 200},
      {"reports/read", filters + R"("T1","current",null,null,"hour"])", 400},
  };
  for (const auto& c : cases) {
    auto reply = act(c.action, kWorker, c.body);
    EXPECT_EQ(reply.status, c.status) << c.action << " " << c.body << "\n" << reply.text;
  }
}

}  // namespace
}  // namespace velmora::app
