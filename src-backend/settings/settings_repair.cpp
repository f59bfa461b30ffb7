#include "settings/settings_repair.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "fiscal/fiscal_settings.hpp"
#include "tables/column_value.hpp"
#include "tables/row_codec.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/global_settings.hpp"
#include "tables/rows/printers.hpp"
#include "tables/rows/store_locations.hpp"
#include "tables/rows/store_settings.hpp"
#include "tables/rows/terminal_settings.hpp"
#include "tables/rows/terminals.hpp"
#include "tables/shop_schema.hpp"
#include "tables/sql_value.hpp"
#include "database/db_connection.hpp"
#include "base/log.hpp"
#include "preferences/setting_defaults.hpp"
#include "preferences/shortcut_map.hpp"
#include "print/print_command.hpp"
#include "settings/print_targets.hpp"
#include "settings/setting_routing.hpp"
#include "settings/stored_setting_values.hpp"
#include "shop/shop_context.hpp"

namespace velmora::settings {

namespace {

constexpr std::string_view kLogTarget = "velmora_pos_fixed::settings_kv";
constexpr std::string_view kReplaced = "invalid stored setting replaced by its default";

using LocationKey = std::tuple<std::string, std::string, std::string>;               // tax_id, store_type, location
using TerminalKey = std::tuple<std::string, std::string, std::string, std::string>;  // ... terminal_id

struct Change {
  SettingOwner owner;
  std::string key;
  std::string value;
};

// Terminals mostly hold the same stored map: one copy is shared by them.
using SharedMap = std::shared_ptr<const SettingMap>;

struct TerminalKeyHash {
  std::size_t operator()(const TerminalKey& key) const {
    const std::hash<std::string> hash;
    return ((hash(std::get<0>(key)) * 31 + hash(std::get<1>(key))) * 31 + hash(std::get<2>(key))) * 31 +
           hash(std::get<3>(key));
  }
};
// Only looked up by key: a hash map.
using TerminalMaps = std::unordered_map<TerminalKey, SharedMap, TerminalKeyHash>;

struct StoredRows {
  std::vector<rows::store_locations_Row> locations;
  std::vector<rows::terminals_Row> terminals;
  std::map<std::pair<std::string, std::string>, SettingMap> global;
  std::map<LocationKey, SettingMap> store;
  TerminalMaps terminal;
};

template <class T>
TextResult<T> or_display(Result<T> result) {
  if (!result.ok()) return Failure{app_error_display(result.error())};
  return std::move(result).value();
}

void warn_replaced(std::string_view key, std::string_view error) {
  logging::warn(kLogTarget, kReplaced, {{"key", std::string(key)}, {"error", std::string(error)}});
}

const SettingMap& map_or_empty(const auto& maps, const auto& key) {
  static const SettingMap empty;
  auto it = maps.find(key);
  return it == maps.end() ? empty : it->second;
}

const SettingMap& terminal_map_or_empty(const TerminalMaps& maps, const TerminalKey& key) {
  static const SettingMap empty;
  auto it = maps.find(key);
  return it == maps.end() ? empty : *it->second;
}

// Terminals whose maps were built apart but hold the same settings share one
// copy again (most terminals of a shop hold the same map).
void share_equal_maps(TerminalMaps& maps) {
  SharedMap last;
  for (auto& [key, map] : maps) {
    if (last && map != last && *map == *last) map = last;
    last = map;
  }
}

// Builds each terminal's stored map while its rows stream by. Rows come in
// storage order: mostly grouped by terminal and sorted by key, so a
// terminal's rows are compared in place with the previous terminal's map and
// share it when they match all through. A terminal that differs gets a map of
// its own, shared again when it ends up equal to the previous terminal's.
// Rows of a terminal met again after its group ended are kept aside and
// applied once at the end, so an interleaved table costs one copy per
// terminal, not one per row.
class TerminalMapReader {
 public:
  explicit TerminalMapReader(TerminalMaps& out) : out_(out) {}

