/*
 * Finds single clients by id, phone or tax id, and pairs client rows with what they owe. A lookup
 * tries its keys in turn, then sends the row it found, as a list of one, through the same step
 * that fills in the amounts for a list page. Finding nobody is a successful empty result, kept
 * apart from a failed read, whose error is passed up.
 */
#include "clients/client_lookup.hpp"

#include "base/money.hpp"
#include "base/text.hpp"
#include "clients/client_search.hpp"

namespace velmora::clients {
namespace {

// The first client whose column equals the value, in the given order.
Result<std::optional<clients_Row>> first_client_where(crud::CrudContext& ctx, std::size_t column,
                                                      const std::string& value, std::vector<crud::SortKey> sort) {
  crud::RowQuery query;
  query.filter = crud::filter::eq(column, boost::json::value(value));
  // When several clients share the value, this order decides which one survives the limit of one.
  query.sort = std::move(sort);
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(ctx, query));
  if (found.empty()) return std::optional<clients_Row>{};
  return std::optional<clients_Row>(std::move(found.front()));
}

std::vector<crud::SortKey> latest_visit_first() {
  using crud::SortKey;
  // The id, also descending, settles equal visits and clients who have never visited.
  return {SortKey{rows::clients_col::last_visit_at, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Desc},
          SortKey{rows::clients_col::client_id, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Desc}};
}

// The view points into the caller's string, so that string must outlive the result.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

Result<std::vector<ClientWithDue>> attach_amounts_due(ClientsContext& ctx, std::vector<clients_Row> rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.client_id);
  ClientAmountsDue due;
  // Without a loader the map stays empty and every client shows "0.00".
  if (ctx.load_amounts_due) {
    VELMORA_ASSIGN_OR_RETURN(due, ctx.load_amounts_due(ctx.crud, ids));
  }
  std::vector<ClientWithDue> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    // The id is read before the row is moved into the output below.
    auto it = due.find(row.client_id);
    const WideAmount owed = it == due.end() ? 0 : it->second;
    out.push_back(ClientWithDue{std::move(row), format_money_wide(owed)});
  }
  return out;
}

Result<std::optional<ClientWithDue>> lookup_client(ClientsContext& ctx, const ClientsLookupInput& input) {
  std::optional<clients_Row> found;
  // A given id settles the lookup: if it matches nobody, phone and tax id are not tried.
  if (input.client_id) {
    if (*input.client_id < 1) return invalid_input("client_id must be a positive integer");
    VELMORA_ASSIGN_OR_RETURN(found, rows::get_clients_row(ctx.crud, {*input.client_id}));
  } else {
    if (auto phone = normalize_phone_number(view_of(input.phone))) {
      VELMORA_ASSIGN_OR_RETURN(found, first_client_where(ctx.crud, rows::clients_col::phone, *phone, latest_visit_first()));
    }
    // Reached with nothing found both when the phone could not be normalised and when it matched
    // nobody.
    if (!found) {
      auto trimmed = optional_trimmed_text(view_of(input.client_tax_id));
      std::string tax_id = trim_uppercase(trimmed.value_or(""));
      if (!tax_id.empty()) {
        VELMORA_ASSIGN_OR_RETURN(found, first_client_where(ctx.crud, rows::clients_col::client_tax_id, tax_id, latest_visit_first()));
      }
    }
  }
  if (!found) return std::optional<ClientWithDue>{};
  std::vector<clients_Row> one;
  one.push_back(std::move(*found));
  VELMORA_ASSIGN_OR_RETURN(auto with_due, attach_amounts_due(ctx, std::move(one)));
  // One row went in and one comes out for each row, so front() exists.
  return std::optional<ClientWithDue>(std::move(with_due.front()));
}

Result<std::optional<clients_Row>> load_client_rows_by_id(crud::CrudContext& ctx, std::int64_t client_id) {
  return rows::get_clients_row(ctx, {client_id});
}

Result<std::optional<clients_Row>> find_client_by_phone(crud::CrudContext& ctx, std::string_view phone) {
  auto normalized = normalize_phone_number(phone);
  if (!normalized) return std::optional<clients_Row>{};
  // No sort is passed, so unlike in lookup_client the latest visit plays no part when clients
  // share a phone.
  return first_client_where(ctx, rows::clients_col::phone, *normalized, {});
}

}  // namespace velmora::clients
