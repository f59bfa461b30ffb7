/*
 * Holds one constant row per action and answers questions about it: which actions exist, which row
 * an id has, and how its route, kind and access read as text. A caller takes the whole table
 * through action_specs or one row through find_action, then hands that row to action_route, or its
 * kind and access to the text functions. Nothing here changes at run time, so the calls need no
 * order. Take the kind from the row and not from the verb in the id: orders/fiscal_send and
 * cash_drawer/open are Read. The input and output types are plain text that nothing here resolves.
 */
#include "app/action_table.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

using K = OperationKind;
using A = OperationAccess;

// id, kind, access, input type, output type.
constexpr OperationSpec kActions[] = {
    {"orders/receipt_print", K::Read, A::Session, "OrderReceiptPrintBody", "PrintExecution"},
    {"orders/payment_receipt_print", K::Read, A::Session, "OrdersPaymentReceiptPrintInput", "PrintExecution"},
    {"orders/receipt_preview", K::Read, A::Session, "OrderReceiptPrintBody", "OrderReceiptPreviewPayload"},
    {"orders/invoice_print", K::Read, A::Session, "OrderInvoicePrintBody", "PrintExecution"},
    {"orders/invoice_preview", K::Read, A::Session, "OrderInvoicePrintBody", "OrderReceiptPreviewPayload"},
    {"orders/fiscal_pending", K::Read, A::Session, "OrdersFiscalPendingInput", "OrdersFiscalPendingOutput"},
    {"orders/fiscal_send", K::Read, A::Session, "OrdersFiscalSendInput", "null"},
    {"orders/convert_invoice", K::RecordedWrite, A::Session, "OrderConvertInvoiceBody", "ConvertedInvoiceResponse"},
    {"open_orders/settle", K::RecordedWrite, A::Session, "OpenOrdersSettleInput", "TicketSettlePayload"},
    {"orders/adjustment", K::RecordedWrite, A::Session, "OrderAdjustmentBody", "OrderDetailPayload"},
    {"orders/cancel", K::RecordedWrite, A::Session, "OrdersCancelInput", "OrderDetailPayload"},
    {"orders/collect", K::RecordedWrite, A::Session, "OrderCollectBody", "OrderCollectPayload"},
    {"orders/update_client", K::RecordedWrite, A::Session, "OrdersUpdateClientInput", "OrdersUpdateClientOutput"},
    {"orders/fiscal_retry", K::RecordedWrite, A::Session, "OrderFiscalRetryBody", "null"},
    {"orders/refund", K::RecordedWrite, A::Session, "OrderRefundBody", "OrderDetailPayload"},
    {"orders/refund_preview", K::Read, A::Session, "OrderRefundPreviewBody", "OrderRefundPreviewPayload"},
    {"orders/preview", K::Read, A::Session, "OrderPreviewBody", "OrderPreviewPayload"},
    {"orders/detail", K::Read, A::Session, "OrdersDetailInput", "OrderDetailPayload"},
    {"orders/list", K::Read, A::Session, "OrdersQuery", "OrdersListPayload"},
    {"reports/print", K::ReadWithoutDeadline, A::Session, "ReportPrintBody", "PrintExecution"},
    {"reports/preview", K::ReadWithoutDeadline, A::Session, "ReportPrintBody", "ThermalPreviewPayload"},
    {"reports/read", K::ReadWithoutDeadline, A::Session, "ReportQuery", "ReportPayload"},
    {"items_import/preview", K::Read, A::Session, "ItemImportPreviewBody", "ItemImportPreviewPayload"},
    {"items_import/page", K::Read, A::Session, "ItemImportPageQuery", "ItemImportPagePayload"},
    {"items_import/rows", K::Read, A::Session, "ItemImportRowsBody", "ItemImportPagePayload"},
    {"items_import/remove_row", K::Read, A::Session, "ItemImportRemoveRowBody", "ItemImportPagePayload"},
    {"items_import/commit", K::UnrecordedWrite, A::Session, "ItemImportCommitBody", "ItemImportJobStarted"},
    {"items_import/status", K::Read, A::Session, "ItemImportStatusQuery", "ItemImportJobStatus"},
    {"items_import/session", K::Read, A::Session, "ItemImportSessionQuery", "ItemImportSessionDeleted"},
    {"clients_import/preview", K::Read, A::Session, "ClientImportPreviewBody", "ClientImportPreviewPayload"},
    {"clients_import/page", K::Read, A::Session, "ClientImportPageQuery", "ClientImportPagePayload"},
    {"clients_import/rows", K::Read, A::Session, "ClientImportRowsBody", "ClientImportPagePayload"},
    {"clients_import/remove_row", K::Read, A::Session, "ClientImportRemoveRowBody", "ClientImportPagePayload"},
    {"clients_import/commit", K::UnrecordedWrite, A::Session, "ClientImportCommitBody", "ClientImportJobStarted"},
    {"clients_import/status", K::Read, A::Session, "ClientImportCommitStatusQuery", "ClientImportCommitJobStatusPayload"},
    {"clients_import/session", K::Read, A::Session, "ClientImportSessionQuery", "ImportSessionDeleted"},
    {"gift_cards/search", K::Read, A::Session, "GiftCardsSearchBody", "GiftCardsListPayload"},
    {"gift_cards/create", K::RecordedWrite, A::Session, "GiftCardCreateBody", "GiftCardsMutationPayload"},
    {"gift_cards/cancel", K::RecordedWrite, A::Session, "GiftCardsCancelBody", "GiftCardsMutationPayload"},
    {"gift_cards/validate", K::Read, A::Session, "GiftCardValidateBody", "GiftCardValidatePayload"},
    {"gift_cards/print", K::Read, A::Session, "GiftCardPrintBody", "PrintExecution"},
    {"items/list", K::Read, A::Session, "ItemsListInput", "Array<ItemPayload>"},
    {"items/create", K::RecordedWrite, A::Session, "ItemCreateBody", "ItemPayload"},
    {"items/update", K::RecordedWrite, A::Session, "ItemUpdateBody", "ItemPayload"},
    {"items/delete", K::RecordedWrite, A::Session, "ItemDeleteBody", "ItemDeletePayload"},
    {"catalog/order_entry", K::Read, A::Session, "OrderEntryCatalogQuery", "OrderEntryCatalogPayload"},
    {"categories/list", K::Read, A::Session, "CategoriesListInput", "Array<CategoryPayload>"},
    {"categories/save", K::RecordedWrite, A::Session, "Array<CategorySaveBody>", "Array<CategoryPayload>"},
    {"categories/delete", K::RecordedWrite, A::Session, "CategoryDeleteQuery", "CategoriesDeleteOutput"},
    {"attribute_groups/list", K::Read, A::Session, "AttributeGroupsListInput", "Array<ManagedAttributeGroup>"},
    {"attribute_groups/create", K::RecordedWrite, A::Session, "AttributeGroupBody", "ManagedAttributeGroup"},
    {"attribute_groups/update", K::RecordedWrite, A::Session, "AttributeGroupBody", "ManagedAttributeGroup"},
    {"attribute_groups/delete", K::RecordedWrite, A::Session, "AttributeGroupsDeleteInput", "AttributeGroupsDeleteOutput"},
    {"printers/list", K::Read, A::Session, "PrintersListInput", "Array<PrinterDetails>"},
    {"printers/save", K::RecordedWrite, A::Session, "PrinterBody", "PrinterDetails"},
    {"printers/delete", K::RecordedWrite, A::Session, "PrintersDeleteInput", "PrintersDeleteInput"},
    {"printers/test", K::Read, A::Session, "PrintersTestInput", "PrintExecution"},
    {"cash_drawer/open", K::Read, A::Session, "CashDrawerOpenInput", "PrintExecution"},
    {"cash_sessions/current", K::Read, A::Session, "CashSessionsCurrentInput", "CashSessionsCurrentOutput"},
    {"cash_sessions/detail", K::Read, A::Session, "CashSessionsDetailInput", "CashSessionView"},
    {"cash_sessions/list", K::Read, A::Session, "CashSessionsListInput", "CashSessionsListOutput"},
    {"cash_sessions/open", K::RecordedWrite, A::Session, "CashSessionsOpenInput", "CashSessionsOpenOutput"},
    {"cash_sessions/close", K::RecordedWrite, A::Session, "CashSessionsCloseInput", "CashSessionView"},
    {"cash_sessions/print", K::Read, A::Session, "CashSessionsPrintInput", "PrintExecution"},
    {"cash_movements/reasons", K::Read, A::Session, "CashMovementsReasonsInput", "CashMovementsReasonsOutput"},
    {"cash_movements/record", K::RecordedWrite, A::Session, "CashMovementsRecordInput", "CashMovementsRecordOutput"},
    {"cash_registers/list", K::Read, A::Session, "CashRegistersListInput", "CashRegistersListOutput"},
    {"cash_registers/create", K::RecordedWrite, A::Session, "CashRegistersCreateInput", "CashRegistersCreateOutput"},
    {"cash_registers/assign", K::RecordedWrite, A::Session, "CashRegistersAssignInput", "CashRegistersAssignOutput"},
    {"cash_shift_sheets/print", K::Read, A::Session, "CashShiftSheetInput", "PrintExecution"},
    {"locations/list", K::Read, A::Session, "LocationsListInput", "Array<LocationOutput>"},
    {"locations/create", K::RecordedWrite, A::Session, "LocationsCreateInput", "LocationOutput"},
    {"locations/update", K::RecordedWrite, A::Session, "LocationsUpdateInput", "LocationOutput"},
    {"terminals/list", K::Read, A::Session, "TerminalsListInput", "Array<terminals_Row>"},
    {"terminals/create", K::RecordedWrite, A::Session, "TerminalsCreateInput", "terminals_Row"},
    {"terminals/update", K::RecordedWrite, A::Session, "TerminalsUpdateInput", "terminals_Row"},
    {"terminals/unbind", K::RecordedWrite, A::Session, "TerminalsUnbindInput", "terminals_Row"},
    {"terminals/delete", K::RecordedWrite, A::Session, "TerminalsDeleteInput", "TerminalsDeleteOutput"},
    {"settings/capabilities_read", K::Read, A::Session, "SettingsEmptyInput", "SettingsCapabilitiesOutput"},
    {"settings/card_terminal_read", K::Read, A::Session, "SettingsEmptyInput", "CardTerminalConfig"},
    {"settings/card_terminal_signing_key_update", K::UnrecordedWrite, A::Session, "SettingsCardTerminalSigningKeyUpdateInput", "null"},
    {"settings/capabilities_update", K::RecordedWrite, A::Session, "SettingsCapabilitiesUpdateInput", "SettingsCapabilitiesOutput"},
    {"settings/navigation_read", K::Read, A::Session, "SettingsEmptyInput", "NavigationVisibilityPayload"},
    {"settings/navigation_update", K::RecordedWrite, A::Session, "UpdateNavigationVisibilityBody", "NavigationVisibilityEntry"},
    {"settings/print_targets", K::Read, A::Session, "SettingsEmptyInput", "Array<SettingsPrintTarget>"},
    {"settings/global_read", K::Read, A::Session, "SettingsEmptyInput", "GlobalSettingsResponse"},
    {"settings/global_update", K::RecordedWrite, A::Session, "GlobalSettingsBody", "null"},
    {"settings/store_read", K::Read, A::Session, "SettingsEmptyInput", "StoreSettingsResponse"},
    {"settings/store_update", K::RecordedWrite, A::Session, "StoreSettingsBody", "null"},
    {"settings/terminal_read", K::Read, A::Session, "SettingsEmptyInput", "TerminalSettingsResponse"},
    {"settings/terminal_update", K::RecordedWrite, A::Session, "TerminalSettingsBody", "null"},
    {"settings/terminal_copy", K::RecordedWrite, A::Session, "SettingsTerminalCopyInput", "TerminalSettingsResponse"},
    {"open_orders/list", K::Read, A::Session, "OpenOrdersListInput", "OpenOrdersListOutput"},
    {"open_orders/delivery_date_counts", K::Read, A::Session, "OpenOrdersDeliveryDateCountsInput", "OpenOrdersDeliveryDateCountsOutput"},
    {"open_orders/pickup", K::Read, A::Session, "OpenOrdersPickupInput", "OpenOrdersPickupOutput"},
    {"open_orders/read", K::Read, A::Session, "OpenOrdersReadInput", "OpenOrdersReadOutput"},
    {"open_orders/settle_preview", K::Read, A::Session, "OpenOrdersSettlePreviewInput", "TicketSettlePreviewPayload"},
    {"open_orders/preview", K::Read, A::Session, "OpenOrdersPreviewInput", "TicketEditPreviewPayload"},
    {"open_orders/print", K::Read, A::Session, "OpenOrdersPrintInput", "OpenOrdersPrintOutput"},
    {"open_orders/create", K::RecordedWrite, A::Session, "OpenOrdersCreateInput", "OpenOrdersCreateOutput"},
    {"open_orders/update", K::RecordedWrite, A::Session, "OpenOrdersUpdateInput", "OpenOrdersUpdateOutput"},
    {"open_orders/delete", K::RecordedWrite, A::Session, "OpenOrdersDeleteInput", "OpenOrdersDeleteOutput"},
    {"open_orders/set_status", K::RecordedWrite, A::Session, "OpenOrdersSetStatusInput", "null"},
    {"open_orders/set_delivery_address", K::RecordedWrite, A::Session, "OpenOrdersSetDeliveryAddressInput", "null"},
    {"open_orders/photos", K::Read, A::Session, "OpenOrdersPhotosInput", "OpenOrdersPhotosOutput"},
    {"open_orders/delete_photo", K::RecordedWrite, A::Session, "OpenOrdersDeletePhotoInput", "OpenOrdersDeletePhotoOutput"},
    {"held_orders/list", K::Read, A::Session, "HeldOrdersListInput", "HeldOrdersListOutput"},
    {"held_orders/create", K::RecordedWrite, A::Session, "HeldOrdersCreateInput", "HeldOrderPayload"},
    {"held_orders/take", K::RecordedWrite, A::Session, "HeldOrdersTakeInput", "HeldOrderDetailPayload"},
    {"held_orders/delete", K::RecordedWrite, A::Session, "HeldOrdersDeleteInput", "HeldOrderDeletePayload"},
    {"price_lists/list", K::Read, A::Session, "PriceListsListInput", "Array<PriceListPayload>"},
    {"price_lists/save", K::RecordedWrite, A::Session, "PriceListsSaveInput", "Array<PriceListPayload>"},
    {"price_lists/set_prices", K::RecordedWrite, A::Session, "PriceListsSetPricesInput", "Array<PriceListPayload>"},
    {"price_lists/set_current", K::RecordedWrite, A::Session, "PriceListsSetCurrentInput", "Array<PriceListPayload>"},
    {"price_lists/delete", K::RecordedWrite, A::Session, "PriceListsDeleteInput", "Array<PriceListPayload>"},
    {"auth/accounts", K::Read, A::Terminal, "AuthAccountsInput", "AuthAccountsOutput"},
    {"auth/login", K::UnrecordedWrite, A::Terminal, "AuthLoginInput", "AuthLoginOutput"},
    {"auth/logout", K::UnrecordedWrite, A::Session, "AuthLogoutInput", "AuthLogoutOutput"},
    {"auth/session", K::Read, A::Session, "AuthSessionInput", "AuthSessionOutput"},
    {"auth/recovery_challenge", K::UnrecordedWrite, A::Terminal, "AuthRecoveryChallengeInput", "AuthRecoveryChallengeOutput"},
    {"auth/recovery_verify", K::UnrecordedWrite, A::Terminal, "AuthRecoveryVerifyInput", "AuthRecoveryVerifyOutput"},
    {"auth/recovery_reset_password", K::UnrecordedWrite, A::Terminal, "AuthRecoveryResetPasswordInput", "AuthRecoveryResetPasswordOutput"},
    {"workers/list", K::Read, A::Session, "WorkersListInput", "WorkersListOutput"},
    {"workers/create", K::RecordedWrite, A::Session, "WorkersCreateInput", "workers_Row"},
    {"workers/update", K::RecordedWrite, A::Session, "WorkersUpdateInput", "workers_Row"},
    {"clients/list", K::Read, A::Session, "ClientsListInput", "ClientsListOutput"},
    {"clients/lookup", K::Read, A::Session, "ClientsLookupInput", "ClientWithDue | null"},
    {"clients/suggest", K::Read, A::Session, "ClientsSuggestInput", "Array<clients_Row>"},
    {"clients/create", K::RecordedWrite, A::Session, "ClientsCreateInput", "ClientsCreateOutput"},
    {"clients/update", K::RecordedWrite, A::Session, "ClientsUpdateInput", "clients_Row"},
    {"clients/top_up", K::RecordedWrite, A::Session, "ClientsTopUpInput", "clients_Row"},
    {"clients/delete", K::RecordedWrite, A::Session, "ClientsDeleteInput", "ClientsDeleteOutput"},
};

