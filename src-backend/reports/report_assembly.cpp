/*
 * Turns accumulated order figures into the payloads of the sales report. finish_report_facts comes
 * first: it looks up names in the database, attaches them to the time rows, and ranks garments,
 * clients, workers and locations. build_report_summary then works from those finished facts alone,
 * grouping the time rows into buckets and per-worker sums. build_report_collections is separate
 * and works from amounts by day. Neither builder touches the database, and amounts stay WideAmount
 * until they are wrapped as WideCents for output.
 */
#include "reports/report_assembly.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "orders/reads/order_facts.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/items.hpp"
#include "tables/rows/workers.hpp"

namespace velmora::reports {
namespace {

// Makes a stored empty text and a missing one look the same to the report.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

crud::FilterNode ids_filter(std::size_t column, const std::set<std::int64_t>& ids) {
  std::vector<std::vector<boost::json::value>> tuples;
  for (auto id : ids) tuples.push_back({boost::json::value(id)});
  return crud::filter::in({column}, std::move(tuples));
}

// Cash, card and their sum.
void cash_card_total(WideAmount cash, WideAmount card, WideCents& cash_out, WideCents& card_out,
                     WideCents& total_out) {
  cash_out = WideCents{cash};
  card_out = WideCents{card};
  // The sum is taken on the wide amounts before wrapping, so the total agrees with the two parts:
  // cash 1000 and card 500 give 1500.
  total_out = WideCents{cash + card};
}

struct Names {
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};

// Sorts before cutting, so the rows dropped are the lowest ranked. Rows that less treats as equal
// keep the order in which they were added. With kReportRanked rows or fewer nothing is cut.
template <class Row, class Less>
void rank_and_cut(std::vector<Row>& rows, Less less) {
  std::stable_sort(rows.begin(), rows.end(), less);
  if (rows.size() > kReportRanked) rows.resize(kReportRanked);
}

}  // namespace

namespace {

// The names the ranked rows show: cashiers, clients and items by id.
struct ReportNames {
  // An id whose row was not found has no entry in these maps, so each lookup has to handle a miss.
  std::map<std::int64_t, Names> workers;
  // The pair holds the client's name, then the phone; rank_clients unpacks it in that order.
  std::map<std::int64_t, std::pair<std::optional<std::string>, std::optional<std::string>>> clients;
  std::map<std::int64_t, std::string> items;

  // Returns empty names both for figures without a cashier and for a worker id that has no row, so
  // callers need no check of their own.
  Names worker(const std::optional<std::int64_t>& id) const {
    if (!id) return {};
    auto it = workers.find(*id);
    return it == workers.end() ? Names{} : it->second;
  }
};

// Gathers the ids first and then runs one query per table, rather than one per ranked row. The
// first failing query ends the read.
Result<ReportNames> read_report_names(crud::CrudContext& ctx, const ReportAccumulator& acc) {
  std::set<std::int64_t> worker_ids, client_ids, item_ids;
  // Sets ask for each id once. Garment keys also carry a unit, so the same item can occur there
  // under several units. Figures without a cashier have no id to look up.
  for (const auto& [id, stats] : acc.cashiers)
    if (id) worker_ids.insert(*id);
  for (const auto& [id, stats] : acc.clients) client_ids.insert(id);
  // A garment key that does not hold an item id is skipped here; its row keeps the name stored
  // with its figures.
  for (const auto& [key, stat] : acc.garments)
    if (auto id = std::get_if<std::int64_t>(&key.garment)) item_ids.insert(*id);

  ReportNames names;
  {
    crud::RowQuery query;
    query.filter = ids_filter(rows::workers_col::worker_id, worker_ids);
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_workers_rows(ctx, query));
    for (auto& w : rows) names.workers[w.worker_id] = Names{std::move(w.full_name), non_empty(w.avatar_key)};
  }
  {
    crud::RowQuery query;
    query.filter = ids_filter(rows::clients_col::client_id, client_ids);
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_clients_rows(ctx, query));
    for (auto& c : rows) names.clients[c.client_id] = {non_empty(c.client_name), non_empty(c.phone)};
  }
  {
    crud::RowQuery query;
    query.filter = ids_filter(rows::items_col::item_id, item_ids);
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_items_rows(ctx, query));
    for (auto& i : rows) names.items[i.item_id] = std::move(i.name);
  }
  return names;
}

