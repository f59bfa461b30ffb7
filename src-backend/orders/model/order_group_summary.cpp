/*
 * Supplies the JSON metadata of the order group summary: descriptions for the members whose
 * meaning is not plain from their name, and the ts_optional mark for those that carry it. It holds
 * no calculation; the amounts it describes are filled in before the record is written out.
 */
#include "orders/model/order_group_summary.hpp"

namespace velmora::orders {

// The table covers only part of the record, so a member without an entry simply has no
// description. Every member marked ts_optional is a std::optional in the struct, but the reverse
// does not hold: cancelled_at is optional too and has only a description. When the rule for an
// amount or for the revision changes, its text here has to change with it, since nothing ties the
// two together.
json::RecordMeta velmora_json_record_meta(const OrderGroupSummaryPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "revision_order_id", .doc = "The order group's last document."},
      {.member = "group_revision",
       .doc = "The version of the order group: how many documents, payment rows and cancelled documents it has. All "
              "only ever grow, so it changes with every document issued, every payment written and the "
              "cancellation. A write that moves the order's money or restates its lines sends back the one its "
              "cashier saw and is refused (`CONFLICT`) when the group has changed since."},
      {.member = "invoice_order_id", .ts_optional = true},
      {.member = "invoices_in_force",
       .doc = "How many full invoices of the group are in force (`OrderReadFacts::invoices_in_force`): correcting "
              "their recipient rectifies each of them with one more invoice."},
      {.member = "cancelled_at", .doc = "When the order was cancelled; `None` while it stands."},
      {.member = "client_id", .ts_optional = true},
      {.member = "client_phone", .ts_optional = true},
      {.member = "client_tax_id", .ts_optional = true},
      {.member = "client_name", .ts_optional = true},
      {.member = "client_address", .ts_optional = true},
      {.member = "client_postal_code", .ts_optional = true},
      {.member = "client_city", .ts_optional = true},
      {.member = "client_email", .ts_optional = true},
      {.member = "refunded_amount", .doc = "The money its refunds and its cancellation gave back."},
      {.member = "client_amount_returned",
       .doc = "What the group's documents returned to the client's balance: the balance used by lines its refunds, "
              "its cancellation or its adjustments gave back."},
      {.member = "amount_due",
       .doc = "Current payable less what the order settled (cash and card net of change, less what was paid back)."},
      {.member = "paid_amount", .doc = "What it received of its payable: `total_amount` less `amount_due` (`paid_cents`)."}};
  return {.members = m};
}

}  // namespace velmora::orders