  // Each text is checked as the record decoder checks it; a text equal to one
  // already checked is not checked again.
  Result<void> add(const crud::StatementRow& row) {
    bool same_terminal = started_;
    for (std::size_t i = 0; i < owner_.size(); ++i) {
      VELMORA_ASSIGN_OR_RETURN(std::string_view field, row.text(i, owner_[i]));
      if (same_terminal && field == owner_[i]) continue;
      if (same_terminal) {
        finish();
        same_terminal = false;
      }
      owner_[i].assign(field);
    }
    if (!same_terminal) start();
    if (late_) {
      VELMORA_ASSIGN_OR_RETURN(std::string_view key, row.text(4));
      VELMORA_ASSIGN_OR_RETURN(std::string_view value, row.text(5));
      late_->emplace_back(key, value);
      return {};
    }
    if (!own_ && next_ != shared_->end()) {
      VELMORA_ASSIGN_OR_RETURN(std::string_view key, row.text(4, next_->first));
      VELMORA_ASSIGN_OR_RETURN(std::string_view value, row.text(5, next_->second));
      if (key == next_->first && value == next_->second) {
        ++next_;
        return {};
      }
      return add_own(key, value);
    }
    VELMORA_ASSIGN_OR_RETURN(std::string_view key, row.text(4));
    VELMORA_ASSIGN_OR_RETURN(std::string_view value, row.text(5));
    return add_own(key, value);
  }

  // The last group ended: late rows join their terminals' maps (a later
  // row's value wins, as in storage order).
  void end() {
    finish();
    for (auto& [key, rows] : late_rows_) {
      auto& slot = out_[key];
      auto whole = std::make_shared<SettingMap>(*slot);
      for (auto& [k, v] : rows) (*whole)[std::move(k)] = std::move(v);
      slot = std::move(whole);
    }
    if (!late_rows_.empty()) share_equal_maps(out_);
    late_rows_.clear();
  }

  void finish() {
    if (!started_) return;
    if (late_) {
      late_ = nullptr;
      return;
    }
    if (!own_ && next_ != shared_->end()) own_ = std::make_shared<SettingMap>(shared_->begin(), next_);
    SharedMap map = own_ ? SharedMap(std::move(own_)) : shared_;
    if (last_ && map != last_ && *map == *last_) map = last_;
    out_[TerminalKey{owner_[0], owner_[1], owner_[2], owner_[3]}] = map;
    last_ = std::move(map);
    own_.reset();
  }

 private:
  void start() {
    started_ = true;
    own_.reset();
    TerminalKey key{owner_[0], owner_[1], owner_[2], owner_[3]};
    if (out_.contains(key)) {  // rows out of their group
      late_ = &late_rows_[std::move(key)];
      return;
    }
    shared_ = last_ ? last_ : empty_;
    next_ = shared_->begin();
  }

  Result<void> add_own(std::string_view key, std::string_view value) {
    if (!own_) own_ = std::make_shared<SettingMap>(shared_->begin(), next_);
    (*own_)[std::string(key)] = std::string(value);
    return {};
  }

