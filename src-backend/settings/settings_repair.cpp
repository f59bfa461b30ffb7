#include "settings/settings_repair.hpp"

#include <array>
#include <map>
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

struct StoredRows {
  std::vector<rows::store_locations_Row> locations;
  std::vector<rows::terminals_Row> terminals;
  std::map<std::pair<std::string, std::string>, SettingMap> global;
  std::map<LocationKey, SettingMap> store;
  std::map<TerminalKey, SettingMap> terminal;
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

// Terminal settings are the bulk of the rows: streamed with only the columns
// the checks read, each text checked as the record decoder checks it.
Result<void> read_terminal_settings(crud::CrudContext& ctx, std::map<TerminalKey, SettingMap>& out) {
  namespace col = rows::terminal_settings_col;
  static constexpr std::array<std::size_t, 6> columns{col::tax_id,      col::store_type, col::location_name,
                                                      col::terminal_id, col::key,        col::value};
  // Rows come grouped by terminal: one map look-up per terminal, not per row.
  SettingMap* current = nullptr;
  std::array<std::string, 6> fields;
  TerminalKey previous;
  return crud::query_columns(
      ctx, crud::record_table<rows::terminal_settings_Row>(), crud::RowQuery{}, columns,
      [&](const crud::SqlRow& row) -> Result<void> {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          VELMORA_ASSIGN_OR_RETURN(fields[i], crud::read_text_column(row, i));
        }
        if (!current || std::get<3>(previous) != fields[3] || std::get<2>(previous) != fields[2] ||
            std::get<1>(previous) != fields[1] || std::get<0>(previous) != fields[0]) {
          previous = TerminalKey{fields[0], fields[1], fields[2], fields[3]};
          current = &out[previous];
        }
        (*current)[std::move(fields[4])] = std::move(fields[5]);
        return {};
      });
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
  std::set<SettingMap> terminal_maps_in_order;
  for (const auto& term : stored.terminals) {
    TerminalKey id{term.tax_id, term.store_type, term.location_name, term.terminal_id};
    const SettingMap& kept = map_or_empty(stored.terminal, id);
    if (terminal_maps_in_order.contains(kept)) continue;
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
    if (terminal_changes.size() == changes_before && effective.size() == kept.size())
      terminal_maps_in_order.insert(kept);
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
