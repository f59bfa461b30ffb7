/*
 * Saves, lists and deletes the attribute groups of the context's location, together with their
 * options and item bindings. Creating and updating both pass through save_attribute_group, which
 * validates the body and checks the database before its first write, then read the group back for
 * the answer. An update replaces the options whole, while bindings are compared with the requested
 * items so that kept ones stay untouched. Reads go through one assembly step that joins options to
 * groups and turns stored cents into text.
 */
#include "catalog/attribute_groups.hpp"

#include <map>
#include <set>

#include "base/money.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"

namespace velmora::catalog {
namespace {

using G = attribute_groups_Row;
using O = attribute_options_Row;
using B = item_attribute_groups_Row;

// One answer for an id that does not exist and for one that belongs to another location, since
// lookups filter by both.
AppError group_missing() { return new_app_error(errc::NOT_FOUND, "attribute group does not exist"); }

// The location term keeps an id from another store from being read, changed or deleted here.
FilterNode group_at_location(const CrudContext& ctx, std::int64_t group_id) {
  return f::all({f::eq(rows::attribute_groups_col::attribute_group_id, group_id), at_location<G>(ctx)});
}

// Holds the parts of a body that validation changes: the trimmed name and the options in cents.
// The mode, order and required flag are later taken from the body itself.
struct CheckedGroup {
  std::string group_name;
  std::vector<ValidatedAttributeOption> options;
};

// The order of the checks decides which message wins when several things are wrong: mode, number
// of defaults, missing name or options, name text, then the options one by one.
Result<CheckedGroup> check_group_body(const AttributeGroupBody& body) {
  CheckedGroup out;
  out.group_name = std::string(trim_white_space(body.group_name));
  const std::string& mode = body.selection_mode.text;
  if (mode != "single" && mode != "multiple") return invalid_input("selection_mode must be single or multiple");
  // A single group may have no default at all; a multiple group may have several.
  if (mode == "single") {
    std::size_t defaults = 0;
    for (const auto& option : body.options) defaults += option.is_default ? 1 : 0;
    if (defaults > 1) return invalid_input("single selection group allows at most one default option");
  }
  if (out.group_name.empty() || body.options.empty()) return invalid_input("group_name and options are required");
  VELMORA_TRY(check_name_text(out.group_name, "group_name", kNameMaxLength));
  std::set<std::string> seen;
  for (const auto& option : body.options) {
    VELMORA_ASSIGN_OR_RETURN(auto checked, validate_attribute_option(option));
    // Compares trimmed values, so "a" and " a" collide. The comparison is exact, so "Mate" and
    // "mate" are two values.
    if (!seen.insert(checked.option_value).second) return invalid_input("option_value is duplicated");
    out.options.push_back(std::move(checked));
  }
  return out;
}

// Another group of the location already has the name.
Result<void> check_group_name_free(CrudContext& ctx, const std::string& name, std::optional<std::int64_t> group_id) {
  // On an update the group's own row is left out of the search, otherwise saving it under its
  // unchanged name would be refused.
  std::vector<FilterNode> terms{at_location<G>(ctx), f::eq(rows::attribute_groups_col::group_name, boost::json::value(name))};
  if (group_id) terms.push_back(f::compare(rows::attribute_groups_col::attribute_group_id, crud::CompareOp::IsNot, *group_id));
  VELMORA_ASSIGN_OR_RETURN(bool taken, crud::exists_row(ctx, crud::record_table<G>(), f::all(std::move(terms))));
  if (taken) return invalid_input("group_name already exists");
  return {};
}

// ITEM_NOT_FOUND unless every id names an item of the location.
Result<void> check_items_exist(CrudContext& ctx, const std::set<std::int64_t>& ids) {
  if (ids.empty()) return {};
  FilterNode filter = f::all({at_location<items_Row>(ctx), f::in({rows::items_col::item_id}, id_tuples(ids))});
  VELMORA_ASSIGN_OR_RETURN(auto count, crud::count_rows(ctx, crud::record_table<items_Row>(), filter));
  // The ids are a set, so the count can be compared with its size: with items 1 to 3 stored, {2,
  // 9} finds 1 row against 2 ids and is refused. Repeated ids would break this comparison.
  if (static_cast<std::size_t>(count) != ids.size()) return new_app_error(errc::ITEM_NOT_FOUND, "item does not exist");
  return {};
}

}  // namespace

// Meant for stored text, hence a state error; the mode in a request is refused earlier by
// check_group_body as invalid input.
Result<AttributeSelectionMode> parse_selection_mode(std::string_view text) {
  if (text == "single") return AttributeSelectionMode::Single;
  if (text == "multiple") return AttributeSelectionMode::Multiple;
  return new_app_error(errc::RUNTIME_STATE_INVALID, "attribute_groups.selection_mode is invalid");
}

// Turns the decimal text into cents, so "1.5" becomes 150 and "-1" becomes -100, a reduction.
// Empty text is refused rather than read as zero.
Result<ValidatedAttributeOption> validate_attribute_option(const AttributeOptionInput& input) {
  ValidatedAttributeOption out;
  out.option_value = std::string(trim_white_space(input.option_value));
  if (out.option_value.empty()) return invalid_input("option_value is required");
  VELMORA_TRY(check_name_text(out.option_value, "option_value", kNameMaxLength));
  auto cents = parse_decimal_cents(input.price_delta);
  if (!cents) return invalid_input("price_delta must be a finite number");
  VELMORA_TRY(check_money_limit(*cents, MoneyKind::LinePrice, "price_delta"));
  out.price_delta = Cents{*cents};
  out.display_order = input.display_order;
  out.is_default = input.is_default;
  return out;
}

// The checks come before the writes, so a body they refuse leaves the tables as they were.
Result<std::int64_t> save_attribute_group(CrudContext& ctx, const AttributeGroupBody& body,
                                          std::optional<std::int64_t> group_id) {
  VELMORA_ASSIGN_OR_RETURN(auto checked, check_group_body(body));
  // Looking for the group before checking the name makes an unknown id answer NOT_FOUND even when
  // the name is taken too.
  if (group_id) {
    VELMORA_ASSIGN_OR_RETURN(bool found, crud::exists_row(ctx, crud::record_table<G>(),
                                                          group_at_location(ctx, *group_id)));
    if (!found) return group_missing();
  }
  VELMORA_TRY(check_group_name_free(ctx, checked.group_name, group_id));
  // The set drops repeats, which check_items_exist relies on. Without item_ids it stays empty and
  // the check passes at once.
  std::set<std::int64_t> item_ids;
  if (body.item_ids) item_ids.insert(body.item_ids->begin(), body.item_ids->end());
  VELMORA_TRY(check_items_exist(ctx, item_ids));

  std::int64_t id = 0;
  if (!group_id) {
    // The values are positional and must follow the field order of attribute_groups_Changes. The
    // new id is known from the returned row.
    rows::attribute_groups_Changes changes{ctx.scope.location_name, checked.group_name, body.is_required,
                                           body.group_order, {}, {}, body.selection_mode.text};
    VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_attribute_groups_row(ctx, std::move(changes)));
    id = row.attribute_group_id;
  } else {
    id = *group_id;
    rows::attribute_groups_Patch patch;
    patch.group_name = checked.group_name;
    patch.is_required = body.is_required;
    patch.group_order = body.group_order;
    patch.selection_mode = body.selection_mode.text;
    patch.updated_at = timestamp_to_sqlite_datetime(system_utc_clock()());
    VELMORA_TRY(rows::update_attribute_groups_rows(ctx, group_at_location(ctx, id), std::move(patch)));
    // The old options go and the loop below inserts the new ones, so option ids do not survive an
    // update even when the values are unchanged.
    FilterNode options = f::all({f::eq(rows::attribute_options_col::attribute_group_id, id), at_location<O>(ctx)});
    VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<O>(), options));
  }
  for (auto& option : checked.options) {
    rows::attribute_options_Changes changes{ctx.scope.location_name, id, std::move(option.option_value),
                                            std::move(option.price_delta), option.is_default,
                                            option.display_order, {}, {}};
    VELMORA_TRY(rows::insert_attribute_options_row(ctx, std::move(changes)));
  }
  // Leaving item_ids out keeps the bindings; an empty list removes them all.
  if (body.item_ids) VELMORA_TRY(replace_attribute_group_items(ctx, id, *body.item_ids));
  return id;
}

