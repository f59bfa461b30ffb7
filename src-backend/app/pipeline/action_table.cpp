/*
 * Holds the fixed table of actions that registration, routing and access checks work from: each
 * row gives an id, its kind, the caller class, the role rule and the names of its input and output
 * types. The table is built at compile time, and two static assertions check its size and its
 * terminal rows. Registration looks an id up through find_action and stops the process when there
 * is no row, so a row has to exist before a handler can be bound. The type names are plain strings
 * that neither the compiler nor registration compares with the handler's records, so a renamed
 * record needs its rows changed too.
 */
#include "app/pipeline/action_table.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

using K = OperationKind;
using A = OperationAccess;

// Puts no role limit on the row; the caller class still applies. Terminal rows must use this one,
// as the assertion after the table enforces.
constexpr RoleAccess kAny = kAnyRole;
// Shared by the changes to printers and to the global, store and terminal settings, and by both
// card terminal rows. settings/card_terminal_read is the one read in the table with a role limit,
// while the other settings reads are open to any role. Moving a row between this and kAny changes
// who may call the action without any change in the feature's code.
constexpr RoleAccess kSettings = page_role(kSettingsPage);
// Covers the writes to locations and terminals, six rows in all. The two list actions beside them
// stay on kAny, so a worker without this page can still list locations and terminals.
constexpr RoleAccess kAdministration = page_role(kAdministrationPage);
// Used by settings/capabilities_update alone. It is stricter than kSettings on the neighbouring
// update rows: it is built from the administrator rule and not from a page. The text names this
// one action, so another administrator action needs a constant of its own.
constexpr RoleAccess kAdminCapabilities = admin_only("only ADMIN can update capabilities");
// The same rule as kAdminCapabilities with a different text, used by settings/navigation_update
// alone. Reading the navigation settings stays open to any role.
constexpr RoleAccess kAdminNavigation = admin_only("only ADMIN can update navigation visibility");
// Used by workers/create alone, where the rule concerns the role being managed as well as the
// caller's. workers/update is on kAny, so the table sets no role limit for it; a rule that depends
// on the worker being changed has to be applied in the feature.
constexpr RoleAccess kManagesRoles = role_manager("role is not managed by the signed-in worker");

