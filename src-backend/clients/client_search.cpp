/*
 * Builds the filter and the query behind the client list. A keyword is normalised in three ways,
 * as a name, a phone and a tax id, and each form that isn't empty becomes a prefix range on its
 * own column, joined by OR. The name part goes through the tails in query_client_names, so it can
 * match at any word of the name. The list query adds sort and page, and the workbook export builds
 * on it too.
 */
#include "clients/client_search.hpp"

#include "base/text.hpp"
#include "clients/client_names.hpp"
#include "tables/rows/query_client_names.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::clients {
namespace {

// Closes a prefix range from above: for "rio" the range takes in "rio azul" and "rios" but not
// "rip".
constexpr std::string_view kHighestCodePoint = "\xF4\x8F\xBF\xBF";

std::size_t sort_column(ClientSortBy by) {
  switch (by) {
    case ClientSortBy::Phone: return rows::clients_col::phone;
    case ClientSortBy::ClientName: return rows::clients_col::client_name;
    case ClientSortBy::Balance: return rows::clients_col::balance;
    case ClientSortBy::TotalSpent: return rows::clients_col::total_spent;
    case ClientSortBy::TotalOrders: return rows::clients_col::total_orders;
    case ClientSortBy::VisitCount: return rows::clients_col::visit_count;
    case ClientSortBy::LastVisitAt: return rows::clients_col::last_visit_at;
    case ClientSortBy::CreatedAt: return rows::clients_col::created_at;
    case ClientSortBy::UpdatedAt: return rows::clients_col::updated_at;
  }
  // Reached only for a value outside the enum; it falls back to the same column as a missing
  // sort_by.
  return rows::clients_col::total_spent;
}

crud::FilterNode text_range(std::size_t column, const std::string& prefix) {
  return crud::filter::all({crud::filter::compare(column, crud::CompareOp::Ge, boost::json::value(prefix)),
                            crud::filter::compare(column, crud::CompareOp::Lt,
                                                  boost::json::value(prefix + std::string(kHighestCodePoint)))});
}

}  // namespace


crud::FilterNode column_prefix_filter(std::size_t column, const std::string& prefix) {
  return text_range(column, prefix);
}

crud::FilterNode name_word_prefix_filter(const std::string& folded) {
  const auto& names = crud::shop_table("query_client_names");
  // Both sides are confined to the tenant, so the client id alone pairs them;
  // a plain id IN lets the planner look clients up by rowid.
  return crud::filter::related(names, {{rows::clients_col::client_id, rows::query_client_names_col::client_id}},
                               text_range(rows::query_client_names_col::name_tail, folded), crud::RelatedMode::TupleIn);
}

std::optional<crud::FilterNode> build_client_search_filter(std::string_view keyword) {
  std::vector<crud::FilterNode> parts;
  // Empty forms are left out, because a range over an empty prefix would take in practically every
  // text. For "+34 6" the name part looks for "34 6" and the phone part for "+346".
  if (auto folded = fold_client_name(keyword); !folded.empty()) parts.push_back(name_word_prefix_filter(folded));
  if (auto phone = normalize_phone_number(keyword)) parts.push_back(column_prefix_filter(rows::clients_col::phone, *phone));
  if (auto tax_id = trim_uppercase(keyword); !tax_id.empty())
    parts.push_back(column_prefix_filter(rows::clients_col::client_tax_id, tax_id));
  if (parts.empty()) return std::nullopt;
  return crud::filter::any(std::move(parts));
}

crud::RowQuery build_client_list_query(const std::optional<std::string>& keyword,
                                       std::optional<ClientSortBy> sort_by, std::optional<SortOrder> sort_order,
                                       std::uint64_t offset, std::uint32_t limit) {
  crud::RowQuery query;
  if (keyword) {
    // A keyword that yields no part, such as blanks, leaves the filter untouched and lists every
    // client.
    if (auto filter = build_client_search_filter(*keyword)) query.filter = std::move(*filter);
  }
  // A missing sort_order compares unequal to Asc and therefore sorts descending.
  const auto direction = sort_order == SortOrder::Asc ? crud::Direction::Asc : crud::Direction::Desc;
  const std::size_t column = sort_column(sort_by.value_or(ClientSortBy::TotalSpent));
  // client_id settles ties, so that clients with equal sort values keep a fixed order and don't
  // repeat or go missing between pages.
  query.sort = {crud::SortKey{column, crud::Collation::None, crud::NullsOrder::None, direction},
                crud::SortKey{rows::clients_col::client_id, crud::Collation::None, crud::NullsOrder::None, direction}};
  query.offset = offset;
  query.limit = limit;
  return query;
}

}  // namespace velmora::clients
