/*
 * Turns the cells of an imported client sheet into checked rows and keeps the staged rows in step
 * with the stored clients. Cells become a source of eight optional texts; a batch of sources is
 * looked up by phone and tax id in `shop`, and each row is then classed as new, changed or issue
 * against that lookup. The reclassification pass runs the same check again over the rows in
 * `staging`, chunk by chunk, after dropping duplicates. The per-field loops use one index across
 * parallel arrays, so these must all keep the order of ClientImportField.
 */
#include "clients/client_import_checks.hpp"

#include <span>

#include "base/store_time.hpp"
#include "base/text.hpp"
#include "clients/client_fields.hpp"
#include "clients/client_import_rows.hpp"
#include "fiscal/tax_id.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::clients {
namespace {

namespace f = crud::filter;
using rows::clients_Row;

// The view points into `text`, so it must not outlive that string.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Blank input ends as none, so later checks need only ask whether a value is present. A phone is
// trimmed first and then normalised, and the second step can give none as well.
std::optional<std::string> normalized_value(ClientImportField field, std::optional<std::string_view> value) {
  if (field == ClientImportField::Phone) {
    auto trimmed = optional_trimmed_text(value);
    return trimmed ? normalize_phone_number(std::string_view(*trimmed)) : std::nullopt;
  }
  return optional_trimmed_text(value);
}

// The tax id of a source, normalised; none when absent or invalid.
std::optional<std::string> valid_tax_id(const ClientImportSourcePayload& source) {
  // The result has two levels: the outer is empty when the text is not a valid tax id, the inner
  // when there was no tax id. Both end as none here, while validate_client_import_row tells them
  // apart.
  auto tax_id = fiscal::normalize_optional_tax_id(view_of(source.client_tax_id));
  if (!tax_id) return std::nullopt;
  return *tax_id;
}

// The `in` filter compares a list of columns with a list of tuples, so each key becomes a tuple of
// one value.
std::vector<std::vector<boost::json::value>> tuples_of(const std::set<std::string>& keys) {
  std::vector<std::vector<boost::json::value>> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back({boost::json::string(k)});
  return out;
}

// emplace leaves an existing entry untouched, so the preference then decides between the two. As
// that preference ends in the client id, the winner does not depend on the order in which the
// query returns the rows.
void keep_best(std::map<std::string, clients_Row>& best, const std::string& key, const clients_Row& row) {
  auto [at, inserted] = best.emplace(key, row);
  if (!inserted && preferred_import_client(row, at->second)) at->second = row;
}

}  // namespace

ClientImportSourcePayload extract_client_import_source_values(const ClientImportColumns& columns,
                                                              const std::vector<std::string>& cells) {
  ClientImportSourcePayload source;
  for (std::size_t i = 0; i < kClientImportFields.size(); ++i) {
    // A field without a column, or with one past the end of a short row, stays none: column 5 in a
    // row of 4 cells is skipped, not read out of bounds.
    if (!columns[i] || *columns[i] >= cells.size()) continue;
    source.*kSourceMembers[i] = normalized_value(kClientImportFields[i], std::string_view(cells[*columns[i]]));
  }
  return source;
}

ClientImportSourcePayload replace_client_import_source_value(ClientImportSourcePayload source,
                                                             ClientImportField field,
                                                             const std::optional<std::string>& value) {
  // The enum value is the index into the members, and the new value goes through the same
  // normalisation as a cell. Passing none clears the field.
  source.*kSourceMembers[static_cast<std::size_t>(field)] = normalized_value(field, view_of(value));
  return source;
}

bool preferred_import_client(const clients_Row& a, const clients_Row& b) {
  // A timestamp that does not parse counts as no visit.
  auto ta = a.last_visit_at ? parse_timestamp_text(*a.last_visit_at) : std::nullopt;
  auto tb = b.last_visit_at ? parse_timestamp_text(*b.last_visit_at) : std::nullopt;
  if (ta && tb && *ta != *tb) return *ta > *tb;
  // Client 7 with a visit beats client 12 without one. If neither has a visit, or both have the
  // same time, the higher id wins, so 12 beats 7.
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  return a.client_id > b.client_id;
}

