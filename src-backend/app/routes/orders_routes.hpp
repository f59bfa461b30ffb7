#pragma once

// The orders feature's plain routes: the A4 invoice as a PDF download.

#include <cstdint>
#include <string>
#include <vector>

#include "app/http/router.hpp"

namespace velmora::app {

// "invoice-{order_id mod 100000, five digits}.pdf"; a negative id wraps.
std::string invoice_pdf_file_name(std::int64_t order_id);

// POST "/api/orders/invoice-pdf".
std::vector<Route> orders_routes();

}  // namespace velmora::app
