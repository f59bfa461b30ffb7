/*
 * Turns a command from the control plane into one checked update of the terminals table. Names in
 * the command are matched against fixed lists and handed on as column positions, and values are
 * converted or checked before the update runs. run_host_command does this inside a write
 * transaction in the host terminal's shop context. Only after that write succeeds does it end the
 * channels of the terminals the command deactivated, using the ids gathered just before the
 * update.
 */
#include "app/host_agent/host_agent_commands.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "shop/host_terminal_reads.hpp"
#include "shop/shop_context.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::app {
namespace {

namespace col = rows::terminals_col;
using boost::json::value;

// What a command may touch: one table, two patch columns, five condition columns.
constexpr std::string_view kCommandTable = "terminals";
constexpr std::array<std::string_view, 2> kPatchColumns = {"terminal_name", "is_active"};
constexpr std::array<std::string_view, 5> kConditionColumns = {"terminal_id", "location_name", "terminal_name",
                                                               "is_active", "is_host"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

AppError refused(std::string_view text) { return new_app_error(errc::INVALID_INPUT, std::string(text)); }

// Callers check the name against their column list first, so the fallback is not reached. A column
// added to either list needs an entry here too, or its name would address terminal_id.
std::size_t position_of(std::string_view name) {
  static const std::array<std::pair<std::string_view, std::size_t>, 5> positions = {{
      {"terminal_id", col::terminal_id},
      {"location_name", col::location_name},
      {"terminal_name", col::terminal_name},
      {"is_active", col::is_active},
      {"is_host", col::is_host},
  }};
  for (const auto& [n, p] : positions) {
    if (n == name) return p;
  }
  return col::terminal_id;
}

// The new name as terminals/update takes it: a non-blank text, trimmed.
Result<value> terminal_name_value(const std::optional<value>& given) {
  // A missing value, null and other non-text values are refused alike. The length is checked after
  // trimming, so "  Till 2 " is judged and stored as "Till 2".
  if (!given || !given->is_string()) return refused("terminal update payload is invalid");
  std::string name(trim_white_space(given->get_string()));
  if (name.empty()) return refused("terminal update payload is invalid");
  VELMORA_TRY(check_name_text(name, "terminal_name", kNameMaxLength));
  return value(name);
}

Result<crud::FilterNode> condition_of(const HostCommandFilterItem& item) {
  if (!check_identifier_charset(item.column_name)) return refused("where column_name is invalid");
  if (!listed(kConditionColumns, item.column_name)) return refused("where column_name is not allowed");
  const std::size_t column = position_of(item.column_name);
  // A condition without a value is treated as one with null. The null tests ignore the operand,
  // while like and in refuse null through their type checks.
  const value operand = item.value.value_or(value(nullptr));
  const std::string& op = item.operator_;
  using crud::CompareOp;
  static const std::array<std::pair<std::string_view, CompareOp>, 6> compares = {{
      {"eq", CompareOp::Eq},
      {"ne", CompareOp::IsNot},
      {"gt", CompareOp::Gt},
      {"lt", CompareOp::Lt},
      {"gte", CompareOp::Ge},
      {"lte", CompareOp::Le},
  }};
  for (const auto& [name, compare] : compares) {
    if (op == name) return crud::filter::compare(column, compare, operand);
  }
  if (op == "like") {
    if (!operand.is_string()) return refused("like operator requires a text value");
    return crud::filter::like(column, std::string(operand.get_string()));
  }
  if (op == "in") {
    if (!operand.is_array()) return refused("in operator requires an array value");
    if (operand.get_array().empty()) return refused("in operator requires a non-empty array");
    std::vector<std::vector<value>> tuples;
    // The filter takes rows of values to match several columns; with one column each element
    // becomes a row of one, so ["T1","T2"] turns into {{"T1"},{"T2"}}.
    for (const auto& element : operand.get_array()) tuples.push_back({element});
    return crud::filter::in({column}, std::move(tuples));
  }
  if (op == "is_null") return crud::filter::is_null(column, true);
  if (op == "is_not_null") return crud::filter::is_null(column, false);
  return refused("unsupported where operator");
}

// A command in the form the row routines take. deactivates tells apply_host_command to guard the
// host terminal and gather the ids.
struct CommandUpdate {
  crud::FilterNode filter;
  crud::ColumnValues patch;
  bool deactivates = false;
};

Result<CommandUpdate> build_update(const crud::SchemaTable& table, const HostCommandData& command) {
  CommandUpdate update;
  for (const auto& item : command.patch_values) {
    if (!check_identifier_charset(item.column_name)) return refused("patch column_name is invalid");
    if (!listed(kPatchColumns, item.column_name)) return refused("patch column_name is not allowed");
    const std::size_t column = position_of(item.column_name);
    value given;
    if (column == col::terminal_name) {
      VELMORA_ASSIGN_OR_RETURN(given, terminal_name_value(item.value));
    } else {
      given = item.value.value_or(value(nullptr));
    }
    VELMORA_ASSIGN_OR_RETURN(auto stored, crud::json_to_column_value(table.columns.at(column), given));
    // Judged on the stored value, so any JSON form that converts to integer 0 counts. When
    // is_active is given twice, the later entry decides: false followed by true leaves deactivates
    // false.
    if (column == col::is_active) update.deactivates = stored == crud::SqlValue{std::int64_t{0}};
    // A repeated column replaces its earlier entry. Two terminal_name values, "A" then "B", leave
    // just "B", so the patch holds each column once.
    std::erase_if(update.patch, [&](const crud::ColumnValue& c) { return c.column == column; });
    update.patch.push_back(crud::ColumnValue{column, std::move(stored)});
  }
  std::vector<crud::FilterNode> conditions;
  for (const auto& item : command.where_clauses) {
    VELMORA_ASSIGN_OR_RETURN(auto condition, condition_of(item));
    conditions.push_back(std::move(condition));
  }
  // A row must meet all the conditions. The list is not empty here, because check_host_command has
  // already refused a command without where clauses.
  update.filter = crud::filter::all(std::move(conditions));
  return update;
}

}  // namespace

// Accepts a lower-case ASCII letter or underscore first, then also digits: "terminal_name" and
// "_x1" pass, "1x", "Name" and "" do not. The empty case is tested first because front() needs a
// character.
bool check_identifier_charset(std::string_view name) {
  if (name.empty()) return false;
  auto lower = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  if (!lower(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return lower(c) || (c >= '0' && c <= '9'); });
}

Result<void> check_host_command(const HostCommandData& command) {
  if (!check_identifier_charset(command.table_name)) return refused("table_name is invalid");
  if (command.table_name != kCommandTable) return refused("table_name is not allowed");
  if (command.patch_values.empty()) return refused("patch_values cannot be empty");
  // Without a condition the update would not be limited to chosen terminals, so a command must
  // name at least one.
  if (command.where_clauses.empty()) return refused("where_clauses cannot be empty");
  return {};
}

Result<std::uint64_t> apply_host_command(crud::CrudContext& ctx, const HostCommandData& command,
                                         std::vector<std::string>* deactivated) {
  // run_host_command makes the same check before going to the database; repeating it keeps this
  // function's rules in force for other callers.
  VELMORA_TRY(check_host_command(command));
  const crud::SchemaTable& table = crud::record_table<rows::terminals_Row>();
  VELMORA_ASSIGN_OR_RETURN(auto update, build_update(table, command));
  if (update.deactivates) {
    // The command's own filter narrowed to host rows. A single match refuses the whole command,
    // including its changes to other terminals.
    auto hosts = crud::filter::all({update.filter, crud::filter::eq(col::is_host, value(true))});
    VELMORA_ASSIGN_OR_RETURN(bool host_matched, crud::exists_row(ctx, table, hosts));
    if (host_matched) return refused("host terminal cannot be deactivated");
    if (deactivated) {
      // The ids must be read before the update, since the patch can change what the filter
      // matches. With the condition is_active eq true and the patch is_active false, the same
      // query afterwards would find none of the changed rows.
      crud::RowQuery matched;
      matched.filter = update.filter;
      VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_terminals_rows(ctx, matched));
      for (const auto& row : rows) deactivated->push_back(row.terminal_id);
    }
  }
  return crud::update_rows(ctx, table, update.filter, std::move(update.patch));
}

