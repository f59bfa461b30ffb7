/*
 * Resolves the orders filter into a short list of order groups, each with its match reason.
 * search_order_groups first fixes the locations, then sends the keyword to one of three searches:
 * clients, a document number, or bare digits. The last two build exact invoice numbers and look
 * them up instead of matching on part of the text. Document rows pass through
 * collect_order_matches, which reduces them to one match per group. A ticket in the filter then
 * narrows the keyword's matches, or supplies the matches itself when there is no keyword, and the
 * cut to kMaxSearchMatches comes last.
 */
#include "orders/lists/order_search.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "clients/client_search.hpp"
#include "orders/model/invoice_series.hpp"
#include "shop/settings_kv.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/query_order_groups.hpp"
#include "tables/rows/store_locations.hpp"

namespace velmora::orders {
namespace {

namespace col = rows::orders_col;
using Matches = std::vector<OrderSearchMatch>;
using GroupPair = std::pair<std::string, std::int64_t>;

// search_number tries these codes in this order for each location, so the order also decides which
// numbers are tried first when the cap is reached.
constexpr std::string_view kSearchedCodes[] = {"F1", "F2", "F3", "R1", "R4", "R5"};

crud::SortKey desc(std::size_t column) {
  return crud::SortKey{column, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Desc};
}

// The filter's location, else every store of the tenant by name.
Result<std::vector<std::string>> scope_locations(crud::CrudContext& ctx, const OrdersListFilter& filter) {
  // A named location is taken as given, without a lookup in the store table.
  if (filter.location_name) return std::vector<std::string>{*filter.location_name};
  crud::RowQuery query;
  query.sort = {crud::SortKey{rows::store_locations_col::location_name}};
  VELMORA_ASSIGN_OR_RETURN(auto stores, rows::query_store_locations_rows(ctx, query));
  std::vector<std::string> out;
  for (auto& s : stores) out.push_back(std::move(s.location_name));
  return out;
}

// Newest first; one match per group, with its newest matching document.
Matches collect_order_matches(std::vector<rows::orders_Row> documents, bool keep_number, OrderMatchReason reason) {
  // The order of this sort decides the result twice: it is the order of the matches, and the first
  // document seen of a group is the one whose number is kept. Ties on time go by location, then by
  // the higher order_id.
  std::stable_sort(documents.begin(), documents.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    if (a.location_name != b.location_name) return a.location_name < b.location_name;
    return a.order_id > b.order_id;
  });
  Matches out;
  std::set<GroupPair> seen;
  for (auto& d : documents) {
    // Groups are keyed by location and id together, so equal group ids at two locations stay two
    // matches.
    if (!seen.insert({d.location_name, d.order_group_id}).second) continue;
    out.push_back({d.location_name, d.order_group_id, reason,
                   keep_number ? std::optional<std::string>(d.invoice_number) : std::nullopt});
  }
  return out;
}

Result<std::vector<rows::orders_Row>> orders_by_pairs(crud::CrudContext& ctx, std::size_t second_column,
                                                      std::vector<std::vector<boost::json::value>> pairs) {
  // With no pairs there is nothing to find, so the query is skipped and the result is empty, not
  // an error.
  if (pairs.empty()) return std::vector<rows::orders_Row>{};
  crud::RowQuery query;
  // Location and value are matched as a pair: a number built for one store does not match the same
  // number at another.
  query.filter = crud::filter::in({col::location_name, second_column}, std::move(pairs));
  return rows::query_orders_rows(ctx, query);
}

Result<std::vector<rows::orders_Row>> orders_by_invoice_numbers(
    crud::CrudContext& ctx, const std::vector<std::pair<std::string, std::string>>& numbers) {
  std::vector<std::vector<boost::json::value>> pairs;
  for (const auto& [location, number] : numbers) pairs.push_back({boost::json::value(location), boost::json::value(number)});
  return orders_by_pairs(ctx, col::invoice_number, std::move(pairs));
}

// The groups whose lines carry the value in the column, at the locations.
Result<Matches> groups_by_item_column(crud::CrudContext& ctx, const std::vector<std::string>& locations,
                                      std::size_t column, const boost::json::value& value) {
  namespace items = rows::order_items_col;
  // An order with several matching lines appears once here, because the set drops repeated pairs
  // of location and order_id.
  std::set<GroupPair> documents;
  for (const auto& location : locations) {
    crud::RowQuery query;
    query.filter = crud::filter::all(
        {crud::filter::eq(items::location_name, boost::json::value(location)), crud::filter::eq(column, value)});
    VELMORA_ASSIGN_OR_RETURN(auto lines, rows::query_order_items_rows(ctx, query));
    for (const auto& line : lines) documents.insert({line.location_name, line.order_id});
  }
  std::vector<std::vector<boost::json::value>> pairs;
  for (const auto& [location, id] : documents) pairs.push_back({boost::json::value(location), boost::json::value(id)});
  VELMORA_ASSIGN_OR_RETURN(auto rows_found, orders_by_pairs(ctx, col::order_id, std::move(pairs)));
  // The reason is TicketNumber whichever column was searched, and no invoice number is reported
  // because the hit came from a line.
  return collect_order_matches(std::move(rows_found), false, OrderMatchReason::TicketNumber);
}

Result<Matches> search_clients(crud::CrudContext& ctx, const OrdersListFilter& filter, const std::string& text) {
  auto client_filter = clients::build_client_search_filter(text);
  // When the text yields no client filter the search ends with no matches; querying without one
  // would take in unrelated clients.
  if (!client_filter) return Matches{};
  crud::RowQuery clients_query;
  clients_query.filter = std::move(*client_filter);
  clients_query.sort = {desc(rows::clients_col::last_visit_at), desc(rows::clients_col::client_id)};
  // Only the 20 matching clients with the latest visits are followed; client_id settles equal
  // visit times, so the choice is repeatable.
  clients_query.limit = 20;
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(ctx, clients_query));
  namespace g = rows::query_order_groups_col;
  std::vector<rows::query_order_groups_Row> groups;
  for (const auto& client : found) {
    crud::RowQuery query;
    std::vector<crud::FilterNode> where{crud::filter::eq(g::client_id, boost::json::value(client.client_id))};
    // The location is applied here from the filter itself, since this search does not receive the
    // resolved location list.
    if (filter.location_name) where.push_back(crud::filter::eq(g::location_name, boost::json::value(*filter.location_name)));
    query.filter = crud::filter::all(std::move(where));
    query.sort = {desc(g::created_at), desc(g::display_order_id)};
    // The cap is per client, so up to 20 x 50 = 1000 groups can reach the merge below;
    // search_order_groups makes the final cut.
    query.limit = kMaxSearchMatches;
    VELMORA_ASSIGN_OR_RETURN(auto rows_found, rows::query_query_order_groups_rows(ctx, query));
    for (auto& r : rows_found) groups.push_back(std::move(r));
  }
  // Each client's groups arrive sorted on their own, so the joined list needs one more sort to be
  // newest first across clients.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    if (a.location_name != b.location_name) return a.location_name < b.location_name;
    return a.order_group_id > b.order_group_id;
  });
  Matches out;
  for (auto& g : groups) out.push_back({std::move(g.location_name), g.order_group_id, OrderMatchReason::Client, {}});
  return out;
}