// Pins the row count at compile time, so a row dropped or pasted in by accident stops the build.
// Adding or removing an action means changing this number in the same edit: one more row makes
// 133. Only the count is compared. Replacing one row with another passes, and so does a changed
// kind, access or type name. Ids have to be kept unique by hand, as a repeated one counts like any
// other row.
static_assert(std::size(kActions) == 132);

}  // namespace

// Gives a view of the table, not a copy. The array has static storage, so the span and pointers to
// its rows stay valid for the whole run, and being constexpr it is ready even for code that runs
// before main. The length comes from the array type, so a loop over the span follows the table as
// it grows. Rows come in source order, which is not sorted: open_orders/settle stands among the
// orders rows, far from open_orders/list. A binary search by id would therefore miss rows.
std::span<const OperationSpec> action_specs() { return kActions; }

// Looks up a row by its id without the route prefix: "orders/list" gives the Read row with input
// OrdersQuery, while "/api/orders/list", "Orders/List" and an empty id give nullptr. Test the
// result before reading from it. The test driver does so, and adds an operation id header when the
// row it found is a RecordedWrite. The result points into the table and not into the argument, so
// it may be kept after the string behind id is gone.
const OperationSpec* find_action(std::string_view id) {
  // Compares whole ids from the top and stops at the first match, after 132 comparisons at worst.
  // A shared beginning is not enough: "orders/refund" finds its own row and not
  // orders/refund_preview. If two rows had the same id, the first would win and the second could
  // be reached only through action_specs. The lambda captures the view by value, which copies a
  // pointer and a length but no text, so the caller's characters must live until the search
  // returns.
  auto it = std::find_if(std::begin(kActions), std::end(kActions), [id](const OperationSpec& s) { return s.id == id; });
  // The end position lies one past the last row and must not be dereferenced, so it is turned into
  // nullptr first. Otherwise this is the address of the row inside kActions, so two lookups of the
  // same id give equal pointers.
  return it == std::end(kActions) ? nullptr : &*it;
}

