/*
 * Reads and writes text settings in three tables that differ in which columns identify the owner
 * of a row. Small helpers turn an owner's scope into a table, its identifying columns and its key
 * and value columns, so one load, read, insert and save routine serves all three. Reads go through
 * the engine's memo first: a full load fills the memo for the whole owner, and later single reads
 * are answered from it. Saves update first and fall back to an insert. The second namespace
 * touches no database; it merges a map of stored values with a map of defaults through a
 * canonicalizer supplied by the caller.
 */
#include "shop/settings_kv.hpp"

#include <fmt/format.h>

#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/global_settings.hpp"
#include "tables/rows/store_settings.hpp"
#include "tables/rows/terminal_settings.hpp"
#include "tables/shop_schema.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

using crud::ColumnValue;
using crud::ColumnValues;
using crud::SchemaTable;
using crud::SqlValue;

// The reference comes from the engine's lookup by table name, so the names in setting_table_name
// must match the schema exactly.
const SchemaTable& owner_table(const SettingOwner& owner) {
  return crud::shop_table(setting_table_name(owner.scope));
}

// (column, value) pairs of the owner's columns that are not the tenant scope.
ColumnValues owner_pairs(const SettingOwner& owner) {
  // Every pair built here holds a std::string; load_settings relies on that when it unpacks the
  // values with std::get, which throws on another alternative. A global owner adds nothing, since
  // its rows are told apart by tenant and key alone.
  switch (owner.scope) {
    case SettingScope::Global: return {};
    case SettingScope::Store:
      return {ColumnValue{rows::store_settings_col::location_name, SqlValue(owner.location_name)}};
    case SettingScope::Terminal:
      return {ColumnValue{rows::terminal_settings_col::location_name, SqlValue(owner.location_name)},
              ColumnValue{rows::terminal_settings_col::terminal_id, SqlValue(owner.terminal_id)}};
  }
  // Reached only with a value outside the enum. The helpers that switch on the scope all fall back
  // to the global case, so table, columns and owner pairs still agree with each other.
  return {};
}

// Column positions within one scope's table. They are meaningful only together with the table of
// that same scope, as the three tables place key and value after different owner columns.
struct KeyValueColumns {
  std::size_t key;
  std::size_t value;
};

KeyValueColumns key_value_columns(SettingScope scope) {
  switch (scope) {
    case SettingScope::Global: return {rows::global_settings_col::key, rows::global_settings_col::value};
    case SettingScope::Store: return {rows::store_settings_col::key, rows::store_settings_col::value};
    case SettingScope::Terminal: return {rows::terminal_settings_col::key, rows::terminal_settings_col::value};
  }
  return {rows::global_settings_col::key, rows::global_settings_col::value};
}

// Identifies one row: the owner columns followed by the key column. Reads and updates use the
// result as the row's key, while SettingInserter::insert uses it as the start of a new row and
// appends the value.
ColumnValues key_pairs(const SettingOwner& owner, std::string_view key) {
  ColumnValues out = owner_pairs(owner);
  out.push_back(ColumnValue{key_value_columns(owner.scope).key, SqlValue(std::string(key))});
  return out;
}

// The owner's rows as a group of the engine's read memo.
std::string memo_group(const SettingOwner& owner) {
  // The table name leads, so a global, a store and a terminal owner never share a group.
  std::string out(setting_table_name(owner.scope));
  // Both fields are appended whatever the scope, each after a NUL, so that neighbouring parts
  // cannot run together: "ab" with "c" stays apart from "a" with "bc". A store owner for Centro
  // gives "store_settings", NUL, "Centro", NUL.
  for (const auto* part : {&owner.location_name, &owner.terminal_id}) {
    out.push_back('\0');
    out += *part;
  }
  return out;
}

// A cell that holds no text gives "", the same answer load_settings gives for it, so a terminal
// setting reads alike by either path.
std::string text_at(const crud::SqlRow& row, std::size_t column) {
  const auto* text = std::get_if<std::string>(&row[column]);
  return text ? *text : std::string();
}

}  // namespace

