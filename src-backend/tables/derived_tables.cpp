/*
 * Keeps derived tables in step with the tables they are computed from, rebuilding only the keys
 * that changed. A binding ties source tables to outputs and a rebuild function, and its position
 * in the registry also indexes the stale key sets in the context. Writes to a source only collect
 * keys, through derived_keys_for_rows and mark_derived_keys_dirty. The rebuild waits until an
 * output is read or flush_derived_outputs runs. ensure_derived_flushed rebuilds nothing and fails
 * while keys remain, so the flush has to come before it.
 */
#include "tables/derived_tables.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tables/statement.hpp"

namespace velmora::crud {

namespace {

// Compares by name as well as by address, so a description of the table from another registry
// matches too. A null first argument matches nothing.
bool same_table(const SchemaTable* a, const SchemaTable& b) { return a && (a == &b || a->name == b.name); }

// Under these two actions a parent change does not touch child rows by itself. CASCADE, SET NULL
// and SET DEFAULT would change rows without passing through the key capture here.
bool allowed_action(const std::string& action) { return action == "NO ACTION" || action == "RESTRICT"; }

// Turns a table column position into an index into a row that holds only the captured columns:
// with captured {0, 2, 5}, position 5 gives 2. A position that was not captured gives
// captured.size(), and row.at() in the callers then throws for a row of that length.
std::size_t captured_index(const std::vector<std::size_t>& captured, std::size_t pos) {
  return static_cast<std::size_t>(std::find(captured.begin(), captured.end(), pos) - captured.begin());
}

bool has_null(const SqlRow& row) { return std::any_of(row.begin(), row.end(), is_null); }

Result<void> rebuild_if_stale(CrudContext& ctx, std::size_t pos) {
  auto& state = ctx.derived;
  // A rebuild may read its own outputs, which leads back here through refresh_derived_for_read;
  // this stops the recursion.
  if (state.rebuilding == pos) return {};
  if (pos >= state.stale.size() || state.stale[pos].empty()) return {};
  // The keys are taken out before the rebuild, so keys marked while it runs gather separately and
  // wait for a later round. The clear() matters because a moved-from set has no specified content.
  auto taken = std::move(state.stale[pos]);
  state.stale[pos].clear();
  // Copying out of the set gives the ascending, unique keys RebuildFn expects, and leaves taken
  // whole for the failure case below.
  std::vector<SqlRow> keys(taken.begin(), taken.end());
  // Rebuilds can nest: one that reads another derivation's output starts that rebuild midway, and
  // the outer position has to be back in place afterwards.
  auto saved = state.rebuilding;
  state.rebuilding = pos;
  const auto& binding = state.registry->bindings[pos];
  Result<void> result = binding.rebuild ? binding.rebuild(ctx, keys) : invalid_input("derived rebuild is missing");
  state.rebuilding = saved;
  if (!result.ok()) {
    // Keep the keys stale so that the outputs cannot commit out of step.
    state.stale[pos].insert(taken.begin(), taken.end());
  }
  return result;
}

}  // namespace

// Checks a derivation at setup so that key capture can rely on it later. Each source must lead to
// the key of the first output, directly or through one foreign key to a parent. A missing rebuild
// function is accepted here and reported once keys need rebuilding.
Result<DerivedBinding> bind_derivation(std::vector<DerivedSource> sources, std::vector<const SchemaTable*> outputs,
                                       RebuildFn rebuild) {
  if (outputs.empty() || sources.empty() || outputs.front() == nullptr)
    return invalid_input("derived binding requires sources and its key output");
  const SchemaTable& key_output = *outputs.front();
  std::vector<DerivedSource> implied;
  for (const auto& source : sources) {
    const SchemaTable* key_table = source.table;
    if (source.key_path) {
      const auto& path = *source.key_path;
      const SchemaForeignKey* match = nullptr;
      // The key path must cover the whole foreign key, pair by pair in its declared order; the
      // same columns in another order do not match.
      for (const auto& fk : source.table->foreign_keys) {
        if (fk.table != path.parent->name || fk.pairs.size() != path.pairs.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < fk.pairs.size(); ++i) {
          same = same && fk.pairs[i].first == source.table->columns.at(path.pairs[i].first).name &&
                 fk.pairs[i].second == path.parent->columns.at(path.pairs[i].second).name;
        }
        if (same) {
          match = &fk;
          break;
        }
      }
      if (!match) return invalid_input("derived key path must be a complete forward foreign key");
      // With a deferred key the child row may exist before its parent, and the lookup of the
      // parent in derived_keys_for_rows would fail.
      if (match->deferred) return invalid_input("derived key path requires an immediate foreign key");
      key_table = path.parent;
      // The output key is stored in the parent, so changing it there moves the children without
      // any write to them. The parent therefore has to be a source as well.
      implied.push_back(DerivedSource{path.parent, source.key_columns, std::nullopt});
    }
    // A source key may be shorter than the output's primary key; it is then compared with the
    // leading columns. client_id alone fits query_client_names, whose primary key is (client_id,
    // name_tail).
    if (source.key_columns.size() > key_output.primary_key.size())
      return invalid_input("derived source and output complete key types differ");
    for (std::size_t i = 0; i < source.key_columns.size(); ++i) {
      if (key_table->columns.at(source.key_columns[i]).kind !=
          key_output.columns.at(key_output.primary_key[i]).kind)
        return invalid_input("derived source and output complete key types differ");
    }
  }
  for (auto& extra : implied) {
    bool present = std::any_of(sources.begin(), sources.end(), [&](const DerivedSource& s) {
      return same_table(s.table, *extra.table) && !s.key_path && s.key_columns == extra.key_columns;
    });
    if (!present) sources.push_back(std::move(extra));
  }
  // Runs after the implied parents are added, so their foreign keys are checked too.
  for (const auto& source : sources) {
    for (const auto& fk : source.table->foreign_keys) {
      if (!allowed_action(fk.on_update) || !allowed_action(fk.on_delete))
        return invalid_input(fmt::format("{}: cascading source changes cannot be captured", source.table->name));
    }
  }
  return DerivedBinding{std::move(sources), std::move(outputs), std::move(rebuild)};
}

// Gathers the outputs of all bindings before looking at sources, so a source is caught even when a
// later binding owns it. Without chains between derivations, the order in which they are rebuilt
// does not affect their sources.
Result<void> validate_derivations(const std::vector<DerivedBinding>& bindings) {
  std::set<std::string> outputs;
  for (const auto& b : bindings) {
    for (const auto* out : b.outputs) {
      if (!outputs.insert(out->name).second) return invalid_input("derived output has multiple owners");
    }
  }
  for (const auto& b : bindings) {
    for (const auto& s : b.sources) {
      if (outputs.contains(s.table->name)) return invalid_input("derived sources must not be derived outputs");
    }
  }
  return {};
}

Result<DerivedRegistry> make_shop_derived_registry(const SchemaRegistry& schema, RebuildFn order_lists,
                                                   RebuildFn client_names) {
  auto table = [&](std::string_view name) -> Result<const SchemaTable*> {
    if (const auto* t = schema.find(name)) return t;
    return invalid_input(fmt::format("schema table {} is missing", name));
  };
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* orders, table("orders"));
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* payments, table("order_payments"));
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* groups, table("query_order_groups"));
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* documents, table("query_order_documents"));
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* clients, table("clients"));
  VELMORA_ASSIGN_OR_RETURN(const SchemaTable* names, table("query_client_names"));
  // In the order of the primary key of query_order_groups, since bind_derivation compares the two
  // by position.
  std::vector<std::size_t> group_key;
  for (auto c : {"tax_id", "store_type", "location_name", "order_group_id"}) {
    VELMORA_ASSIGN_OR_RETURN(auto pos, column_position_by_name(*orders, c));
    group_key.push_back(pos);
  }
  // order_payments has no order_group_id. A payment on order 7 finds its group in the orders row
  // of order 7.
  DerivedKeyPath path{orders, {}};
  for (auto c : {"tax_id", "store_type", "location_name", "order_id"}) {
    VELMORA_ASSIGN_OR_RETURN(auto local, column_position_by_name(*payments, c));
    VELMORA_ASSIGN_OR_RETURN(auto parent, column_position_by_name(*orders, c));
    path.pairs.emplace_back(local, parent);
  }
  VELMORA_ASSIGN_OR_RETURN(auto client_id, column_position_by_name(*clients, "client_id"));
  DerivedRegistry registry;
  // Payments reuse group_key because, with a key path, key columns are positions in the parent.
  // groups comes first as the key output; the key types are not compared with documents.
  VELMORA_ASSIGN_OR_RETURN(
      auto lists, bind_derivation({DerivedSource{orders, group_key, std::nullopt}, DerivedSource{payments, group_key, path}},
                                  {groups, documents}, std::move(order_lists)));
  VELMORA_ASSIGN_OR_RETURN(auto client_binding,
                           bind_derivation({DerivedSource{clients, {client_id}, std::nullopt}}, {names},
                                           std::move(client_names)));
  // The order fixes the positions: 0 for the order lists, 1 for the client names.
  registry.bindings.push_back(std::move(lists));
  registry.bindings.push_back(std::move(client_binding));
  VELMORA_TRY(validate_derivations(registry.bindings));
  return registry;
}

