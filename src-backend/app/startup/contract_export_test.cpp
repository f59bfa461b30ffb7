/*
 * Pins the generated TypeScript contract and the action table it is built from. Some tests call
 * the naming and block helpers directly, others run the whole export and search its two texts for
 * exact pieces. Handler bindings are state shared by the process, and a bound action takes its
 * types from the binding instead of the table. So the tests that run the export first set the
 * existing bindings aside, register what they need, export, and unregister before the saved
 * bindings return.
 */
#include "app/startup/contract_export.hpp"

#include <gtest/gtest.h>

#include "app/pipeline/action_handlers.hpp"
#include "app/pipeline/action_table.hpp"
#include "app/bindings/feature_actions.hpp"
#include "gift_cards/gift_cards_records.hpp"
#include "orders/model/checkout_records.hpp"

namespace velmora::app {

// The record's own name becomes the type name in the export, and the member order given to the
// macro is the order of the declared members.
struct WorkersListInput {
  std::optional<std::int64_t> page;
};
VELMORA_JSON_RECORD(WorkersListInput, (), (page))
struct WorkersListOutput {
  std::vector<std::string> items;
  std::int64_t total = 0;
};
VELMORA_JSON_RECORD(WorkersListOutput, (), (items, total))

namespace {

TEST(ActionTable, CountsOfKindsAndAccess) {
  // One slot per operation kind, indexed by the enum's value, so the values must stay within 0 to
  // 3. The four expected counts add up to the table size: 53 + 15 + 56 + 8 = 132.
  int kinds[4] = {};
  int terminal = 0;
  for (const auto& spec : action_specs()) {
    ++kinds[static_cast<int>(spec.kind)];
    if (spec.access == OperationAccess::Terminal) ++terminal;
    // Compares addresses, not contents: the lookup must give the table's own entry. Two entries
    // sharing an id would fail here, since one lookup cannot return both.
    EXPECT_EQ(find_action(spec.id), &spec);
  }
  EXPECT_EQ(action_specs().size(), 132u);
  // The six item import reads run without the read deadline.
  EXPECT_EQ(kinds[0], 53);
  EXPECT_EQ(kinds[1], 15);
  EXPECT_EQ(kinds[2], 56);
  EXPECT_EQ(kinds[3], 8);
  EXPECT_EQ(terminal, 5);
  // The order of the table matters as well as its size: the export writes its blocks in this
  // order.
  EXPECT_EQ(action_specs().front().id, "orders/receipt_print");
  EXPECT_EQ(action_specs().back().id, "clients/delete");
  EXPECT_EQ(find_action("attribute_groups/update")->input_ts, "AttributeGroupBody");
}

TEST(ActionTable, RegisteredHandlersTakeAndGiveTheTablesTypes) {
  ASSERT_TRUE(register_feature_actions().ok());
  // Guards the loop below, which skips unbound actions and would pass without checking anything if
  // registration had bound none.
  ASSERT_NE(action_binding("settings/store_read"), nullptr);
  for (const OperationSpec& spec : action_specs()) {
    auto binding = action_binding(spec.id);
    if (!binding) continue;
    // A fresh collector for each action, so declarations gathered for one cannot affect the next.
    json::TsCollector scratch(json::TsConfig{"number"});
    auto [in, out] = binding->contract_types(scratch);
    // The export prefers the binding's types to the table's texts, so equality here means that
    // registering a handler does not change the types in an action's block.
    EXPECT_EQ(in, spec.input_ts) << spec.id;
    EXPECT_EQ(out, spec.output_ts) << spec.id;
  }
}

// The tax rate a line of a store of several rates needs is declared, as
// optional as the server reads it.
TEST(ContractExport, CheckoutLinesDeclareTheTaxRateTheyAccept) {
  // The whole declaration is compared, doc comments and line breaks included. Of the nullable
  // members, tax_rate alone also carries the question mark, so a client may leave it out as well
  // as send null.
  json::TsCollector c(json::TsConfig{"number"});
  json::ts_type<orders::CheckoutItemInput>(c);
  EXPECT_EQ(c.declarations().at("CheckoutItemInput"),
            "type CheckoutItemInput = { open_order_item_id: number | null, item_id: number | null, \n/**\n *Required "
            "on every line except a client balance line, which is never stored.\n */\nname: string, price: string, "
            "quantity: string, \n/**\n * Needed only when the store has several tax rates.\n */\ntax_rate?: string "
            "| null, line_discount_percentage: string | null, notes: string | null, selected_attributes: "
            "Array<CheckoutSelectedAttributeInput> | null, adjustment_kind: AdjustmentKind | null, gift_card_number: "
            "string | null, };");
  // Decodes a line that leaves out the other nullable members, then encodes it again, so the rate
  // is checked in both directions.
  auto line = json::decode_text<orders::CheckoutItemInput>(R"({"name":"a","price":"1","quantity":"1","tax_rate":"10"})");
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line->tax_rate, std::optional<std::string>("10"));
  EXPECT_NE(json::write_sorted(json::encode(*line)).find("\"tax_rate\":\"10\""), std::string::npos);
}

TEST(ContractNames, CapitalizeFirstChar) {
  EXPECT_EQ(capitalize_first_char("orders"), "Orders");
  // The sharp s takes two bytes and its full upper-case form is two letters, so the result is "SS"
  // followed by the text from byte 2, "eta". A mapping of one character to one character could not
  // give this.
  EXPECT_EQ(capitalize_first_char("ßeta"), "SSeta");
  EXPECT_EQ(capitalize_first_char("éxito"), "Éxito");
  EXPECT_EQ(capitalize_first_char("receipt_print"), "Receipt_print");
  EXPECT_EQ(capitalize_first_char("1st"), "1st");
}

TEST(ContractExport, PascalNames) {
  // Slash and underscore both split: "orders", "receipt" and "print" are capitalized one by one
  // and joined.
  EXPECT_EQ(pascal_case_operation_name("orders/receipt_print"), "OrdersReceiptPrint");
  EXPECT_EQ(pascal_case_operation_name("settings/card_terminal_signing_key_update"),
            "SettingsCardTerminalSigningKeyUpdate");
}

// An empty piece stops the run instead of reading past the text.
TEST(ContractNamesDeathTest, EmptyPiecesStop) {
  // A trailing separator counts as an empty piece because the loop still runs when start equals
  // the size: for "orders/" both start and end are 7, which stops the run. Each call exits in a
  // child process, so the loop goes on to the next id.
  for (const char* id : {"", "orders__list", "orders/list_", "/orders", "orders/", "_"}) {
    EXPECT_EXIT(pascal_case_operation_name(id), testing::ExitedWithCode(101), "empty piece in action id") << id;
  }
  EXPECT_EXIT(capitalize_first_char(""), testing::ExitedWithCode(101), "first character required");
  EXPECT_EXIT(capitalize_first_char(std::string_view()), testing::ExitedWithCode(101), "first character required");
}

TEST(ContractExport, BlocksFollowTheTemplates) {
  // The type names are passed in by hand, so this checks the template alone. A read's hook accepts
  // a null input, while a write's hook has no input parameter.
  EXPECT_EQ(operation_contract_block(*find_action("workers/list"), "WorkersListInput", "WorkersListOutput"),
            "export const WorkersListOperation = {id:\"workers/list\",route:\"/api/workers/list\",kind:\"read\","
            "access:\"session\",recorded:false} as const;\n"
            "export function callWorkersList(input:WorkersListInput,options?:OperationOptions):Promise<"
            "WorkersListOutput> { return requestOperation<WorkersListOutput>(WorkersListOperation,input,options); }\n"
            "export function useWorkersList(input: WorkersListInput | null, options?: OperationReadOptions) { return "
            "useOperationRead<WorkersListInput,WorkersListOutput>(WorkersListOperation,input,options); }\n");
  // A read without deadline still prints its kind as "read"; the difference lies in the options.
  // timeout_ms: 0 comes after the spread, so it overrides a timeout given by the caller, in the
  // call function and in the hook alike.
  auto report = operation_contract_block(*find_action("reports/print"), "ReportPrintBody", "PrintExecution");
  EXPECT_NE(report.find("kind:\"read\""), std::string::npos);
  EXPECT_NE(report.find("(ReportsPrintOperation,input,{ ...options, timeout_ms: 0 }); }\nexport function use"),
            std::string::npos);
  EXPECT_NE(report.find("useOperationRead<ReportPrintBody,PrintExecution>(ReportsPrintOperation,input,{ ...options, "
                        "timeout_ms: 0 }); }\n"),
            std::string::npos);
  // A plain write uses the mutation hook but is not recorded; the recorded flag is true for
  // RecordedWrite alone, as in the categories/save case below.
  auto login = operation_contract_block(*find_action("auth/login"), "AuthLoginInput", "AuthLoginOutput");
  EXPECT_NE(login.find("kind:\"write\",access:\"terminal\",recorded:false}"), std::string::npos);
  EXPECT_NE(login.find("export function useAuthLogin(options?: OperationOptions) { return "
                       "useOperationMutation<AuthLoginInput,AuthLoginOutput>(AuthLoginOperation,options); }\n"),
            std::string::npos);
  auto save = operation_contract_block(*find_action("categories/save"), "Array<CategorySaveBody>",
                                       "Array<CategoryPayload>");
  EXPECT_NE(save.find("recorded:true"), std::string::npos);
  EXPECT_NE(save.find("Promise<Array<CategoryPayload>>"), std::string::npos);
}

// Sets aside every registered binding for the scope, so the export sees only what the test registers.
class BindingsSetAside {
 public:
  BindingsSetAside() {
    for (const auto& spec : action_specs()) {
      if (auto binding = action_binding(spec.id)) {
        // The binding is copied before its id is unregistered, so the destructor has something to
        // put back.
        saved_.emplace_back(spec.id, *binding);
        unregister_action_handler(spec.id);
      }
    }
  }
  ~BindingsSetAside() {
    // Tests unregister their own handler before this runs, so its id is free again when a saved
    // binding for it returns.
    for (auto& [id, binding] : saved_) register_action_binding(id, std::move(binding));
  }
  // A copy would put the same bindings back a second time.
  BindingsSetAside(const BindingsSetAside&) = delete;
  BindingsSetAside& operator=(const BindingsSetAside&) = delete;

