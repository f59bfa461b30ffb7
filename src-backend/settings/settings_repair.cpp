#include "settings/settings_repair.hpp"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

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

struct StoredRows {
  std::vector<rows::store_locations_Row> locations;
  std::vector<rows::terminals_Row> terminals;
  std::map<std::pair<std::string, std::string>, SettingMap> global;
  std::map<LocationKey, SettingMap> store;
  std::map<TerminalKey, SharedMap> terminal;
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

const SettingMap& terminal_map_or_empty(const std::map<TerminalKey, SharedMap>& maps, const TerminalKey& key) {
  static const SettingMap empty;
  auto it = maps.find(key);
  return it == maps.end() ? empty : *it->second;
}

// Builds each terminal's stored map while its rows stream by. Rows come in
// storage order: mostly grouped by terminal and sorted by key, so a
// terminal's rows are compared in place with the previous terminal's map and
// share it when they match all through. A terminal that differs, or whose
// rows come out of order, gets a map of its own, shared again when it ends up
// equal to the previous terminal's.
class TerminalMapReader {
 public:
  explicit TerminalMapReader(std::map<TerminalKey, SharedMap>& out) : out_(out) {}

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

  void finish() {
    if (!started_) return;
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
    auto seen = out_.find(TerminalKey{owner_[0], owner_[1], owner_[2], owner_[3]});
    if (seen != out_.end()) own_ = std::make_shared<SettingMap>(*seen->second);  // rows out of their group
    shared_ = last_ ? last_ : empty_;
    next_ = shared_->begin();
  }

  Result<void> add_own(std::string_view key, std::string_view value) {
    if (!own_) own_ = std::make_shared<SettingMap>(shared_->begin(), next_);
    (*own_)[std::string(key)] = std::string(value);
    return {};
  }

  std::map<TerminalKey, SharedMap>& out_;
  std::array<std::string, 4> owner_;  // tax_id, store_type, location_name, terminal_id
  bool started_ = false;
  const SharedMap empty_ = std::make_shared<const SettingMap>();
  SharedMap last_;    // the previous terminal's map
  SharedMap shared_;  // the map this terminal matched so far...
  SettingMap::const_iterator next_;  // ...up to here
  std::shared_ptr<SettingMap> own_;  // once it differs
};

// Terminal settings are the bulk of the rows: streamed in place with only the
// columns the checks read.
Result<void> read_terminal_settings(crud::CrudContext& ctx, std::map<TerminalKey, SharedMap>& out) {
  namespace col = rows::terminal_settings_col;
  static constexpr std::array<std::size_t, 6> columns{col::tax_id,      col::store_type, col::location_name,
                                                      col::terminal_id, col::key,        col::value};
  TerminalMapReader reader(out);
  crud::RowQuery stored_order;
  stored_order.storage_order = true;
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::record_table<rows::terminal_settings_Row>(), stored_order,
                                           columns, [&](const crud::StatementRow& row) { return reader.add(row); }));
  reader.finish();
  return {};
}

TextResult<StoredRows> read_rows(crud::CrudContext& ctx) {
  const crud::RowQuery all;
  StoredRows out;
  VELMORA_ASSIGN_OR_RETURN(out.locations, or_display(rows::query_store_locations_rows(ctx, all)));
  VELMORA_ASSIGN_OR_RETURN(out.terminals, or_display(rows::query_terminals_rows(ctx, all)));
  VELMORA_ASSIGN_OR_RETURN(auto global, or_display(rows::query_global_settings_rows(ctx, all)));
  VELMORA_ASSIGN_OR_RETURN(auto store, or_display(rows::query_store_settings_rows(ctx, all)));
  for (auto& r : global) out.global[{r.tax_id, r.store_type}][r.key] = std::move(r.value);
  for (auto& r : store) out.store[{r.tax_id, r.store_type, r.location_name}][r.key] = std::move(r.value);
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

TextResult<void> repair_settings_at_startup(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(StoredRows stored, read_rows(ctx));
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

TextResult<void> repair_settings_on_connection(db::Connection& conn, const db::TerminalContext& host) {
  // The repair's text travels as the detail of the frame's error.
  auto repaired = run_in_shop_context(conn, host, [](crud::CrudContext& ctx) -> Result<void> {
    auto done = repair_settings_at_startup(ctx);
    if (!done) return db_unavailable(std::move(done).error());
    return {};
  });
  if (!repaired.ok()) return Failure{app_error_display(repaired.error())};
  return {};
}

}  // namespace velmora::settings
