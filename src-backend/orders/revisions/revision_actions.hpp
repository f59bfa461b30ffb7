#pragma once

// The actions that change a written order (refund, adjustment, cancellation,
// client correction, conversion to a full invoice): the change, the fiscal
// records sent after the commit, and the order group's detail after it.

#include "base/error.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/model/revision_client_records.hpp"
#include "orders/model/revision_records.hpp"
#include "shop/caller.hpp"

namespace velmora::orders {

struct OrdersContext;

// orders/refund: refund_order by the signed-in worker.
Result<OrderDetailPayload> refund_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderRefundBody& body);
// orders/adjustment: adjust_order by the signed-in worker.
Result<OrderDetailPayload> adjust_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderAdjustmentBody& body);
// orders/update_client: update_order_client and the detail of each
// recipient-correction invoice; fiscal records only when one was written.
Result<OrdersUpdateClientOutput> update_order_client_action(OrdersContext& ctx, const SignedInSession& session,
                                                            const OrderUpdateClientBody& body);
// orders/convert_invoice: convert_order_to_invoice and the reprint of the
// group's gift card slips on the target terminal (a failed print is
// reported in the answer, the conversion stands).
Result<ConvertedInvoiceResponse> convert_order_to_invoice_action(OrdersContext& ctx, const SignedInSession& session,
                                                                 const OrderConvertInvoiceBody& body);
// orders/cancel: cancel_order by the signed-in worker.
Result<OrderDetailPayload> cancel_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderCancelBody& body);

}  // namespace velmora::orders