// A streaming read blocks every write that asks here, whatever the table. During a rebuild only
// the outputs of the running derivation pass, so it cannot change a source and make further keys
// stale.
Result<void> check_write_allowed(const CrudContext& ctx, const SchemaTable& table) {
  const auto& state = ctx.derived;
  if (state.streaming) return streaming_read_error();
  if (state.rebuilding) {
    const auto& outputs = state.registry->bindings[*state.rebuilding].outputs;
    bool own = std::any_of(outputs.begin(), outputs.end(), [&](const SchemaTable* t) { return same_table(t, table); });
    if (!own) return invalid_input("derived rebuild may only write its own outputs");
  }
  return {};
}

// Covers parents reached by a key path too, as bind_derivation puts them among the sources.
bool is_derived_source(const CrudContext& ctx, const SchemaTable& table) {
  if (!ctx.derived.registry) return false;
  for (const auto& b : ctx.derived.registry->bindings) {
    for (const auto& s : b.sources) {
      if (same_table(s.table, table)) return true;
    }
  }
  return false;
}

bool is_derived_output(const CrudContext& ctx, const SchemaTable& table) {
  if (!ctx.derived.registry) return false;
  for (const auto& b : ctx.derived.registry->bindings) {
    for (const SchemaTable* output : b.outputs) {
      if (same_table(output, table)) return true;
    }
  }
  return false;
}

