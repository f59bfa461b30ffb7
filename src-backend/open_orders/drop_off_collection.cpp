#include "open_orders/drop_off_collection.hpp"

#include "base/error_catalogue.hpp"

namespace velmora::open_orders {

// Collecting on an order group comes with the order collections.
Result<CollectedDue> collect_drop_off_due(OpenOrdersContext&, const SignedInSession&, std::int64_t,
                                          const std::vector<PaymentShare>&) {
  return new_app_error(errc::NOT_FOUND, "该功能暂未开放");
}

}  // namespace velmora::open_orders
