#pragma once

// The TypeScript contract of the action table, written by --export-contracts.

#include <string>
#include <string_view>

namespace velmora::app {

// The two texts of the client contract export.
struct CompiledContracts {
  std::string compiled_contracts;  // written to the requested output file
  std::string registered_calls;    // written beside it as "action-calls.ts"
};

// The word with its first character in its full Unicode upper-case form
// ("ß..." gives "SS..."); the rest unchanged. The word must not be empty.
std::string capitalize_first_char(std::string_view word);

// Builds the contract texts from the action list.
CompiledContracts write_compiled_contracts();

}  // namespace velmora::app

#include <string_view>

namespace velmora::app {

struct OperationSpec;

// "orders/receipt_print" -> "OrdersReceiptPrint".
std::string pascal_case_operation_name(std::string_view id);

// The three lines of an action in the calls file.
std::string operation_contract_block(const OperationSpec& spec, std::string_view in, std::string_view out);

}  // namespace velmora::app
