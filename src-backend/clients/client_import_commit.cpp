/*
 * Writes the staged import rows into the clients, page by page, and counts what was created and
 * updated. Nothing is written unless there are rows and none of them is an issue. For each page
 * the matched clients are read once into a map; a row with a client id is merged into its entry
 * there, and a row without one is inserted. One ClientWrites object serves the whole run, and any
 * failure returns at once, leaving the rollback to the caller's transaction.
 */
#include "clients/client_import_commit.hpp"

#include <map>
#include <set>
#include <span>

#include "clients/client_fields.hpp"
#include "clients/client_import_checks.hpp"
#include "clients/client_import_rows.hpp"
#include "clients/client_register.hpp"
#include "database/unique_violations.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/row_routines.hpp"

namespace velmora::clients {
namespace {

namespace f = crud::filter;
using rows::clients_Row;

// The three arrays below pair up by index with each other, with kSourceMembers and kRowMembers,
// and with the policies. A field added or moved in one must be added or moved in all, or values
// land in the wrong column.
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

// Compares just the eight importable fields, so a difference in another column does not count as a
// change.
bool same_fields(const clients_Row& a, const clients_Row& b) {
  for (auto m : kStored) {
    if (a.*m != b.*m) return false;
  }
  return true;
}

Result<std::map<std::int64_t, clients_Row>> load_matched(crud::CrudContext& shop,
                                                         const std::vector<ClientImportRowPayload>& page) {
  // A set, because several rows of a page can match the same client.
  std::set<std::int64_t> ids;
  for (const auto& row : page) {
    if (row.client_id) ids.insert(*row.client_id);
  }
  std::map<std::int64_t, clients_Row> out;
  // A page of new rows only needs no query.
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
  // A client that was not found is simply missing from the map; the caller turns that into an
  // error.
  return out;
}

// The commit's client writes: the new clients through one kept insert
// without reading them back, the matched ones through one kept update from
// the row as read (or last written) in this transaction, without reading it
// again. The kept row's `updated_at` stays as read; no patch writes it.
class ClientWrites {
 public:
  // The context is kept as a pointer, so `shop` must outlive this object.
  explicit ClientWrites(crud::CrudContext& shop)
      : shop_(&shop),
        inserter_(shop, crud::record_table<clients_Row>()),
        updater_(shop, crud::record_table<clients_Row>()) {}

  Result<void> create(rows::clients_Changes fields) {
    VELMORA_ASSIGN_OR_RETURN(auto pairs, rows::encode_clients_changes(std::move(fields)));
    return inserter_.add(std::move(pairs));
  }

  // True when a stored field changed; `current` becomes the row as stored.
  Result<bool> update(clients_Row& current, rows::clients_Patch patch) {
    const auto& table = crud::record_table<clients_Row>();
    // The row is encoded to its stored form so that the updater can compare the patch with it, and
    // so that the written values can be laid over it afterwards.
    VELMORA_ASSIGN_OR_RETURN(auto stored, rows::encode_clients_row(current));
    VELMORA_ASSIGN_OR_RETURN(auto pairs, rows::encode_clients_patch(std::move(patch)));
    VELMORA_ASSIGN_OR_RETURN(auto key, rows::encode_clients_key({current.client_id}));
    VELMORA_ASSIGN_OR_RETURN(auto key_values, crud::complete_primary_key(*shop_, table, key));
    VELMORA_ASSIGN_OR_RETURN(auto written, updater_.apply(key_values, stored, std::move(pairs)));
    // Nothing was written, so `current` already equals the stored row.
    if (written.empty()) return false;
    // Laying the written columns over the encoded row and decoding it again gives the new state of
    // the client without a read.
    for (auto& cv : written) stored[cv.column] = std::move(cv.value);
    VELMORA_ASSIGN_OR_RETURN(auto record, rows::decode_clients_row(stored));
    // Has to be compared before `current` is replaced. A write that touched none of the eight
    // fields gives false.
    const bool changed = !same_fields(record, current);
    current = std::move(record);
    return changed;
  }