// The views point at string literals and stay valid for the whole run. The name both selects the
// schema table and starts the memo group.
std::string_view setting_table_name(SettingScope scope) {
  switch (scope) {
    case SettingScope::Global: return "global_settings";
    case SettingScope::Store: return "store_settings";
    case SettingScope::Terminal: return "terminal_settings";
  }
  return "global_settings";
}

std::string_view setting_scope_name(SettingScope scope) {
  switch (scope) {
    case SettingScope::Global: return "global";
    case SettingScope::Store: return "store";
    case SettingScope::Terminal: return "terminal";
  }
  return "global";
}

SettingOwner global_setting_owner() { return SettingOwner{SettingScope::Global, {}, {}}; }
SettingOwner store_setting_owner(std::string location_name) {
  return SettingOwner{SettingScope::Store, std::move(location_name), {}};
}
SettingOwner terminal_setting_owner(std::string location_name, std::string terminal_id) {
  return SettingOwner{SettingScope::Terminal, std::move(location_name), std::move(terminal_id)};
}

// Filters on the owner columns, reads two columns and leaves the full map in the memo. A failing
// query returns before the memo is touched, so a partial map is never remembered.
Result<SettingMap> load_settings(crud::CrudContext& ctx, const SettingOwner& owner) {
  const SchemaTable& table = owner_table(owner);
  std::vector<crud::FilterNode> terms;
  for (auto& pair : owner_pairs(owner))
    terms.push_back(crud::filter::eq(pair.column, boost::json::value(std::get<std::string>(pair.value))));
  crud::RowQuery query;
  // For a global owner the list of terms is empty, which leaves the filter without any condition
  // of its own.
  query.filter = crud::filter::all(std::move(terms));
  const KeyValueColumns columns = key_value_columns(owner.scope);
  // The order here fixes the indexes used in the callback: 0 is the key and 1 is the value.
  const std::size_t read[] = {columns.key, columns.value};
  SettingMap out;
  // Only the key and value columns, read in place; a cell that is not text reads as "".
  VELMORA_TRY(crud::query_columns_in_place(ctx, table, query, read, [&](const crud::StatementRow& row) -> Result<void> {
    // Rows come in key order: each lands at the end.
    out.insert_or_assign(out.end(), std::string(row.text_or_empty(0)), std::string(row.text_or_empty(1)));
    return {};
  }));
  // Remembering the complete group also settles the keys that are not in it: a later read_setting
  // for an absent key is answered without another statement.
  crud::remember_group(ctx, table, memo_group(owner), out);
  return out;
}

// Answers from the memo when it can. Otherwise a global or store owner is loaded whole, and a
// terminal owner is read one row at a time.
Result<std::optional<std::string>> read_setting(crud::CrudContext& ctx, const SettingOwner& owner,
                                                std::string_view key) {
  // One read per setting while the transaction changes nothing.
  const std::string group = memo_group(owner);
  const SchemaTable& table = owner_table(owner);
  // Two levels of optional meet here: the outer one tells whether the memo has an answer, the
  // inner one whether the row exists. A remembered absence is therefore returned as an answer and
  // does not lead to a new read.
  if (auto kept = crud::recall_read(ctx, table, group, key)) return std::move(*kept);
  if (owner.scope != SettingScope::Terminal) {
    // A call reads several of its shop's or store's settings: all of them in one statement.
    VELMORA_ASSIGN_OR_RETURN(auto all, load_settings(ctx, owner));
    // The map belongs to this call, the memo having been filled inside load_settings, so the found
    // value can be moved out.
    auto found = all.find(key);
    if (found == all.end()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(found->second));
  }
  VELMORA_ASSIGN_OR_RETURN(auto row, crud::get_row_by_key(ctx, table, key_pairs(owner, key)));
  std::optional<std::string> value;
  if (row) value = text_at(*row, key_value_columns(owner.scope).value);
  // An empty optional is remembered too, so asking again for a missing terminal key costs no
  // second statement.
  crud::remember_read(ctx, table, group, key, value);
  return value;
}