// Puts the fixed prefix before the id: the row orders/list becomes /api/orders/list. Ids carry no
// leading slash, as one would double the slash after "api". Nothing is escaped, so an id must keep
// to characters that may stand in a URL path. The conversion to std::string gives + an operand it
// can join to the literal, and the caller owns the new string. The test helper post() builds the
// same path by itself, so a changed prefix must be changed there too.
std::string action_route(const OperationSpec& spec) { return "/api/" + std::string(spec.id); }

// Folds the kinds into two words. is_read_kind decides, and whatever it does not accept reads
// "write", which also holds for a kind added later until that function knows it. Two words cannot
// carry the four kinds used in the table, so code that must know whether a write is recorded, or
// whether a read has a deadline, has to look at the kind itself, as the test driver does for
// RecordedWrite. The view refers to a string literal and stays valid for the whole run.
std::string_view kind_text(OperationKind kind) { return is_read_kind(kind) ? "read" : "write"; }

// Names the access level of a row. In the table "terminal" comes out for five auth rows: accounts,
// login and the three recovery steps. A login cannot ask for the session it is meant to start. The
// other rows give "session", auth/logout and auth/session among them. As with kind_text, the view
// refers to a literal and needs no owner.
std::string_view access_text(OperationAccess access) {
  // Only Session is tested, so any other value reads "terminal". A new access level needs its own
  // branch here; without one it would be reported as "terminal", and with no switch over the enum
  // the compiler has no unhandled case to warn about.
  return access == OperationAccess::Session ? "session" : "terminal";
}

}  // namespace velmora::app