Result<Matches> search_invoice_number(crud::CrudContext& ctx, const std::vector<std::string>& locations,
                                      const KeywordInvoiceNumber& keyword) {
  std::vector<std::pair<std::string, std::string>> numbers;
  for (const auto& location : locations) {
    std::string series;
    // A typed series is used for every location. Without one, each location contributes its own
    // invoice_series setting, and a failed read of that setting ends the whole search.
    if (keyword.series) {
      series = *keyword.series;
    } else {
      VELMORA_ASSIGN_OR_RETURN(series, require_store_setting(ctx, location, "invoice_series"));
    }
    numbers.emplace_back(location, fmt::format("{}-{}-{}", series, keyword.code, keyword.sequence));
  }
  VELMORA_ASSIGN_OR_RETURN(auto found, orders_by_invoice_numbers(ctx, numbers));
  return collect_order_matches(std::move(found), true, OrderMatchReason::InvoiceNumber);
}

Result<Matches> search_number(crud::CrudContext& ctx, const std::vector<std::string>& locations,
                              const KeywordNumber& keyword) {
  const std::int64_t typed = std::stoll(keyword.text);
  std::int64_t modulus = 1;
  // One factor of ten per typed character, so leading zeros count: "56" gives 100 and matches
  // numbers ending in 56, while "056" gives 1000 and matches only those ending in 056.
  for (std::size_t i = 0; i < keyword.text.size(); ++i) modulus *= 10;
  // One series and code at one location; next is the sequence to try, and a value below 1 means
  // the candidate is used up.
  struct Candidate {
    std::string location;
    std::string prefix;
    std::int64_t next = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& location : locations) {
    VELMORA_ASSIGN_OR_RETURN(auto series, require_store_setting(ctx, location, "invoice_series"));
    for (auto code : kSearchedCodes) {
      std::string prefix = fmt::format("{}-{}", series, code);
      VELMORA_ASSIGN_OR_RETURN(std::int64_t last, last_invoice_sequence(ctx, location, prefix));
      // Distance from the last issued sequence back to the nearest one ending in the typed digits.
      // With last 1234 and "56": 1178 % 100 = 78, so start is 1156. The added modulus keeps the
      // result non-negative when typed exceeds last: last 40 gives -16, then 84, so start is -44
      // and the candidate is dropped.
      std::int64_t remainder = ((last - typed) % modulus + modulus) % modulus;
      std::int64_t start = last - remainder;
      if (start >= 1) candidates.push_back({location, std::move(prefix), start});
    }
  }
  std::vector<std::pair<std::string, std::string>> numbers;
  // Candidates take turns, one number each per pass, so a long series can't use up the cap before
  // the others are tried. With modulus 100 and candidates at 156 and 56, the numbers tried are
  // 156, 56, then 56 of the first.
  for (bool more = true; more && numbers.size() < kMaxSearchMatches;) {
    more = false;
    for (auto& c : candidates) {
      if (numbers.size() >= kMaxSearchMatches) break;
      if (c.next < 1) continue;
      // The sequence is padded to seven digits to equal the stored text: 1156 under code F1 ends
      // in "F1-0001156".
      numbers.emplace_back(c.location, fmt::format("{}-{:07}", c.prefix, c.next));
      c.next -= modulus;
      more = more || c.next >= 1;
    }
  }
  // The same digits are also looked up as a ticket number, here as an integer, so leading zeros
  // make no difference.
  VELMORA_ASSIGN_OR_RETURN(auto tickets, groups_by_item_column(ctx, locations, rows::order_items_col::source_ticket_number,
                                                               boost::json::value(typed)));
  VELMORA_ASSIGN_OR_RETURN(auto found, orders_by_invoice_numbers(ctx, numbers));
  auto invoices = collect_order_matches(std::move(found), true, OrderMatchReason::InvoiceNumber);
  // Ticket matches come first, and a group found both ways is listed once, as a ticket match
  // without an invoice number.
  std::set<GroupPair> listed;
  for (const auto& m : tickets) listed.insert({m.location_name, m.order_group_id});
  for (auto& m : invoices) {
    if (!listed.contains({m.location_name, m.order_group_id})) tickets.push_back(std::move(m));
  }
  return tickets;
}

}  // namespace

