#pragma once

// The gift-card slips printed again after a ticket becomes a full invoice:
// one thermal job with the cards the converted ticket issued.

#include <optional>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/orders_records.hpp"
#include "printing/print_targets.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// None without a related ticket, without receipt printer or without cards;
// a bad paper size or job is INVALID_INPUT, printer errors pass unchanged.
Result<std::optional<printing::ThermalPrintJob>> build_conversion_gift_card_slips_job(
    crud::CrudContext& ctx, const db::TerminalContext& request, const OrderDocumentWithItems& converted,
    const printing::TerminalPrintSettings& settings);

}  // namespace velmora::orders
