#pragma once

// Derived tables: their bindings, stale keys and rebuilds.

#include <map>
#include <set>
#include <vector>

#include "tables/crud_context.hpp"

namespace velmora::crud {

// Validates one declaration and adds the sources implied by key paths; the
// first output is the key output.
Result<DerivedBinding> bind_derivation(std::vector<DerivedSource> sources, std::vector<const SchemaTable*> outputs,
                                       RebuildFn rebuild);

// Registry-wide checks: one owner per output, no source that is an output.
Result<void> validate_derivations(const std::vector<DerivedBinding>& bindings);

// The shop's derivations: the order lists (query_order_groups,
// query_order_documents) and the client names (query_client_names).
Result<DerivedRegistry> make_shop_derived_registry(const SchemaRegistry& schema, RebuildFn order_lists,
                                                   RebuildFn client_names);

Result<void> check_write_allowed(const CrudContext& ctx, const SchemaTable& table);
bool is_derived_source(const CrudContext& ctx, const SchemaTable& table);
// True when a derivation writes `table` (its rows can be stale until read).
bool is_derived_output(const CrudContext& ctx, const SchemaTable& table);

// Primary-key columns plus every column a derivation reads from the table, ascending.
std::vector<std::size_t> derived_sources_for_table(const CrudContext& ctx, const SchemaTable& table);

// Row primary key -> per derivation position, the key tuples the row feeds.
using DerivedKeySets = std::vector<std::set<SqlRow, KeyTupleLess>>;
using DerivedKeyMap = std::map<SqlRow, DerivedKeySets, KeyTupleLess>;

// Rows hold the values of the captured columns, in captured order. A key
// reached through a parent row that `known` vouches for is taken from it.
Result<DerivedKeyMap> derived_keys_for_rows(CrudContext& ctx, const SchemaTable& table,
                                            const std::vector<std::size_t>& captured,
                                            const std::vector<SqlRow>& rows, const ReferenceChecks* known = nullptr);
void mark_derived_keys_dirty(CrudContext& ctx, const DerivedKeyMap& keys, const std::vector<SqlRow>& written);
Result<void> note_derived_source_write(CrudContext& ctx, const SchemaTable& table,
                                       const std::vector<std::size_t>& captured, const std::vector<SqlRow>& rows,
                                       const ReferenceChecks* known = nullptr);

// The row's primary-key values, picked from captured values.
SqlRow primary_key_of(const SchemaTable& table, const std::vector<std::size_t>& captured, const SqlRow& row);

Result<void> refresh_derived_for_read(CrudContext& ctx, const SchemaTable& table);
Result<void> flush_derived_outputs(CrudContext& ctx);
Result<void> ensure_derived_flushed(const CrudContext& ctx);
// The same for a state that several contexts of one transaction shared.
Result<void> ensure_derived_flushed(const DerivedState& state);

// "SELECT {columns} FROM {table} AS r WHERE {condition}" after a refresh.
Result<std::vector<SqlRow>> select_rows_where(CrudContext& ctx, const SchemaTable& table,
                                              const std::vector<std::size_t>& positions,
                                              std::string_view condition, const Params& params);

}  // namespace velmora::crud