  TerminalMaps& out_;
  std::array<std::string, 4> owner_;  // tax_id, store_type, location_name, terminal_id
  bool started_ = false;
  const SharedMap empty_ = std::make_shared<const SettingMap>();
  SharedMap last_;    // the previous terminal's map
  SharedMap shared_;  // the map this terminal matched so far...
  SettingMap::const_iterator next_;  // ...up to here
  std::shared_ptr<SettingMap> own_;  // once it differs
  // Rows met after their terminal's group, in storage order.
  std::unordered_map<TerminalKey, std::vector<std::pair<std::string, std::string>>, TerminalKeyHash> late_rows_;
  std::vector<std::pair<std::string, std::string>>* late_ = nullptr;
};

// Terminal settings are the bulk of the rows: streamed in place with only the
// columns the checks read, all of them or one slice of rowids.
Result<void> read_terminal_settings(crud::CrudContext& ctx, TerminalMaps& out,
                                    std::optional<crud::RowidRange> rowids = std::nullopt) {
  namespace col = rows::terminal_settings_col;
  static constexpr std::array<std::size_t, 6> columns{col::tax_id,      col::store_type, col::location_name,
                                                      col::terminal_id, col::key,        col::value};
  TerminalMapReader reader(out);
  crud::RowQuery stored_order;
  stored_order.storage_order = true;
  const auto& table = crud::record_table<rows::terminal_settings_Row>();
  auto add = [&](const crud::StatementRow& row) { return reader.add(row); };
  if (rowids) {
    VELMORA_TRY(crud::query_columns_in_place(ctx, table, stored_order, columns, *rowids, add));
  } else {
    VELMORA_TRY(crud::query_columns_in_place(ctx, table, stored_order, columns, add));
  }
  reader.end();
  return {};
}

// One slice of the split read, on a reader connection of its own.
struct Slice {
  std::pair<std::int64_t, std::int64_t> rowids;
  TerminalMaps maps;
  bool ok = false;
};

// One reader connection in one read transaction: takes the next unread
// slice until none is left. A scan reads each page once, so a small page
// cache keeps the thread's heap small.
void read_slices(const SplitRead& split, const TerminalContext& scope, std::vector<Slice>& slices,
                 std::atomic<std::size_t>& next) {
  auto conn = split.open_reader();
  if (!conn || !conn->exec("PRAGMA cache_size = 64; BEGIN DEFERRED;")) return;
  auto ctx = open_shop_context(*conn, scope);
  for (std::size_t i = next++; ctx && i < slices.size(); i = next++) {
    slices[i].ok = read_terminal_settings(*ctx, slices[i].maps, slices[i].rowids).ok();
    if (!slices[i].ok) break;
  }
  (void)conn->exec("COMMIT");
}

// The slices' maps as one pass over the whole table builds them: a terminal
// whose rows fall in several slices holds all of them (a later row's value
// wins, as in storage order). Such a terminal's map is copied once and then
// filled in place.
TerminalMaps merge_slices(std::vector<Slice>& slices) {
  TerminalMaps out;
  std::unordered_map<TerminalKey, std::shared_ptr<SettingMap>, TerminalKeyHash> merged;  // held only here and in out
  for (auto& slice : slices) {
    out.merge(slice.maps);
    for (auto& [id, map] : slice.maps) {
      auto& whole = merged[id];
      if (!whole) {
        auto& slot = out[id];
        whole = std::make_shared<SettingMap>(*slot);
        slot = whole;
      }
      for (const auto& [key, value] : *map) (*whole)[key] = value;
    }
    slice.maps.clear();
  }
  if (!merged.empty()) {
    merged.clear();
    share_equal_maps(out);
  }
  return out;
}

// The rowid slices of a split read of the terminal settings; none when the
// table is small or no reader connections are given.
TextResult<std::vector<Slice>> plan_slices(crud::CrudContext& ctx, const SplitRead& split) {
  std::vector<Slice> out;
  if (!split.open_reader || split.readers < 2 || split.rows_per_slice < 1) return out;
  // Two statements: SQLite reads min() or max() alone from the b-tree's edge.
  std::int64_t bounds[2] = {0, 0};
  for (std::int64_t& bound : bounds) {
    std::string sql = &bound == bounds ? "SELECT min(rowid) FROM " : "SELECT max(rowid) FROM ";
    sql += crud::quote_identifier(crud::record_table<rows::terminal_settings_Row>().name);
    VELMORA_ASSIGN_OR_RETURN(auto st, or_display(crud::prepare_bound(ctx.db, sql, {})));
    VELMORA_ASSIGN_OR_RETURN(bool row, or_display(crud::step_statement(ctx.db, st)));
    if (!row || sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return out;
    bound = sqlite3_column_int64(st.get(), 0);
  }
  const auto [first, last] = bounds;
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
  const std::uint64_t count = std::min<std::uint64_t>(span / split.rows_per_slice, kMaxSlices);
  for (std::uint64_t i = 0; count > 1 && i < count; ++i) {
    const auto from = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + span / count * i);
    const auto to = i + 1 == count ? last : static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + span / count - 1);
    out.push_back(Slice{{from, to}, {}, false});
  }
  return out;
}

TextResult<StoredRows> read_rows(crud::CrudContext& ctx, const SplitRead& split) {
  // The terminal settings are read on reader connections of their own while
  // the other tables are read here; the readers see the same rows, since this
  // transaction has written nothing yet.
  VELMORA_ASSIGN_OR_RETURN(std::vector<Slice> slices, plan_slices(ctx, split));
  std::vector<std::thread> readers;
  std::atomic<std::size_t> next{0};
  for (std::size_t i = 0; i < std::min(split.readers, slices.size()); ++i) {
    try {
      readers.emplace_back([&split, &slices, &next, scope = ctx.scope] { read_slices(split, scope, slices, next); });
    } catch (const std::system_error&) {
      break;  // fewer readers; with none, one pass below
    }
  }
  const crud::RowQuery all;
  StoredRows out;
  auto small = [&]() -> TextResult<void> {
    VELMORA_ASSIGN_OR_RETURN(out.locations, or_display(rows::query_store_locations_rows(ctx, all)));
    VELMORA_ASSIGN_OR_RETURN(out.terminals, or_display(rows::query_terminals_rows(ctx, all)));
    VELMORA_ASSIGN_OR_RETURN(auto global, or_display(rows::query_global_settings_rows(ctx, all)));
    VELMORA_ASSIGN_OR_RETURN(auto store, or_display(rows::query_store_settings_rows(ctx, all)));
    for (auto& r : global) out.global[{r.tax_id, r.store_type}][r.key] = std::move(r.value);
    for (auto& r : store) out.store[{r.tax_id, r.store_type, r.location_name}][r.key] = std::move(r.value);
    return {};
  }();
  for (auto& reader : readers) reader.join();
  VELMORA_TRY(small);
  auto read_whole = [](const Slice& slice) { return slice.ok; };
  if (!slices.empty() && std::all_of(slices.begin(), slices.end(), read_whole)) {
    out.terminal = merge_slices(slices);
    ctx.tables_read.insert(crud::record_table<rows::terminal_settings_Row>().name);
    return out;
  }
  // One pass on this connection (also where a slice failed: its failure text).
  auto terminal = read_terminal_settings(ctx, out.terminal);
  if (!terminal.ok()) return Failure{app_error_display(terminal.error())};
  return out;
}

void add_differences(const SettingOwner& owner, const SettingMap& effective, const SettingMap& stored,
                     std::vector<Change>& changes) {
  for (const auto& [key, value] : effective) {
    auto it = stored.find(key);
    if (it == stored.end() || it->second != value) changes.push_back({owner, key, value});
  }
}

TextResult<SettingMap> resolve(const SettingMap& defaults, const SettingMap& stored, SettingScope scope) {
  return settings_kv::resolve_settings_with_defaults(
      defaults, stored, [scope](std::string_view key, std::string_view text) {
        return validate_setting_by_owner(scope, key, text);
      });
}

TextResult<std::string> required(const SettingMap& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return Failure{fmt::format("default {} is required", key)};
  return it->second;
}

// A rate outside the rate list resets both to their defaults.
TextResult<void> reset_inconsistent_tax(SettingMap& effective, const SettingMap& defaults) {
  VELMORA_ASSIGN_OR_RETURN(auto rate, required(effective, "tax_rate"));
  VELMORA_ASSIGN_OR_RETURN(auto rates_text, required(effective, "tax_rates"));
  auto rates = parse_setting_text_list(rates_text);
  if (!rates.ok()) return Failure{std::string("default tax_rates must be a string array")};
  auto member = fiscal::check_tax_rate_in_rates(rate, *rates);
  if (member.ok()) return {};
  for (std::string_view key : {"tax_rate", "tax_rates"}) {
    VELMORA_ASSIGN_OR_RETURN(auto fallback, required(defaults, key));
    std::string& value = effective.find(key)->second;
    if (value != fallback) warn_replaced(key, member.error());
    value = std::move(fallback);
  }
  return {};
}

// Every store keeps a series of its own: a valid stored series is kept by
// the first location holding it; the others get the first letter no location
// of the tax ID holds.
TextResult<void> assign_invoice_series(const std::vector<rows::store_locations_Row>& locations,
                                       std::map<LocationKey, SettingMap>& effective, const StoredRows& stored) {
  struct Pending {
    LocationKey id;
    bool duplicate = false;  // a valid stored series held by an earlier location
  };
  std::map<std::string, std::set<std::string, std::less<>>> taken;  // by tax_id
  std::vector<Pending> pending;
  for (const auto& loc : locations) {
    LocationKey id{loc.tax_id, loc.store_type, loc.location_name};
    const SettingMap& kept = map_or_empty(stored.store, id);
    auto stored_series = kept.find("invoice_series");
    bool own = stored_series != kept.end() &&
               validate_store_setting_by_owner("invoice_series", stored_series->second).ok();
    if (own && taken[loc.tax_id].insert(effective[id]["invoice_series"]).second) continue;
    pending.push_back({std::move(id), own});
  }
  for (auto& p : pending) {
    auto& used = taken[std::get<0>(p.id)];
    std::string letter;
    for (char c = 'A'; c <= 'Z' && letter.empty(); ++c) {
      if (!used.contains(std::string_view(&c, 1))) letter.assign(1, c);
    }
    if (letter.empty()) return Failure{std::string("every letter is the invoice series of a store of the tax ID")};
    used.insert(letter);
    if (p.duplicate) warn_replaced("invoice_series", "another store of the tax ID uses this invoice series");
    effective[p.id]["invoice_series"] = std::move(letter);
  }
  return {};
}

TextResult<std::set<std::string, std::less<>>> network_printers(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto printers, or_display(rows::query_printers_rows(ctx, crud::RowQuery{})));
  std::set<std::string, std::less<>> out;
  for (const auto& printer : printers) {
    VELMORA_ASSIGN_OR_RETURN(auto connection, read_stored_printer_connection(printer.connection));
    if (std::holds_alternative<print::TcpPrinterConnection>(connection.value)) out.insert(printer.printer_id);
  }
  return out;
}

}  // namespace