// Checks the group itself, as it can be called without save_attribute_group. The item ids are not
// checked here; save_attribute_group does that beforehand.
Result<void> replace_attribute_group_items(CrudContext& ctx, std::int64_t group_id,
                                           const std::vector<std::int64_t>& item_ids) {
  VELMORA_ASSIGN_OR_RETURN(bool found, crud::exists_row(ctx, crud::record_table<G>(), group_at_location(ctx, group_id)));
  if (!found) return group_missing();
  const std::set<std::int64_t> requested(item_ids.begin(), item_ids.end());
  FilterNode of_group = f::all({at_location<B>(ctx), f::eq(rows::item_attribute_groups_col::attribute_group_id, group_id)});
  VELMORA_ASSIGN_OR_RETURN(auto current, select_rows<B>(ctx, of_group));
  FilterNode stale = of_group;
  // Adds to the copied "all" filter, leaving the group's links to items no longer requested. With
  // bindings {1, 2, 3} and a request for {2, 4}, items 1 and 3 are unbound. An empty request
  // unbinds every item.
  stale.children.push_back(f::not_in({rows::item_attribute_groups_col::item_id}, id_tuples(requested)));
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<B>(), stale));

  std::set<std::int64_t> fresh = requested;
  // Links that already exist are not inserted again and so keep their display order; in the
  // example above just item 4 is left.
  for (const auto& link : current) fresh.erase(link.item_id);
  if (fresh.empty()) return {};
  // The highest display order among each new item's bindings, of any group.
  FilterNode of_items = f::all({at_location<B>(ctx), f::in({rows::item_attribute_groups_col::item_id}, id_tuples(fresh))});
  VELMORA_ASSIGN_OR_RETURN(auto links, select_rows<B>(ctx, std::move(of_items)));
  std::map<std::int64_t, std::int64_t> highest;
  for (const auto& link : links) {
    auto [it, inserted] = highest.emplace(link.item_id, link.display_order);
    if (!inserted && link.display_order > it->second) it->second = link.display_order;
  }
  for (auto item_id : fresh) {
    auto it = highest.find(item_id);
    // An item bound at orders 0 and 2 gets 3, and an item without bindings gets 0. Taking the
    // highest order rather than the number of links keeps the new one last when there are gaps.
    std::int64_t order = it == highest.end() ? 0 : it->second + 1;
    VELMORA_TRY(rows::insert_item_attribute_groups_row(
        ctx, rows::item_attribute_groups_Changes{ctx.scope.location_name, item_id, group_id, order, {}, {}}));
  }
  return {};
}