// Garments: lines that cancel out in both quantity and revenue drop out.
void rank_garments(const ReportAccumulator& acc, const ReportNames& names, FinishedReportFacts& out) {
  struct GarmentRow {
    std::optional<std::int64_t> item_id;
    std::string name;
    catalog::ItemUnit unit;
    WideAmount revenue;
    std::int64_t quantity;
  };
  std::vector<GarmentRow> garments;
  for (auto& [key, stat] : acc.garments) {
    // Both must be zero: one piece sold for 1000 and refunded for 800 leaves quantity 0 but
    // revenue 200, and that row has to stay.
    if (stat.quantity == 0 && stat.revenue == 0) continue;
    // Starts from the name stored with the figures; the current item name replaces it when the
    // item still has a row. An item without one keeps its id and the stored name.
    GarmentRow row{std::nullopt, stat.name, key.unit, stat.revenue, stat.quantity};
    if (auto id = std::get_if<std::int64_t>(&key.garment)) {
      row.item_id = *id;
      if (auto it = names.items.find(*id); it != names.items.end()) row.name = it->second;
    }
    garments.push_back(std::move(row));
  }
  // Highest revenue first, then name, item id and unit, so equal revenues come out in a fixed
  // order. A row without an item id sorts before one with an id, because an empty optional
  // compares less.
  std::stable_sort(garments.begin(), garments.end(), [](const GarmentRow& a, const GarmentRow& b) {
    if (a.revenue != b.revenue) return a.revenue > b.revenue;
    if (a.name != b.name) return a.name < b.name;
    if (a.item_id != b.item_id) return a.item_id < b.item_id;
    return a.unit < b.unit;
  });
  if (garments.size() > kReportRanked) garments.resize(kReportRanked);
  for (const auto& g : garments)
    out.top_garments.push_back({g.item_id, g.name, WideCents{g.revenue}, format_money_cents(g.quantity), g.unit});
}

// Ranked entity rows carry their amount beside the payload row.
void rank_clients(const ReportAccumulator& acc, const ReportNames& names, FinishedReportFacts& out) {
  // The raw amount travels beside the payload so that sorting compares plain numbers; it is
  // dropped when the rows are moved out.
  std::vector<std::pair<WideAmount, ReportHighValueClientPayload>> client_rows;
  for (const auto& [id, stats] : acc.clients) {
    const WideAmount amount = stats.amount;
    auto found = names.clients.find(id);
    ReportHighValueClientPayload row;
    // A client without a row is still ranked, with name and phone left unset, so the revenue does
    // not vanish from the list.
    if (found != names.clients.end()) std::tie(row.client_name, row.client_phone) = found->second;
    row.amount = WideCents{amount};
    row.sales_orders = stats.sales_orders;
    row.refund_orders = stats.refund_orders;
    row.net_orders = stats.net_orders;
    client_rows.emplace_back(amount, std::move(row));
  }
  // Equal amounts are ordered by name and then phone; an unset name comes before any set one.
  rank_and_cut(client_rows, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.client_name != b.second.client_name) return a.second.client_name < b.second.client_name;
    return a.second.client_phone < b.second.client_phone;
  });
  for (auto& [amount, row] : client_rows) out.high_value_clients.push_back(std::move(row));
}

void rank_workers(const ReportAccumulator& acc, const ReportNames& names, FinishedReportFacts& out) {
  std::vector<std::pair<WideAmount, ReportWorkerRevenuePayload>> worker_rows;
  for (const auto& [id, stats] : acc.cashiers) {
    const WideAmount amount = stats.amount;
    auto worker = names.worker(id);
    ReportWorkerRevenuePayload row;
    // Left unset for figures without a cashier, which are ranked as a group of their own.
    if (id) row.worker_key = std::to_string(*id);
    row.worker_name = std::move(worker.name);
    row.avatar_key = std::move(worker.avatar);
    row.amount = WideCents{amount};
    row.sales_orders = stats.sales_orders;
    row.refund_orders = stats.refund_orders;
    row.net_orders = stats.net_orders;
    worker_rows.emplace_back(amount, std::move(row));
  }
  rank_and_cut(worker_rows, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.worker_name < b.second.worker_name;
  });
  for (auto& [amount, row] : worker_rows) out.worker_revenue.push_back(std::move(row));
}