 private:
  crud::CrudContext* shop_;
  crud::RowInserter inserter_;
  crud::RowUpdater updater_;
};

// The matched client's fields merged under the policies; true when one changed.
Result<bool> update_matched(ClientWrites& writes, const ClientImportRowPayload& row, clients_Row& current,
                            const ClientImportPolicies& policies) {
  ClientsUpdateInput input;
  input.client_id = current.client_id;
  for (std::size_t i = 0; i < std::size(kUpdate); ++i) {
    // Takes the imported values from `source`, since the row's own members were filled from the
    // client at validation and could carry outdated values. std::in_place wraps the merged value
    // even when it is none, so each field is handed over as given.
    input.*kUpdate[i] = ClearableText(
        std::in_place, merge_client_import_value(row.source.*kSourceMembers[i], current.*kStored[i], policies[i]));
  }
  VELMORA_ASSIGN_OR_RETURN(auto patch, build_client_changes(input, current));
  // The result is tested by hand, not through the macro, so that a unique violation can be mapped
  // to its own error before it is returned.
  auto changed = writes.update(current, std::move(patch));
  if (!changed) return db::map_unique_violation(std::move(changed).error());
  return *changed;
}

Result<void> create_client(ClientWrites& writes, const ClientImportRowPayload& row) {
  ClientsCreateInput input;
  // A row without a match has only its own values in these members, with the tax id already
  // normalised.
  for (std::size_t i = 0; i < std::size(kCreate); ++i) input.*kCreate[i] = row.*kRowMembers[i];
  VELMORA_ASSIGN_OR_RETURN(auto fields, build_new_client(input));
  auto inserted = writes.create(std::move(fields));
  if (!inserted) return db::map_unique_violation(std::move(inserted).error());
  return {};
}

}  // namespace

Result<ClientImportCommitPayload> commit_client_import_rows(crud::CrudContext& shop,
                                                            const ClientImportPolicies& policies,
                                                            const ClientImportProgress& progress,
                                                            crud::CrudContext& staging) {
  // Both counts are taken before the first write, so a refused commit has changed nothing. Staging
  // calls fail with a text, which is why each is wrapped by hand here.
  auto total = count_client_import_rows(staging, std::nullopt);
  if (!total) return staging_failure(std::move(total).error());
  if (*total == 0) return invalid_input("rows are required");
  auto issues = count_client_import_rows(staging, ImportRowStatus::Issue);
  if (!issues) return staging_failure(std::move(issues).error());
  if (*issues > 0) return invalid_input("import issue rows must be resolved before commit");

  ClientImportCommitPayload counts;
  std::int64_t processed = 0;
  auto report = [&]() -> Result<void> {
    auto written = progress(processed);
    if (!written) return staging_failure(std::move(written).error());
    return {};
  };
  ClientWrites writes(shop);
  auto ids = load_client_import_row_ids(staging);
  if (!ids) return staging_failure(std::move(ids).error());
  const std::span<const std::string> all_ids(*ids);
  for (std::size_t start = 0; start < all_ids.size(); start += kClientImportChunk) {
    auto page = load_client_import_rows_of(staging, client_import_id_page(all_ids, start));
    if (!page) return staging_failure(std::move(page).error());
    // Read anew for each page, so a client that an earlier page updated is merged from its newer
    // state.
    VELMORA_ASSIGN_OR_RETURN(auto matched, load_matched(shop, *page));
    for (const auto& row : *page) {
      if (row.client_id) {
        auto at = matched.find(*row.client_id);
        // The client matched at validation no longer exists; the run ends instead of creating it
        // again.
        if (at == matched.end()) return client_not_found();
        // The map entry is updated in place. If two rows of a page match client 5, the second
        // merges with the result of the first.
        VELMORA_ASSIGN_OR_RETURN(bool changed, update_matched(writes, row, at->second, policies));
        if (changed) counts.updated += 1;
      } else {
        VELMORA_TRY(create_client(writes, row));
        counts.created += 1;
      }
      // Counts rows that changed nothing as well, so it can exceed created plus updated.
      ++processed;
      if (processed % kClientImportProgressEvery == 0) VELMORA_TRY(report());
    }
  }
  // Covers the remainder: 250 rows report 100 and 200 in the loop and 250 here. With exactly 200
  // rows, 200 is reported twice.
  VELMORA_TRY(report());
  return counts;
}

}  // namespace velmora::clients
