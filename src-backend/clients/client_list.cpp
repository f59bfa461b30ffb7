/*
 * Answers one page of clients with its totals, and short suggestion lists for a typed prefix. The
 * list path checks the paging, builds one query and uses its filter twice: to count and sum every
 * match, and to read the page's rows, which then get their amounts due. The suggestion path
 * normalises the prefix by field, then hands names to the name walk and runs phones and tax ids as
 * a sorted prefix query.
 */
#include "clients/client_list.hpp"

#include "base/money.hpp"
#include "base/text.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_name_suggest.hpp"
#include "clients/client_names.hpp"
#include "clients/client_search.hpp"
#include "tables/aggregates.hpp"

namespace velmora::clients {

Result<ClientsListOutput> list_clients(ClientsContext& ctx, const ClientsListInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto paging,
                           validate_pagination(input.page, input.page_size, kClientsDefaultPageSize, kClientsMaxPageSize));
  VELMORA_ASSIGN_OR_RETURN(auto offset, page_offset(paging.page, paging.page_size));
  auto query = build_client_list_query(input.keyword, input.sort_by, input.sort_order, offset,
                                       static_cast<std::uint32_t>(paging.page_size));
  const auto& table = crud::shop_table("clients");
  // Takes the filter without offset or limit, so a page past the end still reports the full count
  // and sum.
  VELMORA_ASSIGN_OR_RETURN(auto totals,
                           crud::count_and_sum_columns(ctx.crud, table, query.filter, {rows::clients_col::total_spent}));
  VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_clients_rows(ctx.crud, query));
  VELMORA_ASSIGN_OR_RETURN(auto items, attach_amounts_due(ctx, std::move(page)));
  return ClientsListOutput{std::move(items), make_pagination_payload(paging.page, paging.page_size, totals.count),
                           ClientsSummary{totals.count, format_money_wide(totals.sums.at(0))}};
}

Result<std::vector<clients_Row>> suggest_clients(crud::CrudContext& ctx, const ClientsSuggestInput& input) {
  std::string prefix;
  std::size_t order_column = rows::clients_col::client_name;
  switch (input.field) {
    case ClientSuggestField::Phone:
      // Text that yields no phone number becomes an empty prefix, which is refused after the
      // switch like a blank name or tax id.
      prefix = normalize_phone_number(input.prefix).value_or("");
      order_column = rows::clients_col::phone;
      break;
    case ClientSuggestField::ClientTaxId:
      prefix = trim_uppercase(input.prefix);
      order_column = rows::clients_col::client_tax_id;
      break;
    case ClientSuggestField::ClientName:
      prefix = fold_client_name(input.prefix);
      order_column = rows::clients_col::client_name;
      break;
  }
  if (prefix.empty()) return invalid_input("prefix must not be empty");
  if (input.field == ClientSuggestField::ClientName) return suggest_clients_by_name(ctx, prefix, kClientSuggestions);
  crud::RowQuery query;
  query.filter = column_prefix_filter(order_column, prefix);
  // The id settles equal phones or tax ids, so the limit cuts at a fixed place.
  query.sort = {crud::SortKey{order_column}, crud::SortKey{rows::clients_col::client_id}};
  query.limit = kClientSuggestions;
  return rows::query_clients_rows(ctx, query);
}

}  // namespace velmora::clients
