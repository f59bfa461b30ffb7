#pragma once

// The shop-context frame every entry runs its table work in: the engine's
// context over the shop schema and the shop's derived-table registry for one
// tenant, the work, then the derived outputs brought up to date.

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "database/terminal_context.hpp"
#include "tables/crud_context.hpp"
#include "tables/derived_tables.hpp"

namespace velmora {

// The derivations of the shop whose rebuilds their features provide.
enum class DerivedRebuild : std::uint8_t {
  OrderLists,   // query_order_groups and query_order_documents
  ClientNames,  // query_client_names
};

// Installs a feature's rebuild at start-up (before serving); a slot left
// empty rebuilds nothing.
void register_derived_rebuild(DerivedRebuild slot, crud::RebuildFn rebuild);

// The shop's derived-table registry, built once per process. A failed build
// keeps its text; every later call answers DB_RUNTIME_UNAVAILABLE with it.
Result<const crud::DerivedRegistry*> shop_derived_registry();

// Opens the engine's context for the tenant inside the connection's open
// transaction. Entries use run_in_shop_context; fixtures that keep a context
// open across a test use this.
Result<crud::CrudContext> open_shop_context(db::Connection& conn, const TerminalContext& tenant);

// The frame: opens the context, runs work(CrudContext&) -> Result<T> and,
// when it succeeded, flushes the derived outputs. The tables the work (and
// the flush) read are added to `tables_read` when given.
template <class Work>
auto run_in_shop_context(db::Connection& conn, const TerminalContext& tenant, Work&& work,
                         std::set<std::string>* tables_read = nullptr)
    -> std::invoke_result_t<Work&, crud::CrudContext&> {
  auto ctx = open_shop_context(conn, tenant);
  if (!ctx) return std::move(ctx).error();
  auto result = work(*ctx);
  if (!result.ok()) return result;
  if (auto flushed = crud::flush_derived_outputs(*ctx); !flushed) return std::move(flushed).error();
  if (tables_read) tables_read->insert(ctx->tables_read.begin(), ctx->tables_read.end());
  return result;
}

}  // namespace velmora