// id, kind, caller, role access, input type, output type.
constexpr OperationSpec kActions[] = {
    {"orders/receipt_print", K::Read, A::Session, kAny, "OrderReceiptPrintBody", "PrintExecution"},
    {"orders/payment_receipt_print", K::Read, A::Session, kAny, "OrdersPaymentReceiptPrintInput", "PrintExecution"},
    {"orders/receipt_preview", K::Read, A::Session, kAny, "OrderReceiptPrintBody", "OrderReceiptPreviewPayload"},
    {"orders/invoice_print", K::Read, A::Session, kAny, "OrderInvoicePrintBody", "PrintExecution"},
    {"orders/invoice_preview", K::Read, A::Session, kAny, "OrderInvoicePrintBody", "OrderReceiptPreviewPayload"},
    {"orders/fiscal_pending", K::Read, A::Session, kAny, "OrdersFiscalPendingInput", "OrdersFiscalPendingOutput"},
    {"orders/fiscal_send", K::Read, A::Session, kAny, "OrdersFiscalSendInput", "null"},
    {"orders/convert_invoice", K::RecordedWrite, A::Session, kAny, "OrderConvertInvoiceBody", "ConvertedInvoiceResponse"},
    {"open_orders/settle", K::RecordedWrite, A::Session, kAny, "OpenOrdersSettleInput", "TicketSettlePayload"},
    {"orders/adjustment", K::RecordedWrite, A::Session, kAny, "OrderAdjustmentBody", "OrderDetailPayload"},
    {"orders/cancel", K::RecordedWrite, A::Session, kAny, "OrdersCancelInput", "OrderDetailPayload"},
    {"orders/collect", K::RecordedWrite, A::Session, kAny, "OrderCollectBody", "OrderCollectPayload"},
    {"orders/update_client", K::RecordedWrite, A::Session, kAny, "OrdersUpdateClientInput", "OrdersUpdateClientOutput"},
    {"orders/fiscal_retry", K::RecordedWrite, A::Session, kAny, "OrderFiscalRetryBody", "null"},
    {"orders/refund", K::RecordedWrite, A::Session, kAny, "OrderRefundBody", "OrderDetailPayload"},
    {"orders/refund_preview", K::Read, A::Session, kAny, "OrderRefundPreviewBody", "OrderRefundPreviewPayload"},
    {"orders/preview", K::Read, A::Session, kAny, "OrderPreviewBody", "OrderPreviewPayload"},
    {"orders/detail", K::Read, A::Session, kAny, "OrdersDetailInput", "OrderDetailPayload"},
    {"orders/list", K::Read, A::Session, kAny, "OrdersQuery", "OrdersListPayload"},
    {"reports/print", K::ReadWithoutDeadline, A::Session, kAny, "ReportPrintBody", "PrintExecution"},
    {"reports/preview", K::ReadWithoutDeadline, A::Session, kAny, "ReportPrintBody", "ThermalPreviewPayload"},
    {"reports/read", K::ReadWithoutDeadline, A::Session, kAny, "ReportQuery", "ReportPayload"},
    {"items_import/preview", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportPreviewBody", "ItemImportPreviewPayload"},
    {"items_import/page", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportPageQuery", "ItemImportPagePayload"},
    {"items_import/rows", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportRowsBody", "ItemImportPagePayload"},
    {"items_import/remove_row", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportRemoveRowBody", "ItemImportPagePayload"},
    {"items_import/commit", K::UnrecordedWrite, A::Session, kAny, "ItemImportCommitBody", "ItemImportJobStarted"},
    {"items_import/status", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportStatusQuery", "ItemImportJobStatus"},
    {"items_import/session", K::ReadWithoutDeadline, A::Session, kAny, "ItemImportSessionQuery", "ItemImportSessionDeleted"},
    {"clients_import/preview", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportPreviewBody", "ClientImportPreviewPayload"},
    {"clients_import/page", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportPageQuery", "ClientImportPagePayload"},
    {"clients_import/rows", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportRowsBody", "ClientImportPagePayload"},
    {"clients_import/remove_row", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportRemoveRowBody", "ClientImportPagePayload"},
    {"clients_import/commit", K::UnrecordedWrite, A::Session, kAny, "ClientImportCommitBody", "ClientImportJobStarted"},
    {"clients_import/status", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportCommitStatusQuery", "ClientImportCommitJobStatusPayload"},
    {"clients_import/session", K::ReadWithoutDeadline, A::Session, kAny, "ClientImportSessionQuery", "ImportSessionDeleted"},
    {"gift_cards/search", K::Read, A::Session, kAny, "GiftCardsSearchBody", "GiftCardsListPayload"},
    {"gift_cards/create", K::RecordedWrite, A::Session, kAny, "GiftCardCreateBody", "GiftCardsMutationPayload"},
    {"gift_cards/cancel", K::RecordedWrite, A::Session, kAny, "GiftCardsCancelBody", "GiftCardsMutationPayload"},
    {"gift_cards/validate", K::Read, A::Session, kAny, "GiftCardValidateBody", "GiftCardValidatePayload"},
    {"gift_cards/print", K::Read, A::Session, kAny, "GiftCardPrintBody", "PrintExecution"},
    {"items/list", K::Read, A::Session, kAny, "ItemsListInput", "Array<ItemPayload>"},
    {"items/create", K::RecordedWrite, A::Session, kAny, "ItemCreateBody", "ItemPayload"},
    {"items/update", K::RecordedWrite, A::Session, kAny, "ItemUpdateBody", "ItemPayload"},
    {"items/delete", K::RecordedWrite, A::Session, kAny, "ItemDeleteBody", "ItemDeletePayload"},
    {"catalog/order_entry", K::Read, A::Session, kAny, "OrderEntryCatalogQuery", "OrderEntryCatalogPayload"},
    {"categories/list", K::Read, A::Session, kAny, "CategoriesListInput", "Array<CategoryPayload>"},
    {"categories/save", K::RecordedWrite, A::Session, kAny, "Array<CategorySaveBody>", "Array<CategoryPayload>"},
    {"categories/delete", K::RecordedWrite, A::Session, kAny, "CategoryDeleteQuery", "CategoriesDeleteOutput"},
    {"attribute_groups/list", K::Read, A::Session, kAny, "AttributeGroupsListInput", "Array<ManagedAttributeGroup>"},
    {"attribute_groups/create", K::RecordedWrite, A::Session, kAny, "AttributeGroupBody", "ManagedAttributeGroup"},
    {"attribute_groups/update", K::RecordedWrite, A::Session, kAny, "AttributeGroupBody", "ManagedAttributeGroup"},
    {"attribute_groups/delete", K::RecordedWrite, A::Session, kAny, "AttributeGroupsDeleteInput", "AttributeGroupsDeleteOutput"},
    {"printers/list", K::Read, A::Session, kAny, "PrintersListInput", "Array<PrinterDetails>"},
    {"printers/save", K::RecordedWrite, A::Session, kSettings, "PrinterBody", "PrinterDetails"},
    {"printers/delete", K::RecordedWrite, A::Session, kSettings, "PrintersDeleteInput", "PrintersDeleteInput"},
    {"printers/test", K::Read, A::Session, kAny, "PrintersTestInput", "PrintExecution"},
    {"cash_drawer/open", K::Read, A::Session, kAny, "CashDrawerOpenInput", "PrintExecution"},
    {"cash_sessions/current", K::Read, A::Session, kAny, "CashSessionsCurrentInput", "CashSessionsCurrentOutput"},
    {"cash_sessions/detail", K::Read, A::Session, kAny, "CashSessionsDetailInput", "CashSessionView"},
    {"cash_sessions/list", K::Read, A::Session, kAny, "CashSessionsListInput", "CashSessionsListOutput"},
    {"cash_sessions/open", K::RecordedWrite, A::Session, kAny, "CashSessionsOpenInput", "CashSessionsOpenOutput"},
    {"cash_sessions/close", K::RecordedWrite, A::Session, kAny, "CashSessionsCloseInput", "CashSessionView"},
    {"cash_sessions/print", K::Read, A::Session, kAny, "CashSessionsPrintInput", "PrintExecution"},
    {"cash_movements/reasons", K::Read, A::Session, kAny, "CashMovementsReasonsInput", "CashMovementsReasonsOutput"},
    {"cash_movements/record", K::RecordedWrite, A::Session, kAny, "CashMovementsRecordInput", "CashMovementsRecordOutput"},
    {"cash_registers/list", K::Read, A::Session, kAny, "CashRegistersListInput", "CashRegistersListOutput"},
    {"cash_registers/create", K::RecordedWrite, A::Session, kAny, "CashRegistersCreateInput", "CashRegistersCreateOutput"},
    {"cash_registers/assign", K::RecordedWrite, A::Session, kAny, "CashRegistersAssignInput", "CashRegistersAssignOutput"},
    {"cash_shift_sheets/print", K::Read, A::Session, kAny, "CashShiftSheetInput", "PrintExecution"},
    {"locations/list", K::Read, A::Session, kAny, "LocationsListInput", "Array<LocationOutput>"},
    {"locations/create", K::RecordedWrite, A::Session, kAdministration, "LocationsCreateInput", "LocationOutput"},
    {"locations/update", K::RecordedWrite, A::Session, kAdministration, "LocationsUpdateInput", "LocationOutput"},
    {"terminals/list", K::Read, A::Session, kAny, "TerminalsListInput", "Array<terminals_Row>"},
    {"terminals/create", K::RecordedWrite, A::Session, kAdministration, "TerminalsCreateInput", "terminals_Row"},
    {"terminals/update", K::RecordedWrite, A::Session, kAdministration, "TerminalsUpdateInput", "terminals_Row"},
    {"terminals/unbind", K::RecordedWrite, A::Session, kAdministration, "TerminalsUnbindInput", "terminals_Row"},
    {"terminals/delete", K::RecordedWrite, A::Session, kAdministration, "TerminalsDeleteInput", "TerminalsDeleteOutput"},
    {"settings/capabilities_read", K::Read, A::Session, kAny, "SettingsEmptyInput", "SettingsCapabilitiesOutput"},
    {"settings/card_terminal_read", K::Read, A::Session, kSettings, "SettingsEmptyInput", "CardTerminalConfig"},
    {"settings/card_terminal_signing_key_update", K::UnrecordedWrite, A::Session, kSettings, "SettingsCardTerminalSigningKeyUpdateInput", "null"},
    {"settings/capabilities_update", K::RecordedWrite, A::Session, kAdminCapabilities, "SettingsCapabilitiesUpdateInput", "SettingsCapabilitiesOutput"},
    {"settings/navigation_read", K::Read, A::Session, kAny, "SettingsEmptyInput", "NavigationVisibilityPayload"},
    {"settings/navigation_update", K::RecordedWrite, A::Session, kAdminNavigation, "UpdateNavigationVisibilityBody", "NavigationVisibilityEntry"},
    {"settings/print_targets", K::Read, A::Session, kAny, "SettingsEmptyInput", "Array<SettingsPrintTarget>"},
    {"settings/global_read", K::Read, A::Session, kAny, "SettingsEmptyInput", "GlobalSettingsResponse"},
    {"settings/global_update", K::RecordedWrite, A::Session, kSettings, "GlobalSettingsBody", "null"},
    {"settings/store_read", K::Read, A::Session, kAny, "SettingsEmptyInput", "StoreSettingsResponse"},
    {"settings/store_update", K::RecordedWrite, A::Session, kSettings, "StoreSettingsBody", "null"},
    {"settings/terminal_read", K::Read, A::Session, kAny, "SettingsEmptyInput", "TerminalSettingsResponse"},
    {"settings/terminal_update", K::RecordedWrite, A::Session, kSettings, "TerminalSettingsBody", "null"},
    {"settings/terminal_copy", K::RecordedWrite, A::Session, kSettings, "SettingsTerminalCopyInput", "TerminalSettingsResponse"},
    {"open_orders/list", K::Read, A::Session, kAny, "OpenOrdersListInput", "OpenOrdersListOutput"},
    {"open_orders/delivery_date_counts", K::Read, A::Session, kAny, "OpenOrdersDeliveryDateCountsInput", "OpenOrdersDeliveryDateCountsOutput"},
    {"open_orders/pickup", K::Read, A::Session, kAny, "OpenOrdersPickupInput", "OpenOrdersPickupOutput"},
    {"open_orders/read", K::Read, A::Session, kAny, "OpenOrdersReadInput", "OpenOrdersReadOutput"},
    {"open_orders/settle_preview", K::Read, A::Session, kAny, "OpenOrdersSettlePreviewInput", "TicketSettlePreviewPayload"},
    {"open_orders/preview", K::Read, A::Session, kAny, "OpenOrdersPreviewInput", "TicketEditPreviewPayload"},
    {"open_orders/print", K::Read, A::Session, kAny, "OpenOrdersPrintInput", "OpenOrdersPrintOutput"},
    {"open_orders/create", K::RecordedWrite, A::Session, kAny, "OpenOrdersCreateInput", "OpenOrdersCreateOutput"},
    {"open_orders/update", K::RecordedWrite, A::Session, kAny, "OpenOrdersUpdateInput", "OpenOrdersUpdateOutput"},
    {"open_orders/delete", K::RecordedWrite, A::Session, kAny, "OpenOrdersDeleteInput", "OpenOrdersDeleteOutput"},
    {"open_orders/set_status", K::RecordedWrite, A::Session, kAny, "OpenOrdersSetStatusInput", "null"},
    {"open_orders/set_delivery_address", K::RecordedWrite, A::Session, kAny, "OpenOrdersSetDeliveryAddressInput", "null"},
    {"open_orders/photos", K::Read, A::Session, kAny, "OpenOrdersPhotosInput", "OpenOrdersPhotosOutput"},
    {"open_orders/delete_photo", K::RecordedWrite, A::Session, kAny, "OpenOrdersDeletePhotoInput", "OpenOrdersDeletePhotoOutput"},
    {"held_orders/list", K::Read, A::Session, kAny, "HeldOrdersListInput", "HeldOrdersListOutput"},
    {"held_orders/create", K::RecordedWrite, A::Session, kAny, "HeldOrdersCreateInput", "HeldOrderPayload"},
    {"held_orders/take", K::RecordedWrite, A::Session, kAny, "HeldOrdersTakeInput", "HeldOrderDetailPayload"},
    {"held_orders/delete", K::RecordedWrite, A::Session, kAny, "HeldOrdersDeleteInput", "HeldOrderDeletePayload"},
    {"price_lists/list", K::Read, A::Session, kAny, "PriceListsListInput", "Array<PriceListPayload>"},
    {"price_lists/save", K::RecordedWrite, A::Session, kAny, "PriceListsSaveInput", "Array<PriceListPayload>"},
    {"price_lists/set_prices", K::RecordedWrite, A::Session, kAny, "PriceListsSetPricesInput", "Array<PriceListPayload>"},
    {"price_lists/set_current", K::RecordedWrite, A::Session, kAny, "PriceListsSetCurrentInput", "Array<PriceListPayload>"},
    {"price_lists/delete", K::RecordedWrite, A::Session, kAny, "PriceListsDeleteInput", "Array<PriceListPayload>"},
    {"auth/accounts", K::Read, A::Terminal, kAny, "AuthAccountsInput", "AuthAccountsOutput"},
    {"auth/login", K::UnrecordedWrite, A::Terminal, kAny, "AuthLoginInput", "AuthLoginOutput"},
    {"auth/logout", K::UnrecordedWrite, A::Session, kAny, "AuthLogoutInput", "AuthLogoutOutput"},
    {"auth/session", K::Read, A::Session, kAny, "AuthSessionInput", "AuthSessionOutput"},
    {"auth/recovery_challenge", K::UnrecordedWrite, A::Terminal, kAny, "AuthRecoveryChallengeInput", "AuthRecoveryChallengeOutput"},
    {"auth/recovery_verify", K::UnrecordedWrite, A::Terminal, kAny, "AuthRecoveryVerifyInput", "AuthRecoveryVerifyOutput"},
    {"auth/recovery_reset_password", K::UnrecordedWrite, A::Terminal, kAny, "AuthRecoveryResetPasswordInput", "AuthRecoveryResetPasswordOutput"},
    {"workers/list", K::Read, A::Session, kAny, "WorkersListInput", "WorkersListOutput"},
    {"workers/create", K::RecordedWrite, A::Session, kManagesRoles, "WorkersCreateInput", "workers_Row"},
    {"workers/update", K::RecordedWrite, A::Session, kAny, "WorkersUpdateInput", "workers_Row"},
    {"clients/list", K::Read, A::Session, kAny, "ClientsListInput", "ClientsListOutput"},
    {"clients/lookup", K::Read, A::Session, kAny, "ClientsLookupInput", "ClientWithDue | null"},
    {"clients/suggest", K::Read, A::Session, kAny, "ClientsSuggestInput", "Array<clients_Row>"},
    {"clients/create", K::RecordedWrite, A::Session, kAny, "ClientsCreateInput", "ClientsCreateOutput"},
    {"clients/update", K::RecordedWrite, A::Session, kAny, "ClientsUpdateInput", "clients_Row"},
    {"clients/top_up", K::RecordedWrite, A::Session, kAny, "ClientsTopUpInput", "clients_Row"},
    {"clients/delete", K::RecordedWrite, A::Session, kAny, "ClientsDeleteInput", "ClientsDeleteOutput"},
};

// Adding or removing a row means changing this number in the same edit, which makes a row lost or
// doubled by accident stop the build. Only the count is checked: one row swapped for another, or
// an id entered twice in place of a different one, still gives 132.
static_assert(std::size(kActions) == 132);

// Terminal callers have no role: their rows name no role rule.
constexpr bool terminal_rows_name_no_role_rule() {
  // Runs at compile time over the whole table and ends at the first row that breaks the rule, so
  // it tells that some row is wrong but not which one.
  for (const auto& row : kActions) {
    // Session rows pass whatever their rule is, because only the terminal class is tested. The
    // rows that matter here are auth/accounts, auth/login and the three auth/recovery actions.
    // auth/login, for example, passes with kAny, but with any rule other than AnyRole it would
    // give false and stop the build. auth/logout and auth/session are session rows and are passed
    // over.
    if (row.access == A::Terminal && row.role_access.rule != RoleRule::AnyRole) return false;
  }
  // Also reached when the table has no terminal row at all.
  return true;
}
// Makes the rule a condition of building, so no start-up check is needed for it. A terminal
// caller's record carries no worker, so a role rule on such a row would have nothing to be tested
// against.
static_assert(terminal_rows_name_no_role_rule());

}  // namespace

// The span borrows the static table, so it stays valid for the life of the process and copies
// nothing. Rows come in the order written above, which groups them mostly by feature and is not
// sorted by id.
std::span<const OperationSpec> action_specs() { return kActions; }

// Answers null for an id without a row, which callers have to test before reading the row;
// registration turns it into a fatal stop. A row found says only that the action is known, not
// that a handler is bound to it: that is what action_binding answers. The pointer leads into the
// static table, so it may be kept and must not be freed.
const OperationSpec* find_action(std::string_view id) {
  // A plain scan from the top, at most 132 comparisons, because the rows are not in id order and a
  // binary search would miss some. The match is on the whole id without the route's prefix:
  // orders/list is found, /api/orders/list and orders are not. With a doubled id the first row
  // would win and the later one never be reached.
  auto it = std::find_if(std::begin(kActions), std::end(kActions), [id](const OperationSpec& s) { return s.id == id; });
  // The end iterator points past the last row and must not be dereferenced, so it is turned into
  // null first.
  return it == std::end(kActions) ? nullptr : &*it;
}

// Ids are written without a leading slash, since the prefix brings its own: orders/list becomes
// /api/orders/list. The route follows from the id alone, so renaming an id also moves its route,
// and unique ids give unique routes.
std::string action_route(const OperationSpec& spec) { return "/api/" + std::string(spec.id); }

// Narrows the four kinds used in the table to two words, so whether a write is recorded or a read
// has a deadline can't be told from the text. Code that depends on that has to look at the kind
// itself. The view points at a literal and never dangles.
std::string_view kind_text(OperationKind kind) { return is_read_kind(kind) ? "read" : "write"; }

// Whatever is not Session reads as terminal, which is right while the table uses two classes. A
// third class would need its own branch here, or it would be shown as terminal. For example,
// auth/login gives terminal and auth/logout gives session.
std::string_view access_text(OperationAccess access) {
  return access == OperationAccess::Session ? "session" : "terminal";
}

}  // namespace velmora::app
