#pragma once

// Table access of the settings and preferences features (settings rows,
// store locations, terminals, printers, navigation visibility). The lists,
// reads by key, inserts and updates by key are the engine's named instances
// over the generated records (tables/rows/<table>.hpp):
//   rows::query_<table>_rows(ctx, RowQuery)        lists: filter, sort, page
//   rows::get_<table>_row(ctx, <table>_Key)        none when absent
//   rows::insert_<table>_row(ctx, <table>_Changes) the row as stored
//   rows::update_<table>_row(ctx, <table>_Key, <table>_Patch)
//                                                  only changed columns; none when absent
// for global_settings, store_settings, terminal_settings, store_locations,
// terminals, printers and role_navigation_visibility. The entry points below
// add what those instances do not name.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/filter_compiler.hpp"
#include "tables/rows/terminals.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"

namespace velmora {

// Terminals of the tenant matching the filter.
Result<std::int64_t> count_terminals_rows(crud::CrudContext& ctx, const crud::FilterNode& filter);

// Removes one terminal; 0 when it has no row.
Result<std::uint64_t> delete_terminals_row(crud::CrudContext& ctx, rows::terminals_Key key);

// Removes the tenant's terminal_settings rows matching the filter.
Result<std::uint64_t> delete_terminal_settings_rows(crud::CrudContext& ctx, const crud::FilterNode& filter);

// The 16 terminal settings bound to a device, never copied between terminals.
std::span<const std::string_view> device_bound_terminal_setting_keys();

// The (key, value) pairs a terminal settings copy takes from the source
// terminal, in the keys' order; "{key} is required" for the first key the
// source lacks.
TextResult<std::vector<std::pair<std::string, std::string>>> select_terminal_copy_settings(
    std::span<const std::string> keys, const SettingMap& source);

}  // namespace velmora