 private:
  std::vector<std::pair<std::string, ActionBinding>> saved_;
};

TEST(ContractExport, FilesCarryErrorCodesDeclarationsAndOneBlockPerAction) {
  BindingsSetAside others;
  register_action_handler<WorkersListInput, WorkersListOutput>(
      "workers/list", [](HandlerContext&, WorkersListInput) -> Result<HandlerOutput<WorkersListOutput>> {
        return HandlerOutput<WorkersListOutput>{};
      });
  auto files = write_compiled_contracts();
  // Unregistered right after the export and before the checks; the texts are already built and no
  // longer need the handler.
  unregister_action_handler("workers/list");
  const auto& contract = files.compiled_contracts;
  EXPECT_EQ(contract.rfind("//", 0), 0u);
  auto codes = contract.find("export const errorCodes = [\"AEAT_CERTIFICATE_UNAVAILABLE\",");
  EXPECT_NE(codes, std::string::npos);
  // Codes sort by byte, not by word: after the shared "PRINT", "E" (0x45) comes before "_" (0x5F).
  EXPECT_LT(contract.find("\"PRINTER_NOT_SELECTED\""), contract.find("\"PRINT_DEVICE_FAILED\""));
  EXPECT_NE(contract.find("\"WORKER_INACTIVE\"] as const;\n"), std::string::npos);
  EXPECT_NE(contract.find("export type WorkersListOutput = { items: Array<string>, total: number, };\n"),
            std::string::npos);
  // No handler is bound for the actions naming this type, so the name taken from the table's text
  // is declared as unknown.
  EXPECT_NE(contract.find("export type ItemPayload = unknown;\n"), std::string::npos);
  EXPECT_EQ(contract.back(), '\n');
  // Declarations in byte order of their names.
  EXPECT_LT(contract.find("export type WorkersListOutput"), contract.find("export type clients_Row"));

  const auto& calls = files.registered_calls;
  EXPECT_EQ(calls.rfind("import {requestOperation,useOperationRead,useOperationMutation,type OperationOptions,type "
                        "OperationReadOptions} from '@/runtime/operations';\nimport type { AttributeGroupBody,",
                        0),
            0u);
  std::size_t blocks = 0;
  // Each block holds one exported constant, and the errorCodes constant goes to the other text, so
  // this count equals the number of actions.
  for (std::size_t at = calls.find("export const "); at != std::string::npos; at = calls.find("export const ", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 132u);
  EXPECT_NE(calls.find("AttributeGroupsUpdateOperation = {id:\"attribute_groups/update\""), std::string::npos);
  EXPECT_NE(calls.find(" } from './actions';\nexport const OrdersReceiptPrintOperation"), std::string::npos);
}

TEST(ContractExport, StartupStateAndItsTypesAreAlwaysDeclared) {
  BindingsSetAside others;
  auto files = write_compiled_contracts();
  const std::string declared[] = {
      "export type DatabaseMigrationProgress = { stage: DatabaseMigrationStage, from_version: number, to_version: "
      "number, percent: number, };\n",
      "export type DatabaseMigrationStage = \"backing_up\" | \"migrating\" | \"finalizing\" | \"completed\" | "
      "\"failed\";\n",
      "export type HostRuntimeConfig = { tax_id: string, store_type: string, location_name: string, terminal_id: "
      "string, terminal_name: string, api_key: string, app_version: string, device_uuid: string, };\n",
      "export type HostStartupFailure = \"DB_RUNTIME_UNAVAILABLE\" | \"DB_MIGRATION_FAILED\" | "
      "\"DB_NEWER_THAN_APP\" | \"RUNTIME_STATE_INVALID\";\n",
      "export type HostStartupPhase = \"idle\" | \"checking\" | \"needs_init\" | \"failed\" | \"login\";\n",
      "export type HostStartupState = { phase: HostStartupPhase, reason_code?: HostStartupFailure, message?: string, "
      "runtime_config?: HostRuntimeConfig, migration_progress: DatabaseMigrationProgress | null, };\n",
  };
  std::size_t previous = 0;
  for (const auto& text : declared) {
    SCOPED_TRACE(text);
    auto at = files.compiled_contracts.find(text);
    ASSERT_NE(at, std::string::npos);
    // Starting from 0 works for the first entry too, because the header line comes before every
    // declaration.
    EXPECT_LT(previous, at);  // byte order of the names
    previous = at;
    // "export type " is 12 characters long, so the name runs from there to the next space.
    std::string name = text.substr(12, text.find(' ', 12) - 12);
    // The commas on both sides demand the whole name, not part of a longer one. They also mean
    // that these names stand neither first nor last in the import list.
    EXPECT_NE(files.registered_calls.find("," + name + ","), std::string::npos);
  }
}

TEST(ContractExport, AValidationReplyIsDeclaredAsItsTwoShapes) {
  BindingsSetAside others;
  using gift_cards::GiftCardValidateBody;
  using gift_cards::GiftCardValidatePayload;
  register_action_handler<GiftCardValidateBody, GiftCardValidatePayload>(
      "gift_cards/validate",
      [](HandlerContext&, GiftCardValidateBody) -> Result<HandlerOutput<GiftCardValidatePayload>> {
        return HandlerOutput<GiftCardValidatePayload>{};
      });
  auto files = write_compiled_contracts();
  unregister_action_handler("gift_cards/validate");
  EXPECT_NE(files.compiled_contracts.find(
                "export type GiftCardValidatePayload = { valid: true, card: GiftCardPayload, } | { valid: false, \n"
                "/**\n *\"GIFT_CARD_NOT_FOUND\", \"GIFT_CARD_USED\", \"GIFT_CARD_EXPIRED\" or "
                "\"GIFT_CARD_CANCELLED\".\n */\ncode: string, };\n"),
            std::string::npos);
  // The brace tells a real declaration from a placeholder: the card type is reached through the
  // reply that refers to it, not left as unknown.
  EXPECT_NE(files.compiled_contracts.find("export type GiftCardPayload = {"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app