Result<ExistingImportClients> load_existing_import_clients(crud::CrudContext& shop,
                                                           const std::vector<ClientImportSourcePayload>& sources) {
  std::set<std::string> phones, tax_ids;
  for (const auto& s : sources) {
    if (s.phone) phones.insert(*s.phone);
    // The source keeps the tax id as it was read, so it is normalised here for the lookup. An
    // invalid one adds no key; its row becomes an issue later.
    if (auto t = valid_tax_id(s)) tax_ids.insert(*t);
  }
  ExistingImportClients out;
  // Each lookup runs only when there are keys for it, so a batch without phones or tax ids reads
  // nothing.
  if (!phones.empty()) {
    crud::RowQuery query;
    query.filter = f::in({rows::clients_col::phone}, tuples_of(phones));
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(shop, query));
    // The filter matched on the phone, so it is present on each client found and can be
    // dereferenced.
    for (const auto& c : found) keep_best(out.by_phone, *c.phone, c);
  }
  if (!tax_ids.empty()) {
    crud::RowQuery query;
    query.filter = f::in({rows::clients_col::client_tax_id}, tuples_of(tax_ids));
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(shop, query));
    for (const auto& c : found) keep_best(out.by_tax_id, *c.client_tax_id, c);
  }
  return out;
}

// The tax id is tried only when the phone finds nothing: a phone of client 3 with a tax id of
// client 9 gives client 3. The pointer leads into the maps of `existing` and is valid only while
// those live.
const clients_Row* find_existing_import_client(const ExistingImportClients& existing,
                                               const std::optional<std::string>& phone,
                                               const std::optional<std::string>& tax_id) {
  if (phone) {
    auto at = existing.by_phone.find(*phone);
    if (at != existing.by_phone.end()) return &at->second;
  }
  if (tax_id) {
    auto at = existing.by_tax_id.find(*tax_id);
    if (at != existing.by_tax_id.end()) return &at->second;
  }
  return nullptr;
}

// An issue row shows the source values as they were read and carries no client id and no
// `existing`, even if a client would have matched. Its id is the raw row index as text, so row 12
// gets "12".
ClientImportRowPayload client_import_issue_row(std::int64_t raw_row_index, const ClientImportSourcePayload& source,
                                               ClientImportField field, std::string reason) {
  ClientImportRowPayload row;
  row.import_row_id = std::to_string(raw_row_index);
  row.raw_row_index = raw_row_index;
  row.status = ImportRowStatus::Issue;
  row.issue_reason = std::move(reason);
  row.issue_field = field;
  for (std::size_t i = 0; i < kRowMembers.size(); ++i) row.*kRowMembers[i] = source.*kSourceMembers[i];
  row.source = source;
  return row;
}

// The checks run in a fixed order, tax id, lengths, then name, and the first failure is the one
// reported. A row with several faults shows the next one only once the first is resolved and the
// row is checked again.
ClientImportRowPayload validate_client_import_row(std::int64_t raw_row_index, const ClientImportSourcePayload& source,
                                                  const ExistingImportClients& existing) {
  auto tax_id = fiscal::normalize_optional_tax_id(view_of(source.client_tax_id));
  if (!tax_id) return client_import_issue_row(raw_row_index, source, ClientImportField::ClientTaxId, "CLIENT_TAX_ID_INVALID");
  // The row's own values, each as the client would take it.
  ClientImportSourcePayload own = source;
  // Only the copy gets the normalised tax id; `source` stays as read and is what the row stores.
  own.client_tax_id = *tax_id;
  for (std::size_t i = 0; i < kSourceMembers.size(); ++i) {
    const auto& value = own.*kSourceMembers[i];
    if (value && count_code_points(*value) > kMaxClientTextLength) {
      return client_import_issue_row(raw_row_index, source, kClientImportFields[i], "INVALID_INPUT");
    }
  }
  const clients_Row* match = nullptr;
  if (own.phone || own.client_tax_id) match = find_existing_import_client(existing, own.phone, own.client_tax_id);
  // A missing name is accepted when the matched client already has one, since that name is kept.
  if (!own.client_name && (!match || !match->client_name)) {
    return client_import_issue_row(raw_row_index, source, ClientImportField::ClientName, "IMPORT_VALUE_REQUIRED");
  }
  ClientImportRowPayload row;
  row.import_row_id = std::to_string(raw_row_index);
  row.raw_row_index = raw_row_index;
  // A match alone makes the row Changed, even if none of its values differs from the client's.
  row.status = match ? ImportRowStatus::Changed : ImportRowStatus::New;
  // Revalidation and the commit's merge both start from `source`, so it must hold the imported
  // values and not the ones filled in below.
  row.source = source;
  // Must list the fields in the order of kRowMembers, as the loop below pairs them by index.
  const std::optional<std::string> clients_Row::*stored[] = {
      &clients_Row::phone,          &clients_Row::client_tax_id, &clients_Row::client_name,
      &clients_Row::email,          &clients_Row::client_city,   &clients_Row::client_address,
      &clients_Row::client_postal_code, &clients_Row::description};
  for (std::size_t i = 0; i < kRowMembers.size(); ++i) {
    const auto& value = own.*kSourceMembers[i];
    // The row's own value wins, and a gap is filled from the matched client: no imported email and
    // a stored one shows the stored one. Without a match a gap stays none.
    row.*kRowMembers[i] = value || !match ? value : (*match).*stored[i];
  }
  if (match) {
    row.client_id = match->client_id;
    row.existing = ClientImportExistingPayload{match->client_id, match->phone, match->client_tax_id, match->client_name};
  }
  return row;
}