Result<std::vector<OrderSearchMatch>> search_order_groups(crud::CrudContext& ctx, const OrdersListFilter& filter) {
  VELMORA_ASSIGN_OR_RETURN(auto locations, scope_locations(ctx, filter));
  // Stays empty when the filter has neither a keyword nor a ticket, so such a search returns no
  // groups.
  Matches matches;
  if (filter.keyword) {
    if (const auto* client = std::get_if<KeywordClient>(&*filter.keyword)) {
      VELMORA_ASSIGN_OR_RETURN(matches, search_clients(ctx, filter, client->text));
    } else if (const auto* number = std::get_if<KeywordInvoiceNumber>(&*filter.keyword)) {
      VELMORA_ASSIGN_OR_RETURN(matches, search_invoice_number(ctx, locations, *number));
    } else {
      // The last branch assumes the third keyword type; std::get throws if another alternative is
      // added to the variant without a branch here.
      VELMORA_ASSIGN_OR_RETURN(matches, search_number(ctx, locations, std::get<KeywordNumber>(*filter.keyword)));
    }
  }
  if (filter.source_open_order_id) {
    VELMORA_ASSIGN_OR_RETURN(auto ticket, groups_by_item_column(ctx, locations, rows::order_items_col::source_open_order_id,
                                                                boost::json::value(*filter.source_open_order_id)));
    if (!filter.keyword) {
      matches = std::move(ticket);
    } else {
      std::set<GroupPair> of_ticket;
      for (const auto& m : ticket) of_ticket.insert({m.location_name, m.order_group_id});
      // Only groups in both results stay, with the keyword's order, reason and invoice number. A
      // ticket without groups therefore empties the list.
      std::erase_if(matches, [&](const auto& m) { return !of_ticket.contains({m.location_name, m.order_group_id}); });
    }
  }
  // Cutting after the ticket filter lets a keyword match beyond the first 50 still be returned
  // when the ticket selects it.
  if (matches.size() > kMaxSearchMatches) matches.resize(kMaxSearchMatches);
  return matches;
}

}  // namespace velmora::orders
