/*
 * Connects rebuild functions supplied by features to a derived-table registry that is built on
 * first use and then shared by the process. The registry holds small forwarding callables rather
 * than the features' own functions, and each forwarder looks in a lock-guarded slot table when it
 * runs. Opening a context first obtains that registry, so a failed build stops every open.
 */
#include "shop/shop_context.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "tables/shop_schema.hpp"

namespace velmora {
namespace {

struct RebuildSlots {
  std::shared_mutex mutex;
  // Indexed by the DerivedRebuild value, OrderLists at 0 and ClientNames at 1; another enumerator
  // needs a larger array.
  std::array<crud::RebuildFn, 2> rebuilds;
};

RebuildSlots& rebuild_slots() {
  static RebuildSlots slots;
  return slots;
}

// Looks the slot up at each rebuild, so a feature may register after the
// registry was built.
crud::RebuildFn slot_rebuild(DerivedRebuild slot) {
  return [slot](crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys) -> Result<void> {
    crud::RebuildFn rebuild;
    {
      auto& slots = rebuild_slots();
      std::shared_lock lock(slots.mutex);
      // Copied under the shared lock and called after its release, so a rebuild may itself
      // register one without deadlocking.
      rebuild = slots.rebuilds[static_cast<std::size_t>(slot)];
    }
    if (!rebuild) return {};
    return rebuild(ctx, keys);
  };
}

struct BuiltRegistry {
  std::optional<crud::DerivedRegistry> registry;
  std::string failure;
};

const BuiltRegistry& built_registry() {
  static const BuiltRegistry built = [] {
    BuiltRegistry out;
    auto made = crud::make_shop_derived_registry(crud::generated_shop_registry(), slot_rebuild(DerivedRebuild::OrderLists),
                                                 slot_rebuild(DerivedRebuild::ClientNames));
    if (made) {
      out.registry = std::move(*made);
    } else {
      out.failure = app_error_display(made.error());
    }
    return out;
  }();
  return built;
}

}  // namespace

void register_derived_rebuild(DerivedRebuild slot, crud::RebuildFn rebuild) {
  auto& slots = rebuild_slots();
  std::unique_lock lock(slots.mutex);
  slots.rebuilds[static_cast<std::size_t>(slot)] = std::move(rebuild);
}

Result<const crud::DerivedRegistry*> shop_derived_registry() {
  const auto& built = built_registry();
  if (!built.registry) return db_unavailable(built.failure);
  // Points into a function-local static, so callers never own or free it.
  return &*built.registry;
}

Result<crud::CrudContext> open_shop_context(db::Connection& conn, const TerminalContext& tenant) {
  VELMORA_ASSIGN_OR_RETURN(const crud::DerivedRegistry* derived, shop_derived_registry());
  return crud::open_crud_context(conn.raw(), tenant, crud::shop_schema_registry(), derived, conn.change_collector());
}

}  // namespace velmora
