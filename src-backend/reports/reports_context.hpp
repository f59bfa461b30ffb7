#pragma once

// What a report entry point gets beside the engine context: the clock of
// the in-store figures and the delivery of the daily sales print.

#include "base/store_time.hpp"
#include "printing/print_routing.hpp"
#include "tables/crud_context.hpp"

namespace velmora::reports {

struct ReportsContext {
  crud::CrudContext& crud;
  UtcClock clock = system_utc_clock();
  printing::PrintDelivery delivery = {};
};

}  // namespace velmora::reports