// Reads the options of all groups in one query. They arrive by display order, and appending them
// per group keeps that order; the groups keep the order given.
Result<std::vector<ManagedAttributeGroup>> assemble_managed_attribute_groups(
    CrudContext& ctx, const std::vector<attribute_groups_Row>& groups) {
  std::vector<ManagedAttributeGroup> out;
  if (groups.empty()) return out;
  std::vector<std::int64_t> ids;
  for (const auto& g : groups) ids.push_back(g.attribute_group_id);
  FilterNode filter = f::all({at_location<O>(ctx), f::in({rows::attribute_options_col::attribute_group_id}, id_tuples(ids))});
  VELMORA_ASSIGN_OR_RETURN(auto options, select_rows<O>(ctx, std::move(filter), {sort_by(rows::attribute_options_col::display_order)}));
  std::map<std::int64_t, std::vector<ManagedAttributeOption>> by_group;
  for (auto& o : options) {
    by_group[o.attribute_group_id].push_back(ManagedAttributeOption{
        o.attribute_option_id, std::move(o.option_value), format_money_cents(o.price_delta), o.is_default, o.display_order});
  }
  out.reserve(groups.size());
  for (const auto& g : groups) {
    // One group with an unreadable mode fails the whole call, so a list is never returned without
    // it.
    VELMORA_ASSIGN_OR_RETURN(auto mode, parse_selection_mode(g.selection_mode));
    ManagedAttributeGroup group{g.attribute_group_id, g.group_name, g.is_required, mode, g.group_order, {}};
    // The options are moved out, so a group should appear once in the input. A group without
    // options gets an empty list.
    if (auto it = by_group.find(g.attribute_group_id); it != by_group.end()) group.options = std::move(it->second);
    out.push_back(std::move(group));
  }
  return out;
}

