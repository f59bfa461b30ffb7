/*
 * Declares the JSON shapes of three order operations and registers them with the codec. A struct
 * holds the data, a macro call names its members, and an overload of velmora_json_record_meta,
 * chosen by pointer type, adds documentation and optional marks. The records only carry data and
 * check nothing themselves. When a field is added or renamed, the struct, the macro list and any
 * metadata entry have to change together.
 */
#pragma once

// Request and reply records of the client correction, the conversion to a
// full invoice and the cancellation of an order.

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "base/json_codec.hpp"
#include "clients/clients_records.hpp"
#include "orders/model/card_records.hpp"
#include "orders/model/order_detail_records.hpp"
#include "print/print_command.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::orders {

struct OrderConvertInvoiceBody {
  std::int64_t order_id = 0;
  std::int64_t client_id = 0;
  // When this is empty, has_gift_card_slips_print_error in the reply stays false, as that flag
  // reports failures for a named terminal only.
  std::optional<std::string> target_terminal_id;
};
VELMORA_JSON_RECORD(OrderConvertInvoiceBody, (), (order_id, client_id, target_terminal_id))

inline json::RecordMeta velmora_json_record_meta(const OrderConvertInvoiceBody*) {
  // The array is static so that it outlives the call that hands it out. Members that need no mark
  // or text have no entry.
  static constexpr json::MemberMeta m[] = {
      {.member = "target_terminal_id", .ts_optional = true},
  };
  return {.members = m};
}

// Names the order and the client data but no group_revision, unlike OrderCancelBody.
struct OrderUpdateClientBody {
  std::int64_t order_id = 0;
  clients::ClientsUpdateInput client;
};
// The last of the two quoted names differs from the C++ type. Both are literals, so renaming the
// struct does not change them.
VELMORA_JSON_RECORD_NAMED(OrderUpdateClientBody, "OrderUpdateClientBody", "OrdersUpdateClientInput", (),
                          (order_id, client))

inline json::RecordMeta velmora_json_record_meta(const OrderUpdateClientBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "client",
       .doc = " The order's own client with its corrected data: a correction never moves the order to another "
              "client; the phone identifies the client and changes on the clients page only."},
  };
  return {.members = m};
}

struct OrderCancelBody {
  std::int64_t order_id = 0;
  // build_order_facts_context computes a number of this name, which grows with each document,
  // cancellation and payment row of the group.
  std::int64_t group_revision = 0;
  std::optional<PaymentTransaction> card_transaction;
};
VELMORA_JSON_RECORD_NAMED(OrderCancelBody, "OrderCancelBody", "OrdersCancelInput", (),
                          (order_id, group_revision, card_transaction))

inline json::RecordMeta velmora_json_record_meta(const OrderCancelBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "order_id", .doc = " Any document of the order group, as the orders page or the ticket names it."},
      {.member = "group_revision", .doc = revision_docs::kGroupRevision},
      {.member = "card_transaction",
       .ts_optional = true,
       .doc = " The card terminal's approval of the card amount this cancellation returns; a card returned by "
              "hand has none. What the order holds goes back the way it was paid, so the request names no "
              "amounts."},
  };
  return {.members = m};
}

// The reply of orders/update_client.
struct OrdersUpdateClientOutput {
  // The client goes out as the table's row type, so a change to clients_Row changes this reply as
  // well.
  rows::clients_Row client;
  std::vector<OrderDetailPayload> rectifying_invoices;
};
VELMORA_JSON_RECORD(OrdersUpdateClientOutput, (), (client, rectifying_invoices))

inline json::RecordMeta velmora_json_record_meta(const OrdersUpdateClientOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "rectifying_invoices",
       .doc = " The full invoices issued to rectify the recipient of the order's invoices in force (R4), one each: "
              "the order's own first, then those of its refunds. A ticket, an unchanged recipient and a change of "
              "the email alone issue none."},
  };
  return {.members = m};
}

// The reply of orders/convert_invoice: the detail of the full invoice, then the slips print.
struct ConvertedInvoiceResponse : OrderDetailPayload {
  // False is also the value when no terminal was named, so it does not prove that slips were
  // printed; gift_card_slips_print tells whether any were routed.
  bool has_gift_card_slips_print_error = false;
  json::Omittable<print::PrintExecution> gift_card_slips_print;
};
// The base is listed apart from the own members, so the reply holds the fields of
// OrderDetailPayload and the two added here.
VELMORA_JSON_RECORD(ConvertedInvoiceResponse, (OrderDetailPayload),
                    (has_gift_card_slips_print_error, gift_card_slips_print))

inline json::RecordMeta velmora_json_record_meta(const ConvertedInvoiceResponse*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "has_gift_card_slips_print_error",
       .doc = " True when the request named a `target_terminal_id` and loading that terminal's print settings, "
              "building the slips' print command or routing it failed; the conversion stands all the same."},
      {.member = "gift_card_slips_print",
       .doc = " The print answer for the gift card slips when they were routed: to be executed by the requesting "
              "terminal, or queued for the target terminal. Left out when none."},
  };
  return {.members = m};
}

}  // namespace velmora::orders

// These calls stand outside the namespace and therefore spell out the full type names. Each record
// declared above has one.
VELMORA_JSON_COMPILED(velmora::orders::OrderConvertInvoiceBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderUpdateClientBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderCancelBody)
VELMORA_JSON_COMPILED(velmora::orders::OrdersUpdateClientOutput)
VELMORA_JSON_COMPILED(velmora::orders::ConvertedInvoiceResponse)