// Builds an inserter for a single row. For many keys of one owner, keep one SettingInserter
// instead, so the statement is prepared once.
Result<void> insert_setting(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                            std::string_view value, crud::ReferenceChecks* checked) {
  SettingInserter inserter(ctx, owner, checked);
  return inserter.insert(key, value);
}

// Defined here so that the header needs no knowledge of the engine's inserter type.
struct SettingInserter::Rows {
  crud::RowInserter inserter;
};

// owner_ is declared before rows_ in the class and is therefore initialized first; the table is
// chosen from the member because the parameter has already been moved from. Swapping the two
// declarations would make owner_table read an unconstructed owner.
SettingInserter::SettingInserter(crud::CrudContext& ctx, SettingOwner owner, crud::ReferenceChecks* checked)
    : owner_(std::move(owner)), rows_(std::make_unique<Rows>(Rows{crud::RowInserter(ctx, owner_table(owner_), checked)})) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Rows
// type.
SettingInserter::~SettingInserter() = default;

Result<void> SettingInserter::insert(std::string_view key, std::string_view value) {
  ColumnValues changes = key_pairs(owner_, key);
  changes.push_back(ColumnValue{key_value_columns(owner_.scope).value, SqlValue(std::string(value))});
  return rows_->inserter.add(std::move(changes));
}

Result<void> save_setting(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                          std::string_view value) {
  const SchemaTable& table = owner_table(owner);
  // The patch carries the value column alone; the owner and key columns only select the row.
  ColumnValues patch{ColumnValue{key_value_columns(owner.scope).value, SqlValue(std::string(value))}};
  VELMORA_ASSIGN_OR_RETURN(auto updated, crud::update_row(ctx, table, key_pairs(owner, key), std::move(patch)));
  if (updated) return {};
  // Reached when the update found no row. A failed update has already returned its error above, so
  // it never turns into an insert.
  return insert_setting(ctx, owner, key, value);
}

Result<SettingMap> load_global_settings(crud::CrudContext& ctx) { return load_settings(ctx, global_setting_owner()); }

Result<SettingMap> load_store_settings(crud::CrudContext& ctx, std::string_view location_name) {
  return load_settings(ctx, store_setting_owner(std::string(location_name)));
}

Result<SettingMap> load_terminal_settings(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view terminal_id) {
  return load_settings(ctx, terminal_setting_owner(std::string(location_name), std::string(terminal_id)));
}

Result<std::string> require_store_setting(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(auto value, read_setting(ctx, store_setting_owner(std::string(location_name)), key));
  // Only a missing row is an error. A row whose value is "" passes and returns the empty string.
  if (!value) return new_app_error(errc::RUNTIME_STATE_INVALID, fmt::format("store_settings.{} is required", key));
  return std::move(*value);
}

Result<StoreSettingsByLocation> load_store_settings_of_keys(crud::CrudContext& ctx,
                                                            std::span<const std::string_view> keys) {
  std::vector<std::vector<boost::json::value>> tuples;
  for (auto key : keys) tuples.push_back({boost::json::value(key)});
  crud::RowQuery query;
  query.filter = crud::filter::in({rows::store_settings_col::key}, std::move(tuples));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_store_settings_rows(ctx, query));
  StoreSettingsByLocation out;
  // A location appears in the result only if it has at least one of the keys, so callers must
  // expect absent locations as well as absent keys inside a location. The location name is copied
  // because it indexes the outer map, while key and value are moved out of the row.
  for (auto& row : found) out[row.location_name].insert_or_assign(std::move(row.key), std::move(row.value));
  return out;
}

