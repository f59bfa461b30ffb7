/*
 * Defines what goes into the report actions and what comes out. The requests are built around one
 * set of filters: the export body inherits it, while the print body repeats it and is converted by
 * report_query_of. The reply is a tree under ReportPayload, with a summary, lists per worker,
 * garment, client and location, and the money received. Each struct is followed by a macro that
 * names its members for the JSON codec, so the two have to be changed together. Counts are plain
 * 64-bit integers, while money is held in WideCents.
 */
#pragma once

// Request and reply records of the reports/* actions and of the daily
// summary export, described once for decoding, encoding and the contract.
// Their money members are sums, written whole past 64 bits (rows stored
// before money was bounded).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "open_orders/open_orders_records.hpp"
#include "orders/model/order_enums.hpp"

namespace velmora::reports {

// Chooses how a trend is cut into buckets. The keys look like "00:00", "2025-01-13", "1" for
// Monday and "2025-01".
enum class ReportGranularity { Hour, Day, Weekday, Month };
// These texts are what requests and replies carry, so changing one breaks existing callers even if
// the enumerator keeps its name.
VELMORA_JSON_ENUM(ReportGranularity, (Hour, "hour"), (Day, "day"), (Weekday, "weekday"), (Month, "month"))

struct ReportQuery {
  std::optional<orders::OrdersView> view;
  // Start and end are timestamps, not dates. They may be left out one by one; a day axis then
  // comes out empty, and check_report_query refuses an end before the start or a span over 3660
  // days.
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::int64_t> client_id;
  std::optional<orders::InvoiceType> invoice_type;
  std::optional<orders::PaymentStatus> payment_status;
  std::optional<orders::OrderStatus> order_status;
  std::optional<std::int64_t> cashier_worker_id;
  orders::LocationScope location_scope = orders::LocationScope::Current;
  std::optional<std::string> location_name;
  // Limits the report to groups with a document from this terminal. Such a group is still counted
  // whole, with the documents of other terminals.
  std::optional<std::string> terminal_id;
  // A query built in code without a granularity is a daily one.
  ReportGranularity granularity = ReportGranularity::Day;
};
// The macro knows only the names listed here. A member added to the struct alone would compile,
// but the codec would not see it.
VELMORA_JSON_RECORD(ReportQuery, (),
                    (view, start_date, end_date, client_id, invoice_type, payment_status, order_status,
                     cashier_worker_id, location_scope, location_name, terminal_id, granularity))
json::RecordMeta velmora_json_record_meta(const ReportQuery*);

// The body of reports/print and reports/preview: the members of ReportQuery
// with the terminal that prints standing before location_scope.
struct ReportPrintBody {
  std::optional<orders::OrdersView> view;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::int64_t> client_id;
  std::optional<orders::InvoiceType> invoice_type;
  std::optional<orders::PaymentStatus> payment_status;
  std::optional<orders::OrderStatus> order_status;
  std::optional<std::int64_t> cashier_worker_id;
  // The terminal that prints, not a filter: report_query_of drops it, and terminal_id below does
  // the filtering.
  std::string target_terminal_id;
  orders::LocationScope location_scope = orders::LocationScope::Current;
  std::optional<std::string> location_name;
  std::optional<std::string> terminal_id;
  ReportGranularity granularity = ReportGranularity::Day;
};
VELMORA_JSON_RECORD(ReportPrintBody, (),
                    (view, start_date, end_date, client_id, invoice_type, payment_status, order_status,
                     cashier_worker_id, target_terminal_id, location_scope, location_name, terminal_id, granularity))
json::RecordMeta velmora_json_record_meta(const ReportPrintBody*);

// The body of POST /api/report/export: the members of ReportQuery.
struct ReportExportBody : ReportQuery {};
// The list of own members is empty because the filters come from the base record. A new filter in
// ReportQuery therefore arrives here by itself, while ReportPrintBody needs it added by hand.
VELMORA_JSON_RECORD(ReportExportBody, (ReportQuery), ())

// The report filter of a print body or an export body.
ReportQuery report_query_of(const ReportPrintBody& body);

struct ReportStatusCountsPayload {
  // Numbers of orders, one per status, not amounts of money.
  std::int64_t paid = 0;
  std::int64_t partially_paid = 0;
  std::int64_t unpaid = 0;
  std::int64_t partially_refunded = 0;
  std::int64_t refunded = 0;
  std::int64_t cancelled = 0;
};
VELMORA_JSON_RECORD(ReportStatusCountsPayload, (),
                    (paid, partially_paid, unpaid, partially_refunded, refunded, cancelled))

struct ReportTimeSeriesPayload {
  // The bucket key in the form of the trend's granularity; label is a separate text for the same
  // bucket.
  std::string date;
  std::string label;
  // The total stands before the counts, and cash and card after them. Code that fills this struct
  // by position depends on that order, and a swap among the money members would still compile.
  WideCents total;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  WideCents cash;
  WideCents card;
};
VELMORA_JSON_RECORD(ReportTimeSeriesPayload, (),
                    (date, label, total, sales_orders, refund_orders, net_orders, cash, card))

struct ReportSummaryPayload {
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  WideCents grand_total;
  WideCents cash_total;
  WideCents card_total;
  WideCents payment_total;
  WideCents discount_total;
  WideCents gift_card_total;
  WideCents client_amount_total;
  WideCents percent_discount_total;
  WideCents fixed_discount_total;
  WideCents line_discount_total;
  ReportStatusCountsPayload status_counts;
  // The buckets of the trend. They may be cut by another granularity than the query's own, since
  // build_report_period_summary takes that as a separate argument.
  std::vector<ReportTimeSeriesPayload> time_series;
};
VELMORA_JSON_RECORD(ReportSummaryPayload, (),
                    (sales_orders, refund_orders, net_orders, grand_total, cash_total, card_total, payment_total,
                     discount_total, gift_card_total, client_amount_total, percent_discount_total,
                     fixed_discount_total, line_discount_total, status_counts, time_series))

struct ReportCollectionDayPayload {
  // The store-local date of the money, for example "2025-01-13" for a payment at 23:30 UTC on the
  // 12th in Madrid.
  std::string business_date;
  WideCents cash;
  WideCents card;
  WideCents total;
};
VELMORA_JSON_RECORD(ReportCollectionDayPayload, (), (business_date, cash, card, total))

struct ReportCollectionBucketPayload {
  // A bucket key such as "2025-03-10" by day or "1" by weekday, where the amounts of several
  // Mondays meet in one entry.
  std::string date;
  std::string label;
  WideCents cash;
  WideCents card;
  WideCents total;
};
VELMORA_JSON_RECORD(ReportCollectionBucketPayload, (), (date, label, cash, card, total))

struct ReportCollectionsPayload {
  // The totals cover all the days, including those off the axis: 10.50 and -3.00 in cash give
  // 7.50.
  WideCents cash_total;
  WideCents card_total;
  WideCents total;
  // One entry per day that has collections, the same for each granularity. Days without money do
  // not appear here.
  std::vector<ReportCollectionDayPayload> days;
  // Follows the axis, with zeros for empty buckets, then the days the axis lacks. It is empty for
  // an hourly report, as the sums per day hold no hour.
  std::vector<ReportCollectionBucketPayload> buckets;
};
VELMORA_JSON_RECORD(ReportCollectionsPayload, (), (cash_total, card_total, total, days, buckets))

struct ReportDailyWorkerRevenuePayload {
  std::string business_date;
  // The id, name and avatar can each be missing, but the amounts are present in every row. A
  // reader must therefore be ready for a row without a worker.
  std::optional<std::int64_t> worker_id;
  std::optional<std::string> worker_name;
  std::optional<std::string> avatar_key;
  WideCents cash_amount;
  WideCents card_amount;
  WideCents total_amount;
};
VELMORA_JSON_RECORD(ReportDailyWorkerRevenuePayload, (),
                    (business_date, worker_id, worker_name, avatar_key, cash_amount, card_amount, total_amount))

struct ReportWorkerRevenueTotalPayload {
  // The same columns as the daily rows but without a date, so a worker's days are not told apart
  // here.
  std::optional<std::int64_t> worker_id;
  std::optional<std::string> worker_name;
  std::optional<std::string> avatar_key;
  WideCents cash_amount;
  WideCents card_amount;
  WideCents total_amount;
};
VELMORA_JSON_RECORD(ReportWorkerRevenueTotalPayload, (),
                    (worker_id, worker_name, avatar_key, cash_amount, card_amount, total_amount))

struct ReportWorkerRevenuePayload {
  // A text key, where the two records above have a numeric worker_id; the two cannot be compared
  // without a conversion.
  std::optional<std::string> worker_key;
  std::optional<std::string> worker_name;
  std::optional<std::string> avatar_key;
  // One amount, not split into cash and card as in the rows per day.
  WideCents amount;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
};
VELMORA_JSON_RECORD(ReportWorkerRevenuePayload, (),
                    (worker_key, worker_name, avatar_key, amount, sales_orders, refund_orders, net_orders))

struct ReportLocationRevenuePayload {
  // Not optional, unlike the names of workers and clients: a row of this list always carries its
  // location.
  std::string location_name;
  WideCents amount;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
};
VELMORA_JSON_RECORD(ReportLocationRevenuePayload, (), (location_name, amount, sales_orders, refund_orders, net_orders))

struct ReportHighValueClientPayload {
  // The row has no client id. Name and phone are all a reader has to tell clients apart, and both
  // may be missing.
  std::optional<std::string> client_name;
  std::optional<std::string> client_phone;
  WideCents amount;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
};
VELMORA_JSON_RECORD(ReportHighValueClientPayload, (),
                    (client_name, client_phone, amount, sales_orders, refund_orders, net_orders))

struct ReportGarmentStatPayload {
  // Missing for a garment line that was entered without a catalog item; such lines are grouped by
  // name instead.
  std::optional<std::int64_t> item_id;
  std::string name;
  WideCents revenue;
  // Written as text, while the fold counts in hundredths: 1.50 less 1.00 is held as 50.
  std::string quantity;
  // Part of the grouping key, so one item sold by the piece and by the kilo takes two rows with
  // the same item_id.
  catalog::ItemUnit unit = catalog::ItemUnit::Piece;
};
VELMORA_JSON_RECORD(ReportGarmentStatPayload, (), (item_id, name, revenue, quantity, unit))

struct ReportPayload {
  // The granularity of the query, given back so that a reader can tell what the bucket keys stand
  // for.
  ReportGranularity granularity = ReportGranularity::Day;
  ReportSummaryPayload summary;
  std::vector<ReportDailyWorkerRevenuePayload> daily_worker_revenue;
  std::vector<ReportWorkerRevenueTotalPayload> worker_revenue_totals;
  std::vector<ReportGarmentStatPayload> top_garments;
  std::vector<ReportHighValueClientPayload> high_value_clients;
  std::vector<ReportWorkerRevenuePayload> worker_revenue;
  std::vector<ReportLocationRevenuePayload> location_revenue;
  // Counted by the day the money came in, while the summary goes by documents. The two need not
  // agree for the same period.
  ReportCollectionsPayload collections;
  open_orders::InStoreTicketStats in_store_tickets;
  // Read for the chosen location without the period, so it does not belong to the dates of the
  // summary above.
  WideCents amount_due_total;
};
VELMORA_JSON_RECORD(ReportPayload, (),
                    (granularity, summary, daily_worker_revenue, worker_revenue_totals, top_garments,
                     high_value_clients, worker_revenue, location_revenue, collections, in_store_tickets,
                     amount_due_total))
json::RecordMeta velmora_json_record_meta(const ReportPayload*);

}  // namespace velmora::reports

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::reports::ReportQuery)
VELMORA_JSON_COMPILED(velmora::reports::ReportPrintBody)
VELMORA_JSON_COMPILED(velmora::reports::ReportExportBody)
VELMORA_JSON_COMPILED(velmora::reports::ReportSummaryPayload)
VELMORA_JSON_COMPILED(velmora::reports::ReportPayload)