boost::asio::awaitable<Result<void>> run_host_command(const HostAgentHost& host, HostCommandData command) {
  if (auto checked = check_host_command(command); !checked) co_return std::move(checked).error();
  struct Ended {
    TerminalContext host;
    std::vector<std::string> terminals;
  };
  // Shared between this coroutine and the task, which is moved into run_database_write, so the
  // results can still be read after the task is gone.
  auto ended = std::make_shared<Ended>();
  auto task = [command = std::move(command), ended](db::Connection& conn) -> Result<db::WriteOutput<std::uint64_t>> {
    TerminalContext host;
    // Starts from an empty list, so ids from an earlier run of the same task could not remain.
    ended->terminals.clear();
    auto written = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) {
      // The host terminal is looked up inside the transaction, so the context the update runs in
      // comes from the same view of the data. Without a host terminal the command fails before any
      // row is touched.
      auto found = db::require_host_terminal(c);
      if (!found) return Result<std::uint64_t>(std::move(found).error());
      host = *found;
      return run_in_shop_context(c, host, [&](crud::CrudContext& ctx) {
        return apply_host_command(ctx, command, &ended->terminals);
      });
    });
    if (!written) return std::move(written).error();
    ended->host = host;
    db::PublishOrigin origin;
    origin.scope = db::PublishScope::All;
    origin.terminal = host;
    return db::WriteOutput<std::uint64_t>{*written, origin, false};
  };
  auto done = co_await db::run_database_write<std::uint64_t>(*host.database, std::move(task));
  if (!done) co_return std::move(done).error();
  // Reached only when the write succeeded, so a refused or failed command ends no channels. For a
  // command that deactivates nothing, the list passed is empty.
  host.end_terminal_channels(ended->host.tax_id, std::move(ended->terminals));
  co_return ok_result();
}

}  // namespace velmora::app
