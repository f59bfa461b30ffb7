/*
 * Corrects the data of the client an order belongs to and brings the group's documents into line.
 * Every request check passes before the client row is updated, and the group's facts are loaded
 * before that, so they describe the documents as they stood. Each full invoice in force is paired
 * with a corrected copy, and the other documents are patched in place. The pairs are then worked
 * through: a changed recipient issues a new document, while a changed email alone is only patched.
 */
#include "orders/revisions/client_correction.hpp"

#include <string>
#include <utility>

#include "base/error_catalogue.hpp"
#include "clients/client_register.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

// Keeps the invoice as it stands beside its corrected copy, so the two can be compared and both
// handed to the reissue.
struct InvoicePair {
  OrderSnapshot invoice;
  OrderSnapshot corrected;
};

// The five texts that identify a full invoice's recipient.
template <class A, class B>
bool same_recipient(const A& a, const B& b) {
  // Email is deliberately outside this comparison, so changing it alone never issues a document.
  return a.client_tax_id == b.client_tax_id && a.client_name == b.client_name &&
         a.client_address == b.client_address && a.client_postal_code == b.client_postal_code &&
         a.client_city == b.client_city;
}

}  // namespace

Result<ClientCorrection> update_order_client(crud::CrudContext& ctx, const TerminalContext& terminal,
                                             const OrderUpdateClientBody& body, const UtcClock& clock) {
  const std::string& store = terminal.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{store, body.order_id}));
  if (!row) return new_app_error(errc::NOT_FOUND, "order does not exist");

  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_group_facts(ctx, store, row->order_group_id));
  auto group = facts.groups.find(group_key_of_record(*row));
  // The order row was just read, so a group or index entry missing for it points to inconsistent
  // stored data, not to a mistake in the request.
  if (group == facts.groups.end() || !facts.index.contains(order_key_of_row(*row)))
    return db_unavailable("order group does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto read, compute_order_read_facts(facts, group->second));

  if (body.order_id != read.current_order_id) return new_app_error(errc::CONFLICT, "order has changed");
  if (read.order_status == OrderStatus::Cancelled)
    return new_app_error(errc::INVALID_INPUT, "a cancelled order issues nothing more");
  // An order with no client is refused in the same way as one that belongs to somebody else.
  if (!read.client_id || *read.client_id != body.client.client_id)
    return new_app_error(errc::ORDER_CLIENT_MISMATCH, "order is assigned to another client");
  if (body.client.phone.has_value())
    return new_app_error(errc::INVALID_INPUT, "a client's phone changes on the clients page");

  VELMORA_ASSIGN_OR_RETURN(auto client, clients::update_client(ctx, body.client));

  VELMORA_ASSIGN_OR_RETURN(auto in_force, list_invoices_in_force(facts, group->second));
  std::vector<InvoicePair> pairs;
  for (auto position : in_force) {
    VELMORA_ASSIGN_OR_RETURN(auto invoice, load_full_order(ctx, store, facts.documents[position].order_id));
    if (!invoice) return db_unavailable("order invoice is missing");
    // The correction is applied to a copy; changing the invoice itself would make every later
    // comparison find no difference.
    OrderSnapshot corrected = *invoice;
    VELMORA_TRY(apply_invoice_client_snapshot(corrected, client));
    pairs.push_back({std::move(*invoice), std::move(corrected)});
  }

  // Tickets and short rectifications follow the client's name and email; their
  // recipient identity only when they already carry one.
  for (const auto& document : facts.documents) {
    // The loaded facts can hold documents of other groups, which must keep their own client data.
    if (document.order_group_id != row->order_group_id) continue;
    VELMORA_ASSIGN_OR_RETURN(bool full, document_is_full_invoice(document));
    if (full) continue;
    rows::orders_Patch patch;
    patch.client_name = client.client_name;
    patch.client_email = client.email;
    // The recipient texts are taken from the first corrected invoice. With no full invoice in
    // force, only the name and email follow the client.
    if (!pairs.empty() && document.client_tax_id) {
      const auto& first = pairs.front().corrected.row;
      patch.client_tax_id = first.client_tax_id;
      patch.client_address = first.client_address;
      patch.client_postal_code = first.client_postal_code;
      patch.client_city = first.client_city;
    }
    VELMORA_TRY(rows::update_orders_row(ctx, rows::orders_Key{store, document.order_id}, std::move(patch)));
  }

  // The client is moved out here, so code added below must read out.client instead.
  ClientCorrection out{std::move(client), {}};
  for (auto& pair : pairs) {
    const auto& invoice = pair.invoice.row;
    const auto& corrected = pair.corrected.row;
    if (same_recipient(invoice, corrected)) {
      if (invoice.client_email != corrected.client_email) {
        rows::orders_Patch patch;
        patch.client_email = corrected.client_email;
        VELMORA_TRY(rows::update_orders_row(ctx, rows::orders_Key{store, invoice.order_id}, std::move(patch)));
      }
      continue;
    }
    VELMORA_ASSIGN_OR_RETURN(auto issued, reissue_order_document(ctx, std::move(pair.corrected), pair.invoice, clock));
    out.rectifying_invoices.push_back(std::move(issued));
  }
  return out;
}

}  // namespace velmora::orders