// Gives one result per input row, in the same order. A bad row becomes an issue row, while a
// failed read of the clients fails the whole batch.
Result<std::vector<ClientImportRowPayload>> validate_client_import_rows(
    crud::CrudContext& shop, const std::vector<std::pair<std::int64_t, ClientImportSourcePayload>>& rows) {
  std::vector<ClientImportSourcePayload> sources;
  sources.reserve(rows.size());
  for (const auto& r : rows) sources.push_back(r.second);
  VELMORA_ASSIGN_OR_RETURN(auto existing, load_existing_import_clients(shop, sources));
  std::vector<ClientImportRowPayload> out;
  out.reserve(rows.size());
  for (const auto& [index, source] : rows) out.push_back(validate_client_import_row(index, source, existing));
  return out;
}

TextResult<void> reclassify_client_import_rows(crud::CrudContext& staging, crud::CrudContext& shop) {
  // A run that fails returns before the clear at the end, so identities it may have left behind
  // are dropped here first; otherwise rows could count as duplicates of themselves.
  VELMORA_TRY(clear_client_import_seen_identities(staging));
  std::int64_t removed = 0;
  // The walk only changes rows it has read, so the ids read first stay the live rows ahead.
  VELMORA_ASSIGN_OR_RETURN(auto ids, load_client_import_row_ids(staging));
  const std::span<const std::string> all_ids(ids);
  for (std::size_t start = 0; start < all_ids.size(); start += kClientImportChunk) {
    VELMORA_ASSIGN_OR_RETURN(auto chunk, load_client_import_rows_of(staging, client_import_id_page(all_ids, start)));
    std::vector<std::pair<std::int64_t, ClientImportSourcePayload>> kept;
    for (const auto& row : chunk) {
      // The seen identities are not cleared between chunks, so duplicates can be found across
      // them.
      VELMORA_ASSIGN_OR_RETURN(bool duplicate, check_client_import_identity(staging, row.source));
      if (duplicate) {
        VELMORA_TRY(set_client_import_row_removed(staging, row.import_row_id));
        ++removed;
      } else {
        // Only index and source go on, so the earlier status, issue and match of the row are
        // rebuilt from scratch.
        kept.emplace_back(row.raw_row_index, row.source);
      }
    }
    auto checked = validate_client_import_rows(shop, kept);
    // The client side fails with an AppError and this function with a text, hence the conversion.
    if (!checked) return Failure{app_error_display(checked.error())};
    for (const auto& row : *checked) VELMORA_TRY(store_client_import_row(staging, row));
  }
  if (removed > 0) VELMORA_TRY(add_removed_duplicates(staging, removed));
  return clear_client_import_seen_identities(staging);
}

// An import never clears a field: without an imported value the stored one stays. With "A"
// imported and "B" stored the result is "A" when overwriting and "B" when not; with nothing stored
// it is "A" either way.
std::optional<std::string> merge_client_import_value(const std::optional<std::string>& imported,
                                                     const std::optional<std::string>& stored,
                                                     bool overwrite_existing) {
  if (!imported) return stored;
  if (overwrite_existing || !stored) return imported;
  return stored;
}

}  // namespace velmora::clients