Result<std::string> read_store_timezone(crud::CrudContext& ctx, std::string_view location_name) {
  return require_store_setting(ctx, location_name, kStoreTimezoneSettingKey);
}

Result<void> save_global_setting(crud::CrudContext& ctx, std::string_view key, std::string_view value) {
  return save_setting(ctx, global_setting_owner(), key, value);
}

Result<void> save_store_setting(crud::CrudContext& ctx, std::string_view location_name, std::string_view key,
                                std::string_view value) {
  return save_setting(ctx, store_setting_owner(std::string(location_name)), key, value);
}

Result<void> save_terminal_setting(crud::CrudContext& ctx, std::string_view location_name,
                                   std::string_view terminal_id, std::string_view key, std::string_view value) {
  return save_setting(ctx, terminal_setting_owner(std::string(location_name), std::string(terminal_id)), key,
                      value);
}

SettingMap string_map_from_pairs(std::span<const SettingPair> pairs) {
  SettingMap out;
  for (const auto& [key, value] : pairs) out.insert_or_assign(std::string(key), std::string(value));
  return out;
}

// Tests presence, not content: a key stored with "" succeeds. The value is returned as a copy,
// independent of the map.
TextResult<std::string> require_map_value(const SettingMap& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return Failure{fmt::format("{} is required", key)};
  return it->second;
}

// " TRUE " becomes "true", whereas "1" or "yes" is refused. The failure text names the key and
// leaves the value out.
TextResult<std::string> parse_bool_setting(std::string_view key, std::string_view value) {
  std::string normalized = trim_lowercase(value);
  if (normalized == "true" || normalized == "false") return normalized;
  return Failure{fmt::format("{} is invalid", key)};
}

TextResult<std::string> require_non_empty_setting(std::string_view key, std::string_view value) {
  std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return Failure{fmt::format("{} is required", key)};
  // trimmed is a view into the caller's text, so the result is copied into a string of its own.
  return std::string(trimmed);
}

}  // namespace velmora


#include <fmt/format.h>

#include "base/log.hpp"

namespace velmora::settings_kv {

// Walks the defaults, not the stored map, which is why a stored key without a default never
// reaches the sink. Pairs already handed over before a failure stay with the sink, so a caller
// that needs all or nothing must discard them itself.
TextResult<void> resolve_stored_settings(const SettingsMap& defaults, const SettingsMap& stored,
                                         const Canonicalizer& canonicalize,
                                         const std::function<void(std::string key, std::string value)>& sink) {
  for (const auto& [key, fallback] : defaults) {
    auto checked = canonicalize(key, fallback);
    if (!checked) return std::move(checked).error();
    // Checked even when a stored value would replace the default, so a faulty default shows up
    // whatever the table holds. A default of "ON" whose canonical form is "on" ends the loop here.
    if (*checked != fallback) return fmt::format("default {} is not canonical", key);
    std::string value = fallback;
    if (auto it = stored.find(key); it != stored.end()) {
      auto canonical = canonicalize(key, it->second);
      if (canonical) {
        value = std::move(*canonical);
      } else {
        // A refused stored value does not fail the call: value still holds the default and the
        // loop goes on.
        logging::warn("velmora_pos_fixed::settings_kv", "invalid stored setting replaced by its default",
                      {{"key", key}, {"error", canonical.error()}});
      }
    }
    sink(key, std::move(value));
  }
  return {};
}

TextResult<SettingsMap> resolve_settings_with_defaults(const SettingsMap& defaults, const SettingsMap& stored,
                                                       const Canonicalizer& canonicalize) {
  SettingsMap out;
  // Default keys are unique in their map, so emplace never meets an existing key. On failure the
  // partly filled map is dropped with this frame and only the error text leaves.
  auto done = resolve_stored_settings(defaults, stored, canonicalize,
                                      [&](std::string key, std::string value) { out.emplace(std::move(key), std::move(value)); });
  if (!done) return std::move(done).error();
  return out;
}

}  // namespace velmora::settings_kv