TextResult<void> repair_settings_at_startup(crud::CrudContext& ctx, const SplitRead& split) {
  VELMORA_ASSIGN_OR_RETURN(StoredRows stored, read_rows(ctx, split));
  std::vector<Change> global_changes, store_changes, terminal_changes;

  std::map<std::string, std::string> tenants;  // tax_id -> store_type; the later location wins
  for (const auto& loc : stored.locations) tenants[loc.tax_id] = loc.store_type;
  for (const auto& [tax_id, store_type] : tenants) {
    const SettingMap& kept = map_or_empty(stored.global, std::pair{tax_id, store_type});
    VELMORA_ASSIGN_OR_RETURN(auto defaults, preferences::collect_global_setting_defaults(store_type));
    VELMORA_ASSIGN_OR_RETURN(auto effective, resolve(defaults, kept, SettingScope::Global));
    add_differences(global_setting_owner(), effective, kept, global_changes);
  }

  std::map<LocationKey, SettingMap> store_effective;
  for (const auto& loc : stored.locations) {
    LocationKey id{loc.tax_id, loc.store_type, loc.location_name};
    SettingMap defaults = preferences::collect_store_setting_defaults(loc.location_name);
    VELMORA_ASSIGN_OR_RETURN(auto effective, resolve(defaults, map_or_empty(stored.store, id), SettingScope::Store));
    VELMORA_TRY(reset_inconsistent_tax(effective, defaults));
    store_effective[id] = std::move(effective);
  }
  VELMORA_TRY(assign_invoice_series(stored.locations, store_effective, stored));
  for (const auto& loc : stored.locations) {
    LocationKey id{loc.tax_id, loc.store_type, loc.location_name};
    add_differences(store_setting_owner(loc.location_name), store_effective[id], map_or_empty(stored.store, id),
                    store_changes);
  }

  VELMORA_ASSIGN_OR_RETURN(auto tcp_printers, network_printers(ctx));
  const SettingMap terminal_defaults = preferences::collect_terminal_setting_defaults();
  // Stored maps found in order (no change, no warning): a terminal with the
  // same map needs no check of its own.
  // Terminals share one stored map: it is looked up by address first.
  std::set<SettingMap> terminal_maps_in_order;
  std::set<const SettingMap*> shared_maps_in_order;
  for (const auto& term : stored.terminals) {
    TerminalKey id{term.tax_id, term.store_type, term.location_name, term.terminal_id};
    const SettingMap& kept = terminal_map_or_empty(stored.terminal, id);
    if (shared_maps_in_order.contains(&kept)) continue;
    if (terminal_maps_in_order.contains(kept)) {
      shared_maps_in_order.insert(&kept);
      continue;
    }
    const std::size_t changes_before = terminal_changes.size();
    VELMORA_ASSIGN_OR_RETURN(auto effective, resolve(terminal_defaults, kept, SettingScope::Terminal));
    VELMORA_ASSIGN_OR_RETURN(auto shortcuts, required(effective, "home_shortcut_map"));
    VELMORA_ASSIGN_OR_RETURN(effective["home_shortcut_map"], preferences::normalize_home_shortcut_map(shortcuts));
    auto label = effective.find("label_printer_id");
    if (label != effective.end() && tcp_printers.contains(label->second)) {
      warn_replaced("label_printer_id", "garment labels need a system printer or the print dialog");
      label->second.clear();
    }
    add_differences(terminal_setting_owner(term.location_name, term.terminal_id), effective, kept, terminal_changes);
    // Every replacement (and so every warning) leaves a difference behind.
    if (terminal_changes.size() == changes_before && effective.size() == kept.size()) {
      terminal_maps_in_order.insert(kept);
      shared_maps_in_order.insert(&kept);
    }
  }

  for (const auto* list : {&global_changes, &store_changes, &terminal_changes}) {
    for (const auto& change : *list) {
      auto written = write_settings_patch(ctx, change.owner, SettingMap{{change.key, change.value}});
      if (!written.ok()) return Failure{app_error_display(written.error())};
    }
  }
  return {};
}

SplitRead startup_split_read(db::Connection& conn) {
  SplitRead split;
  auto folder = db::database_folder(conn);
  if (!folder) return split;
  split.open_reader = [dir = *folder]() { return db::open_reader(dir); };
  split.readers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxReaders);
  return split;
}

TextResult<void> repair_settings_on_connection(db::Connection& conn, const db::TerminalContext& host) {
  const SplitRead split = startup_split_read(conn);
  // The repair's text travels as the detail of the frame's error.
  auto repaired = run_in_shop_context(conn, host, [&split](crud::CrudContext& ctx) -> Result<void> {
    auto done = repair_settings_at_startup(ctx, split);
    if (!done) return db_unavailable(std::move(done).error());
    return {};
  });
  if (!repaired.ok()) return Failure{app_error_display(repaired.error())};
  return {};
}

}  // namespace velmora::settings
