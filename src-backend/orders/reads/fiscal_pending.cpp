#include "orders/reads/fiscal_pending.hpp"

namespace velmora::orders {

Result<OrdersFiscalPendingOutput> fiscal_pending_summary(crud::CrudContext&) { return OrdersFiscalPendingOutput{}; }

}  // namespace velmora::orders