void rank_locations(const ReportAccumulator& acc, FinishedReportFacts& out) {
  std::vector<std::pair<WideAmount, ReportLocationRevenuePayload>> location_rows;
  // The location name is itself the key of the figures, so this ranking needs no lookup in
  // ReportNames.
  for (const auto& [name, stats] : acc.locations) {
    const WideAmount amount = stats.amount;
    location_rows.emplace_back(amount, ReportLocationRevenuePayload{name, WideCents{amount},
                                                                    stats.sales_orders, stats.refund_orders,
                                                                    stats.net_orders});
  }
  rank_and_cut(location_rows, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.location_name < b.second.location_name;
  });
  for (auto& [amount, row] : location_rows) out.location_revenue.push_back(std::move(row));
}

}  // namespace

// Takes the accumulator by value because it empties it: the grouped maps are used up by the steps
// below, and what remains becomes the totals.
Result<FinishedReportFacts> finish_report_facts(crud::CrudContext& ctx, ReportAccumulator acc) {
  // Has to run before the maps are cleared, since the ids to look up come from them.
  VELMORA_ASSIGN_OR_RETURN(auto names, read_report_names(ctx, acc));
  FinishedReportFacts out;
  for (auto& [key, row] : acc.time_rows) {
    auto worker = names.worker(key.cashier_worker_id);
    out.time_rows.push_back({key, row, std::move(worker.name), std::move(worker.avatar)});
  }
  rank_garments(acc, names, out);
  rank_clients(acc, names, out);
  rank_workers(acc, names, out);
  rank_locations(acc, out);
  // Cleared once the rankings are built, so that totals carries the overall sums and not a second
  // copy of the grouped figures.
  acc.time_rows.clear();
  acc.garments.clear();
  acc.clients.clear();
  acc.cashiers.clear();
  acc.locations.clear();
  out.totals = std::move(acc);
  return out;
}

