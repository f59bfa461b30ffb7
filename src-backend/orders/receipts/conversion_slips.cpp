#include "orders/receipts/conversion_slips.hpp"

namespace velmora::orders {

// Stand-in until the receipts feature lays out the slips: nothing to print.
Result<std::optional<printing::ThermalPrintJob>> build_conversion_gift_card_slips_job(
    crud::CrudContext&, const db::TerminalContext&, const OrderDocumentWithItems&,
    const printing::TerminalPrintSettings&) {
  return std::optional<printing::ThermalPrintJob>{};
}

}  // namespace velmora::orders
