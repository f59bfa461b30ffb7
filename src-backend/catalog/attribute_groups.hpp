#pragma once

// Attribute groups: named choices on a sale line, with priced options and
// the items that offer them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

struct ValidatedAttributeOption {
  std::string option_value;  // trimmed
  Cents price_delta;
  std::int64_t display_order = 0;
  bool is_default = false;
};

// "single" or "multiple"; else RUNTIME_STATE_INVALID "attribute_groups.selection_mode is invalid".
Result<AttributeSelectionMode> parse_selection_mode(std::string_view text);
Result<ValidatedAttributeOption> validate_attribute_option(const AttributeOptionInput& input);

Result<std::vector<ManagedAttributeGroup>> list_attribute_groups(CrudContext& ctx,
                                                                const AttributeGroupsListInput& input = {});
Result<ManagedAttributeGroup> create_attribute_group(CrudContext& ctx, AttributeGroupBody body);
Result<ManagedAttributeGroup> update_attribute_group(CrudContext& ctx, AttributeGroupBody body);
Result<AttributeGroupsDeleteOutput> delete_attribute_group(CrudContext& ctx, const AttributeGroupsDeleteInput& input);

// Validates and writes the group with its options (and bindings when
// `item_ids` is given); answers the group's id.
Result<std::int64_t> save_attribute_group(CrudContext& ctx, const AttributeGroupBody& body,
                                          std::optional<std::int64_t> group_id);
// Makes the group's bindings the given items (repeats ignored); new bindings
// come last among each item's groups.
Result<void> replace_attribute_group_items(CrudContext& ctx, std::int64_t group_id,
                                           const std::vector<std::int64_t>& item_ids);

Result<std::optional<ManagedAttributeGroup>> read_attribute_group(CrudContext& ctx, std::int64_t group_id);
Result<std::vector<ManagedAttributeGroup>> assemble_managed_attribute_groups(
    CrudContext& ctx, const std::vector<attribute_groups_Row>& groups);

}  // namespace velmora::catalog