// The columns a write must capture for derived_keys_for_rows to work: the primary key plus what
// each binding needs, ascending and unique. With tax_id to order_group_id at 0 to 4, orders has
// primary key {0, 1, 2, 3} and group key {0, 1, 2, 4}, which gives {0, 1, 2, 3, 4}. For a key path
// the local foreign key columns are added, not the parent's.
std::vector<std::size_t> derived_sources_for_table(const CrudContext& ctx, const SchemaTable& table) {
  std::set<std::size_t> out(table.primary_key.begin(), table.primary_key.end());
  if (ctx.derived.registry) {
    for (const auto& b : ctx.derived.registry->bindings) {
      for (const auto& s : b.sources) {
        if (!same_table(s.table, table)) continue;
        if (s.key_path) {
          for (const auto& [local, parent] : s.key_path->pairs) out.insert(local);
        } else {
          out.insert(s.key_columns.begin(), s.key_columns.end());
        }
      }
    }
  }
  return {out.begin(), out.end()};
}

// Values follow the order of the primary key, not of captured, so the result can be looked up in a
// DerivedKeyMap. captured must hold every primary key column.
SqlRow primary_key_of(const SchemaTable& table, const std::vector<std::size_t>& captured, const SqlRow& row) {
  SqlRow key;
  for (auto pos : table.primary_key) key.push_back(row.at(captured_index(captured, pos)));
  return key;
}