// Groups the time rows three ways in one pass: by bucket, by day and worker, and by worker over
// the whole range. The maps then fix the order of the output lists.
ReportSummary build_report_summary(const FinishedReportFacts& facts, ReportGranularity granularity,
                                   const std::vector<std::string>& axis) {
  std::map<std::string, TimeRow> buckets;
  // Creating the axis buckets up front keeps periods without orders in the series. A row whose key
  // is not on the axis still gets a bucket through operator[] below.
  for (const auto& key : axis) buckets.try_emplace(key);
  using WorkerKey = std::tuple<std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>>;
  // The day comes first in the key, so the rows come out day by day, with the workers ordered
  // inside each day. An unset worker id sorts first.
  std::map<std::pair<std::string, WorkerKey>, DayCollections> daily;
  std::map<WorkerKey, DayCollections> totals;
  for (const auto& t : facts.time_rows) {
    auto& b = buckets[report_bucket_key(t.key.hour, granularity)];
    b.total += t.row.total;
    b.cash += t.row.cash;
    b.card += t.row.card;
    b.sales_orders += t.row.sales_orders;
    b.refund_orders += t.row.refund_orders;
    b.net_orders += t.row.net_orders;
    // Name and avatar are part of the key so that they reach the payload without another lookup.
    // They were looked up by id, so they do not split one worker into several groups.
    WorkerKey worker{t.key.cashier_worker_id, t.worker_name, t.avatar_key};
    auto& d = daily[{format_local_date(t.key.hour), worker}];
    d.cash += t.row.cash;
    d.card += t.row.card;
    auto& w = totals[worker];
    w.cash += t.row.cash;
    w.card += t.row.card;
  }
  // The overall figures come from the accumulator and are not added up again from the time rows.
  const auto& a = facts.totals;
  ReportSummary out;
  auto& s = out.summary;
  s.grand_total = WideCents{a.grand_total};
  s.cash_total = WideCents{a.cash_total};
  s.card_total = WideCents{a.card_total};
  // Cash and card alone: 12000 and 8000 give 20000, whatever gift_card_total holds, as that is
  // reported beside it.
  s.payment_total = WideCents{a.cash_total + a.card_total};
  s.discount_total = WideCents{a.discount_total};
  s.gift_card_total = WideCents{a.gift_card_total};
  s.client_amount_total = WideCents{a.client_amount_total};
  s.percent_discount_total = WideCents{a.percent_discount_total};
  s.fixed_discount_total = WideCents{a.fixed_discount_total};
  s.line_discount_total = WideCents{a.line_discount_total};
  s.sales_orders = a.sales_orders;
  s.refund_orders = a.refund_orders;
  s.net_orders = a.net_orders;
  s.status_counts = a.status_counts;
  for (const auto& [key, b] : buckets) {
    ReportTimeSeriesPayload p;
    p.date = key;
    p.label = key;
    p.total = WideCents{b.total};
    p.cash = WideCents{b.cash};
    p.card = WideCents{b.card};
    p.sales_orders = b.sales_orders;
    p.refund_orders = b.refund_orders;
    p.net_orders = b.net_orders;
    s.time_series.push_back(std::move(p));
  }
  for (const auto& [key, d] : daily) {
    ReportDailyWorkerRevenuePayload p;
    p.business_date = key.first;
    std::tie(p.worker_id, p.worker_name, p.avatar_key) = key.second;
    cash_card_total(d.cash, d.card, p.cash_amount, p.card_amount, p.total_amount);
    out.daily_worker_revenue.push_back(std::move(p));
  }
  for (const auto& [key, d] : totals) {
    ReportWorkerRevenueTotalPayload p;
    std::tie(p.worker_id, p.worker_name, p.avatar_key) = key;
    cash_card_total(d.cash, d.card, p.cash_amount, p.card_amount, p.total_amount);
    out.worker_revenue_totals.push_back(std::move(p));
  }
  return out;
}

// Builds the overall total, the list of days and, except for hourly reports, the buckets. An
// invalid day fails the whole result rather than being left out.
TextResult<ReportCollectionsPayload> build_report_collections(const CollectionsByDay& days,
                                                              ReportGranularity granularity,
                                                              const std::vector<std::string>& axis) {
  WideAmount cash = 0, card = 0;
  for (const auto& [day, amounts] : days) {
    cash += amounts.cash;
    card += amounts.card;
  }
  std::map<std::string, DayCollections> buckets;
  // A day's collections carry no hour, so an hourly report gets an empty bucket list while its
  // totals and days are still filled. The day texts are not parsed in that case.
  if (granularity != ReportGranularity::Hour) {
    for (const auto& key : axis) buckets.try_emplace(key);
    for (const auto& [day, amounts] : days) {
      auto at = parse_timestamp_text(day + " 00:00:00");
      // The length check refuses a text that parses but is not exactly ten characters long, before
      // it can reach a bucket.
      if (day.size() != 10 || !at) return Failure{"collection business day is invalid: " + day};
      // Midnight stands for the whole day, so at coarser granularities days that share a bucket
      // key add up: cash of 300 and 200 gives 500.
      auto& b = buckets[report_bucket_key(std::chrono::floor<std::chrono::seconds>(*at), granularity)];
      b.cash += amounts.cash;
      b.card += amounts.card;
    }
  }
  ReportCollectionsPayload out;
  cash_card_total(cash, card, out.cash_total, out.card_total, out.total);
  for (const auto& [day, amounts] : days) {
    ReportCollectionDayPayload p;
    p.business_date = day;
    cash_card_total(amounts.cash, amounts.card, p.cash, p.card, p.total);
    out.days.push_back(std::move(p));
  }
  for (const auto& [key, amounts] : buckets) {
    ReportCollectionBucketPayload p;
    p.date = key;
    p.label = key;
    cash_card_total(amounts.cash, amounts.card, p.cash, p.card, p.total);
    out.buckets.push_back(std::move(p));
  }
  return out;
}

}  // namespace velmora::reports
