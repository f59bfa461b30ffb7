#include "app/startup/contract_export.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "app/pipeline/action_handlers.hpp"
#include "app/pipeline/action_table.hpp"
#include "app/process/fatal_stop.hpp"
#include "base/error_catalogue.hpp"
#include "base/json_writer.hpp"

namespace velmora::app {
namespace {

std::string string_literal(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

// Names a TS type text refers to: "Array<X>" and "X | null" give X.
std::string referenced_name(std::string_view ts) {
  if (ts.starts_with("Array<") && ts.ends_with(">")) ts = ts.substr(6, ts.size() - 7);
  if (ts.ends_with(" | null")) ts = ts.substr(0, ts.size() - 7);
  return std::string(ts);
}

std::string error_codes_json() {
  std::vector<std::string_view> codes;
  for (const ErrorGroup& group : error_catalogue()) {
    for (const ErrorCode& code : group.codes) codes.push_back(code.code);
  }
  std::stable_sort(codes.begin(), codes.end());
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ",";
    json::append_json_string(out, codes[i]);
  }
  return out + "]";
}

// The start-up state the bootstrap routes answer, with the types it names. Its
// JSON form is written by hand (startup_state_to_json), so are these: members
// left out when absent are optional, migration_progress is always written.
void declare_startup_state(json::TsCollector& collector) {
  collector.declare("HostStartupState",
                    "type HostStartupState = { phase: HostStartupPhase, reason_code?: HostStartupFailure, "
                    "message?: string, runtime_config?: HostRuntimeConfig, "
                    "migration_progress: DatabaseMigrationProgress | null, };");
  collector.declare("HostStartupPhase",
                    R"(type HostStartupPhase = "idle" | "checking" | "needs_init" | "failed" | "login";)");
  collector.declare("HostStartupFailure", R"(type HostStartupFailure = "DB_RUNTIME_UNAVAILABLE" | )"
                                          R"("DB_MIGRATION_FAILED" | "DB_NEWER_THAN_APP" | "RUNTIME_STATE_INVALID";)");
  collector.declare("HostRuntimeConfig",
                    "type HostRuntimeConfig = { tax_id: string, store_type: string, location_name: string, "
                    "terminal_id: string, terminal_name: string, api_key: string, app_version: string, "
                    "device_uuid: string, };");
  collector.declare("DatabaseMigrationProgress",
                    "type DatabaseMigrationProgress = { stage: DatabaseMigrationStage, from_version: number, "
                    "to_version: number, percent: number, };");
  collector.declare("DatabaseMigrationStage", R"(type DatabaseMigrationStage = "backing_up" | "migrating" | )"
                                              R"("finalizing" | "completed" | "failed";)");
}

}  // namespace

std::string capitalize_first_char(std::string_view word) {
  if (word.empty()) fatal_stop("capitalize: first character required");
  int32_t end = 0;
  UChar32 first;
  U8_NEXT(word.data(), end, static_cast<int32_t>(word.size()), first);
  std::string upper;
  icu::UnicodeString(first).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  upper.append(word.substr(static_cast<std::size_t>(end)));
  return upper;
}

std::string pascal_case_operation_name(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("/_", start);
    if (end == std::string_view::npos) end = id.size();
    if (end == start) fatal_stop("empty piece in action id: " + std::string(id));
    out += capitalize_first_char(id.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string operation_contract_block(const OperationSpec& spec, std::string_view in, std::string_view out) {
  std::string name = pascal_case_operation_name(spec.id);
  std::string options = spec.kind == OperationKind::ReadWithoutDeadline ? "{ ...options, timeout_ms: 0 }" : "options";
  std::string in_s(in), out_s(out);
  std::string block = "export const " + name + "Operation = {id:" + string_literal(spec.id) + ",route:" +
                      string_literal(action_route(spec)) + ",kind:" + string_literal(kind_text(spec.kind)) +
                      ",access:" + string_literal(access_text(spec.access)) +
                      ",recorded:" + (spec.kind == OperationKind::RecordedWrite ? "true" : "false") + "} as const;\n";
  block += "export function call" + name + "(input:" + in_s + ",options?:OperationOptions):Promise<" + out_s +
           "> { return requestOperation<" + out_s + ">(" + name + "Operation,input," + options + "); }\n";
  if (is_read_kind(spec.kind)) {
    block += "export function use" + name + "(input: " + in_s +
             " | null, options?: OperationReadOptions) { return useOperationRead<" + in_s + "," + out_s + ">(" +
             name + "Operation,input," + options + "); }\n";
  } else {
    block += "export function use" + name + "(options?: OperationOptions) { return useOperationMutation<" + in_s +
             "," + out_s + ">(" + name + "Operation," + options + "); }\n";
  }
  return block;
}

CompiledContracts write_compiled_contracts() {
  json::TsCollector collector(json::TsConfig{"number"});
  declare_startup_state(collector);
  std::string blocks;
  std::set<std::string> placeholders;
  for (const OperationSpec& spec : action_specs()) {
    std::string in(spec.input_ts), out(spec.output_ts);
    if (auto binding = action_binding(spec.id)) {
      std::tie(in, out) = binding->contract_types(collector);
    } else {
      for (const auto& ts : {in, out}) {
        std::string name = referenced_name(ts);
        if (name != "null") placeholders.insert(name);
      }
    }
    blocks += operation_contract_block(spec, in, out);
  }
  if (const auto& conflict = collector.conflict()) {
    fatal_stop(conflict->message + "\n  stored: " + conflict->stored + "\n  offered: " + conflict->offered);
  }
  // Types of actions whose handlers are not registered yet stay opaque.
  for (const std::string& name : placeholders) {
    if (!collector.declarations().contains(name)) collector.declare(name, "type " + name + " = unknown;");
  }

  std::string names;
  std::string declarations;
  for (const auto& [name, text] : collector.declarations()) {
    if (!names.empty()) names += ",";
    names += name;
    declarations += "export " + text + "\n";
  }
  CompiledContracts out;
  out.compiled_contracts = "// Generated API contracts of velmora-pos-backend; do not edit.\n";
  out.compiled_contracts += "export const errorCodes = " + error_codes_json() + " as const;\n";
  out.compiled_contracts += declarations;
  out.registered_calls =
      "import {requestOperation,useOperationRead,useOperationMutation,type OperationOptions,type "
      "OperationReadOptions} from '@/runtime/operations';\n";
  out.registered_calls += "import type { " + names + " } from './actions';\n";
  out.registered_calls += blocks;
  return out;
}

}  // namespace velmora::app