// Maps each row's primary key to one set of output keys per binding. Only the rows passed in
// count: an order moved from group 3 to group 5 yields both keys only if its rows from before and
// after the move are both given.
Result<DerivedKeyMap> derived_keys_for_rows(CrudContext& ctx, const SchemaTable& table,
                                            const std::vector<std::size_t>& captured,
                                            const std::vector<SqlRow>& rows, const ReferenceChecks* known) {
  DerivedKeyMap out;
  if (!ctx.derived.registry) return out;
  const auto& bindings = ctx.derived.registry->bindings;
  auto pick = [&](const SqlRow& row, const std::vector<std::size_t>& positions) {
    SqlRow values;
    for (auto pos : positions) values.push_back(row.at(captured_index(captured, pos)));
    return values;
  };
  for (std::size_t b = 0; b < bindings.size(); ++b) {
    for (const auto& source : bindings[b].sources) {
      if (!same_table(source.table, table)) continue;
      std::vector<std::optional<SqlRow>> keys(rows.size());
      if (!source.key_path) {
        for (std::size_t r = 0; r < rows.size(); ++r) keys[r] = pick(rows[r], source.key_columns);
      } else {
        const auto& path = *source.key_path;
        std::vector<std::size_t> local_cols, parent_cols;
        for (const auto& [local, parent] : path.pairs) {
          local_cols.push_back(local);
          parent_cols.push_back(parent);
        }
        std::vector<SqlRow> tuples;
        std::map<SqlRow, SqlRow, KeyTupleLess> parent_keys;
        for (const auto& row : rows) {
          auto tuple = pick(row, local_cols);
          // SQLite does not enforce a foreign key that contains a null, so there is no parent to
          // look up.
          if (has_null(tuple)) continue;
          // A vouched parent row holds every column in table order, so the key is read from it
          // directly and the query is saved.
          if (const SqlRow* parent = known ? known->vouched_row(*path.parent, parent_cols, tuple) : nullptr) {
            SqlRow key_values;
            for (auto pos : source.key_columns) key_values.push_back(parent->at(pos));
            parent_keys.emplace(std::move(tuple), std::move(key_values));
            continue;
          }
          tuples.push_back(std::move(tuple));
        }
        if (!tuples.empty()) {
          Params params;
          VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, *path.parent, "r", params));
          VELMORA_ASSIGN_OR_RETURN(auto in, key_tuple_in_condition(*path.parent, "r", parent_cols, tuples, params));
          // Path columns first, key columns after them; the split below depends on this order. For
          // payments a found row has four path values, then four key values.
          std::vector<std::size_t> select = parent_cols;
          select.insert(select.end(), source.key_columns.begin(), source.key_columns.end());
          VELMORA_ASSIGN_OR_RETURN(auto found, select_rows_where(ctx, *path.parent, select,
                                                                 fmt::format("({}) AND ({})", scope, in), params));
          for (auto& row : found) {
            SqlRow path_values(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(parent_cols.size()));
            SqlRow key_values(row.begin() + static_cast<std::ptrdiff_t>(parent_cols.size()), row.end());
            parent_keys.emplace(std::move(path_values), std::move(key_values));
          }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
          auto tuple = pick(rows[r], local_cols);
          if (has_null(tuple)) continue;
          auto it = parent_keys.find(tuple);
          // The foreign key is immediate, so its parent exists by now. A parent belonging to
          // another tenant is filtered out by the scope condition and ends here as well.
          if (it == parent_keys.end()) return invalid_input("derived source foreign key is missing or outside scope");
          keys[r] = it->second;
        }
      }
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // A null in the key means the row belongs to no output key: an order without an
        // order_group_id marks nothing stale.
        if (!keys[r] || has_null(*keys[r])) continue;
        auto& sets = out[primary_key_of(table, captured, rows[r])];
        // One set per binding, so that sets[b] lines up with stale[b]. Rows sharing a primary key,
        // such as two states of one row, merge their keys here.
        sets.resize(bindings.size());
        sets[b].insert(std::move(*keys[r]));
      }
    }
  }
  return out;
}

