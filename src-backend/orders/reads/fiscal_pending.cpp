#include "orders/reads/fiscal_pending.hpp"

namespace velmora::orders {

Result<OrdersFiscalPendingOutput> fiscal_pending_summary(crud::CrudContext&, const OrdersFiscalPendingInput&) { return OrdersFiscalPendingOutput{}; }

}  // namespace velmora::orders
