#include "clients/client_import_commit.hpp"

#include <map>
#include <set>

#include "clients/client_fields.hpp"
#include "clients/client_import_checks.hpp"
#include "clients/client_import_rows.hpp"
#include "clients/client_register.hpp"
#include "database/unique_violations.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::clients {
namespace {

namespace f = crud::filter;
using rows::clients_Row;

constexpr std::optional<std::string> clients_Row::*kStored[] = {
    &clients_Row::phone,          &clients_Row::client_tax_id, &clients_Row::client_name,
    &clients_Row::email,          &clients_Row::client_city,   &clients_Row::client_address,
    &clients_Row::client_postal_code, &clients_Row::description};
constexpr ClearableText ClientsUpdateInput::*kUpdate[] = {
    &ClientsUpdateInput::phone,          &ClientsUpdateInput::client_tax_id, &ClientsUpdateInput::client_name,
    &ClientsUpdateInput::email,          &ClientsUpdateInput::client_city,   &ClientsUpdateInput::client_address,
    &ClientsUpdateInput::client_postal_code, &ClientsUpdateInput::description};
constexpr std::optional<std::string> ClientsCreateInput::*kCreate[] = {
    &ClientsCreateInput::phone,          &ClientsCreateInput::client_tax_id, &ClientsCreateInput::client_name,
    &ClientsCreateInput::email,          &ClientsCreateInput::client_city,   &ClientsCreateInput::client_address,
    &ClientsCreateInput::client_postal_code, &ClientsCreateInput::description};

AppError staging_failure(std::string text) { return db_unavailable(std::move(text)); }

bool same_fields(const clients_Row& a, const clients_Row& b) {
  for (auto m : kStored) {
    if (a.*m != b.*m) return false;
  }
  return true;
}

Result<std::map<std::int64_t, clients_Row>> load_matched(crud::CrudContext& shop,
                                                         const std::vector<ClientImportRowPayload>& page) {
  std::set<std::int64_t> ids;
  for (const auto& row : page) {
    if (row.client_id) ids.insert(*row.client_id);
  }
  std::map<std::int64_t, clients_Row> out;
  if (ids.empty()) return out;
  std::vector<std::vector<boost::json::value>> tuples;
  for (auto id : ids) tuples.push_back({boost::json::value(id)});
  crud::RowQuery query;
  query.filter = f::in({rows::clients_col::client_id}, std::move(tuples));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(shop, query));
  for (auto& c : found) {
    auto id = c.client_id;
    out.emplace(id, std::move(c));
  }
  return out;
}

}  // namespace

Result<ClientImportCommitPayload> commit_client_import_rows(crud::CrudContext& shop,
                                                            const ClientImportPolicies& policies,
                                                            const ClientImportProgress& progress,
                                                            crud::CrudContext& staging) {
  auto summary = summarize_client_import_rows(staging);
  if (!summary) return staging_failure(std::move(summary).error());
  if (summary->total == 0) return invalid_input("rows are required");
  if (summary->issue > 0) return invalid_input("import issue rows must be resolved before commit");

  ClientImportCommitPayload counts;
  std::int64_t processed = 0;
  std::int64_t after = 0;
  auto report = [&]() -> Result<void> {
    auto written = progress(processed);
    if (!written) return staging_failure(std::move(written).error());
    return {};
  };
  while (true) {
    auto page = load_client_import_rows_after(staging, after, kClientImportChunk);
    if (!page) return staging_failure(std::move(page).error());
    if (page->empty()) break;
    VELMORA_ASSIGN_OR_RETURN(auto matched, load_matched(shop, *page));
    for (const auto& row : *page) {
      after = row.raw_row_index;
      if (row.client_id) {
        auto at = matched.find(*row.client_id);
        if (at == matched.end()) return client_not_found();
        const clients_Row& current = at->second;
        ClientsUpdateInput input;
        input.client_id = current.client_id;
        for (std::size_t i = 0; i < std::size(kUpdate); ++i) {
          input.*kUpdate[i] =
              ClearableText(std::in_place, merge_client_import_value(row.source.*kSourceMembers[i], current.*kStored[i],
                                                                     policies[i]));
        }
        VELMORA_ASSIGN_OR_RETURN(auto patch, build_client_changes(input, current));
        auto updated = rows::update_clients_row(shop, {current.client_id}, std::move(patch));
        if (!updated) return db::map_unique_violation(std::move(updated).error());
        if (!*updated) return client_not_found();
        if (!same_fields(**updated, current)) counts.updated += 1;
        at->second = std::move(**updated);
      } else {
        ClientsCreateInput input;
        for (std::size_t i = 0; i < std::size(kCreate); ++i) input.*kCreate[i] = row.*kRowMembers[i];
        VELMORA_ASSIGN_OR_RETURN(auto fields, build_new_client(input));
        auto inserted = rows::insert_clients_row(shop, std::move(fields));
        if (!inserted) return db::map_unique_violation(std::move(inserted).error());
        counts.created += 1;
      }
      ++processed;
      if (processed % kClientImportProgressEvery == 0) VELMORA_TRY(report());
    }
  }
  VELMORA_TRY(report());
  return counts;
}

}  // namespace velmora::clients
