#pragma once

// What a cash entry point gets beside the engine context: the clock its
// moments come from, the print delivery of its slips, and the moments'
// written form.

#include <string>

#include "base/store_time.hpp"
#include "printing/print_routing.hpp"
#include "tables/crud_context.hpp"

namespace velmora::cash {

struct CashContext {
  crud::CrudContext& crud;
  UtcClock clock = system_utc_clock();
  printing::PrintDelivery delivery = {};
};

// The clock's current UTC time as "%Y-%m-%dT%H:%M:%SZ" (whole seconds).
std::string cash_now_timestamp(const UtcClock& clock);

}  // namespace velmora::cash