// Marks only rows listed in written, so keys may be computed for more rows than the write ends up
// touching. Rows without an entry in keys affect no output and are skipped.
void mark_derived_keys_dirty(CrudContext& ctx, const DerivedKeyMap& keys, const std::vector<SqlRow>& written) {
  auto& stale = ctx.derived.stale;
  for (const auto& pk : written) {
    auto it = keys.find(pk);
    if (it == keys.end()) continue;
    for (std::size_t pos = 0; pos < it->second.size() && pos < stale.size(); ++pos) {
      stale[pos].insert(it->second[pos].begin(), it->second[pos].end());
    }
  }
}

// Shortcut for when all the given rows count as written. If the key lookup fails, nothing is
// marked.
Result<void> note_derived_source_write(CrudContext& ctx, const SchemaTable& table,
                                       const std::vector<std::size_t>& captured, const std::vector<SqlRow>& rows,
                                       const ReferenceChecks* known) {
  VELMORA_ASSIGN_OR_RETURN(auto keys, derived_keys_for_rows(ctx, table, captured, rows, known));
  std::vector<SqlRow> written;
  for (const auto& row : rows) written.push_back(primary_key_of(table, captured, row));
  mark_derived_keys_dirty(ctx, keys, written);
  return {};
}

// Brings up to date only the derivations that output this table; stale keys of others stay
// waiting. It refuses during a streaming read even when nothing is stale.
Result<void> refresh_derived_for_read(CrudContext& ctx, const SchemaTable& table) {
  if (ctx.derived.streaming) return streaming_read_error();
  if (!ctx.derived.registry) return {};
  const auto& bindings = ctx.derived.registry->bindings;
  for (std::size_t pos = 0; pos < bindings.size(); ++pos) {
    const auto& outputs = bindings[pos].outputs;
    if (std::any_of(outputs.begin(), outputs.end(), [&](const SchemaTable* t) { return same_table(t, table); })) {
      VELMORA_TRY(rebuild_if_stale(ctx, pos));
    }
  }
  return {};
}

// Stops at the first failure; that derivation's keys are put back and later positions keep theirs,
// so ensure_derived_flushed still reports them.
Result<void> flush_derived_outputs(CrudContext& ctx) {
  if (ctx.derived.streaming) return streaming_read_error();
  for (std::size_t pos = 0; pos < ctx.derived.stale.size(); ++pos) VELMORA_TRY(rebuild_if_stale(ctx, pos));
  return {};
}

Result<void> ensure_derived_flushed(const CrudContext& ctx) { return ensure_derived_flushed(ctx.derived); }

Result<void> ensure_derived_flushed(const DerivedState& state) {
  for (const auto& keys : state.stale) {
    if (!keys.empty()) return invalid_input("transaction has unflushed derived changes");
  }
  return {};
}

// The condition goes into the SQL as text and must use the alias r, with its values bound through
// params. Tenant scope is not added here; callers put it into the condition, as
// derived_keys_for_rows does.
Result<std::vector<SqlRow>> select_rows_where(CrudContext& ctx, const SchemaTable& table,
                                              const std::vector<std::size_t>& positions,
                                              std::string_view condition, const Params& params) {
  // Has to come before the query, or a derived table could answer with rows from before the latest
  // source write.
  VELMORA_TRY(refresh_derived_for_read(ctx, table));
  if (!ctx.tables_read.contains(table.name)) ctx.tables_read.insert(table.name);
  std::string sql = fmt::format("SELECT {} FROM {} AS r WHERE {}", quoted_columns_by_index(table, positions),
                                quote_identifier(table.name), condition);
  return query_all(ctx.db, sql, params);
}

}  // namespace velmora::crud