Result<std::vector<ManagedAttributeGroup>> list_attribute_groups(CrudContext& ctx, const AttributeGroupsListInput&) {
  VELMORA_ASSIGN_OR_RETURN(auto groups, select_rows<G>(ctx, at_location<G>(ctx), {sort_by(rows::attribute_groups_col::group_order)}));
  return assemble_managed_attribute_groups(ctx, groups);
}

// A missing group is an empty optional, not an error; the caller decides what that means.
Result<std::optional<ManagedAttributeGroup>> read_attribute_group(CrudContext& ctx, std::int64_t group_id) {
  VELMORA_ASSIGN_OR_RETURN(auto groups, select_rows<G>(ctx, group_at_location(ctx, group_id)));
  VELMORA_ASSIGN_OR_RETURN(auto assembled, assemble_managed_attribute_groups(ctx, groups));
  if (assembled.empty()) return std::optional<ManagedAttributeGroup>{};
  return std::optional<ManagedAttributeGroup>(std::move(assembled.front()));
}

namespace {
// Reads back what was stored, including the new option ids. A group missing right after its save
// is a database failure, not NOT_FOUND.
Result<ManagedAttributeGroup> read_saved_group(CrudContext& ctx, std::int64_t id) {
  VELMORA_ASSIGN_OR_RETURN(auto group, read_attribute_group(ctx, id));
  if (!group) return db_unavailable("attribute group was not saved");
  return std::move(*group);
}
}  // namespace

// Refuses a body that carries any id, even 0.
Result<ManagedAttributeGroup> create_attribute_group(CrudContext& ctx, AttributeGroupBody body) {
  if (body.attribute_group_id) return invalid_input("attribute_group_id is not allowed when creating");
  VELMORA_ASSIGN_OR_RETURN(auto id, save_attribute_group(ctx, body, std::nullopt));
  return read_saved_group(ctx, id);
}

Result<ManagedAttributeGroup> update_attribute_group(CrudContext& ctx, AttributeGroupBody body) {
  if (!body.attribute_group_id || *body.attribute_group_id <= 0) return invalid_input("attribute_group_id is required");
  VELMORA_ASSIGN_OR_RETURN(auto id, save_attribute_group(ctx, body, body.attribute_group_id));
  return read_saved_group(ctx, id);
}

// Deletes without looking first, as the row count tells whether the group existed. Its options and
// bindings are expected to go with it without a delete here, which ListAndDeleteStayInTheLocation
// checks.
Result<AttributeGroupsDeleteOutput> delete_attribute_group(CrudContext& ctx, const AttributeGroupsDeleteInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto deleted, crud::delete_rows(ctx, crud::record_table<G>(),
                                                           group_at_location(ctx, input.attribute_group_id)));
  if (deleted == 0) return group_missing();
  return AttributeGroupsDeleteOutput{true};
}

}  // namespace velmora::catalog
