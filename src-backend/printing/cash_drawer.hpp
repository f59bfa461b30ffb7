#pragma once

// The cash drawer pulse: the device bytes of each drawer template and the
// action that sends them to the receipt printer of the print terminal.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "print/print_command.hpp"
#include "printing/printing_context.hpp"
#include "printing/printing_records.hpp"
#include "shop/caller.hpp"

namespace velmora::printing {

std::span<const std::uint8_t> cash_drawer_pulse_bytes(print::CashDrawerTemplate drawer);

// One of the thirteen wire values exactly (no trimming, no case folding).
TextResult<print::CashDrawerTemplate> parse_cash_drawer_template(std::string_view text);

// cash_drawer/open: the caller's template as a "raw" command for the receipt
// printer of its default print terminal.
Result<print::PrintExecution> open_cash_drawer(PrintingContext& ctx, const SignedInSession& session,
                                               const CashDrawerOpenInput& input);

}  // namespace velmora::printing
