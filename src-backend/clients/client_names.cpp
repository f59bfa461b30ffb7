/*
 * Turns client names into the word-tail rows of query_client_names and rewrites those rows on
 * request. A rebuild decodes the given keys into client ids, deletes the name rows of those ids,
 * reads the current names, folds each one, cuts it into tails and inserts a row per tail. The full
 * rebuild walks the clients by ascending id and hands each page to the same keyed rebuild. Keyword
 * search folds its input with the same function, so any change to folding needs a full rebuild
 * before stored tails and keywords agree again.
 */
#include "clients/client_names.hpp"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "tables/rows/clients.hpp"
#include "tables/rows/query_client_names.hpp"

namespace velmora::clients {
namespace {

bool is_mark(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  return (mask & U_GC_M_MASK) != 0;
}

bool is_name_character(UChar32 c) {
  // ASCII is decided by plain ranges; an underscore is no name character, so "Müller_2" folds to
  // two words.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Each stale key is the one client_id of its row; a key of another shape is
// corrupt and fails the rebuild, so the transaction does not commit.
Result<std::vector<std::int64_t>> ids_of(const std::vector<crud::SqlRow>& keys) {
  std::vector<std::int64_t> ids;
  ids.reserve(keys.size());
  for (const auto& key : keys) {
    // The length is checked before front() is called, so an empty key never reaches the type
    // check.
    if (key.size() != 1)
      return db_unavailable(fmt::format("invalid length {}, expected {}", key.size(),
                                        key.empty() ? "a tuple of size 1" : "fewer elements in array"));
    const auto* id = std::get_if<std::int64_t>(&key.front());
    if (!id) return db_unavailable(fmt::format("invalid type: {}, expected i64", crud::storage_class_name(key.front())));
    ids.push_back(*id);
  }
  return ids;
}

crud::FilterNode client_ids_filter(std::size_t id_column, const std::vector<std::int64_t>& ids) {
  std::vector<std::vector<boost::json::value>> tuples;
  for (auto id : ids) tuples.push_back({boost::json::value(id)});
  return crud::filter::in({id_column}, std::move(tuples));
}

}  // namespace

std::string fold_client_name(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the result independent of the machine's language settings. ICU lowers by
  // context, so a capital sigma at the end of a word becomes ς.
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(lowered, status) : lowered;
  // If the normalizer is missing or fails, the lowered text is used undecomposed, and precomposed
  // letters then keep their accents.
  if (U_FAILURE(status)) decomposed = lowered;
  icu::UnicodeString out;
  // Steps by code point, so a character outside the BMP advances i by 2 units.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    // Marks are skipped before the separator test; otherwise the accent split off from "é" would
    // put a space inside the word.
    if (is_mark(c)) continue;
    if (is_name_character(c)) {
      out.append(c);
    } else if (out.length() > 0 && out.charAt(out.length() - 1) != u' ') {
      out.append(u' ');
    }
  }
  if (out.length() > 0 && out.charAt(out.length() - 1) == u' ') out.truncate(out.length() - 1);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::vector<std::string> client_name_tails(std::string_view folded) {
  std::set<std::string> tails;
  if (folded.empty()) return {};
  tails.emplace(folded);
  // For "cafe rio azul" the spaces at 4 and 8 give the tails starting at 5 and 9. A space in last
  // position gives none, so no tail is empty.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == ' ' && i + 1 < folded.size()) tails.emplace(folded.substr(i + 1));
  }
  return {tails.begin(), tails.end()};
}

Result<void> rebuild_client_names(crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys) {
  VELMORA_ASSIGN_OR_RETURN(const auto ids, ids_of(keys));
  if (ids.empty()) return {};
  const auto& names = crud::shop_table("query_client_names");
  // The delete covers every given id, while only clients still found below get new rows; a deleted
  // client therefore ends with none.
  VELMORA_TRY(crud::delete_rows(ctx, names, client_ids_filter(rows::query_client_names_col::client_id, ids)));
  crud::RowQuery query;
  query.filter = client_ids_filter(rows::clients_col::client_id, ids);
  // Only the id and the folded name of each client, read in place.
  const std::array<std::size_t, 2> columns{rows::clients_col::client_id, rows::clients_col::client_name};
  std::vector<std::pair<std::int64_t, std::string>> folded;
  folded.reserve(ids.size());
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::record_table<rows::clients_Row>(), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.integer(0));
                                             std::string_view name;
                                             // A NULL name folds like an empty one and has no
                                             // tails, so that client gets no name row.
                                             if (!row.is_null(1)) {
                                               VELMORA_ASSIGN_OR_RETURN(name, row.text(1));
                                             }
                                             folded.emplace_back(id, fold_client_name(name));
                                             return {};
                                           }));
  // One insert statement for every name row, none read back.
  crud::RowInserter inserter(ctx, names);
  for (const auto& [id, name] : folded) {
    for (auto& tail : client_name_tails(name)) {
      VELMORA_ASSIGN_OR_RETURN(auto pairs, rows::encode_query_client_names_changes({id, std::move(tail)}));
      VELMORA_TRY(inserter.add(std::move(pairs)));
    }
  }
  return {};
}

Result<void> rebuild_all_client_names(crud::CrudContext& ctx) {
  const std::size_t id_column = rows::clients_col::client_id;
  std::int64_t bound = 0;
  for (;;) {
    crud::RowQuery page;
    // Pages continue after the last id seen instead of using an offset. The ascending sort is
    // required for this, because back() must hold the greatest id of the page. With 600 clients
    // the pages hold 256, 256 and 88 rows, and a fourth, empty one ends the loop.
    page.filter = crud::filter::compare(id_column, crud::CompareOp::Gt, boost::json::value(bound));
    page.sort = {crud::SortKey{id_column}};
    page.limit = 256;
    VELMORA_ASSIGN_OR_RETURN(auto clients, rows::query_clients_rows(ctx, page));
    if (clients.empty()) return {};
    std::vector<crud::SqlRow> keys;
    for (const auto& c : clients) keys.push_back({crud::SqlValue{c.client_id}});
    VELMORA_TRY(rebuild_client_names(ctx, keys));
    bound = clients.back().client_id;
  }
}

}  // namespace velmora::clients
