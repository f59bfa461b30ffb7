#pragma once

// Printed labels of the fiscal state: the tax name of a tax type, the
// caption around a document's fiscal QR code and the name of a fiscal method.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fiscal/fiscal_record_enums.hpp"
#include "fiscal/fiscal_settings.hpp"

namespace velmora::fiscal {

// "iva", "igic", "ipsi" in any case -> "IVA", "IGIC", "IPSI"; else "tax_type is invalid".
TextResult<std::string> parse_tax_type_label(std::string_view tax_type);

struct FiscalQrCaption {
  std::vector<std::string> lines;
  std::optional<std::string> footer;  // printed below the code
  bool placed_early = false;          // before the tax table / in the A4 header
};

// VeriFactu: "QR tributario:" above, "VERI*FACTU" below, placed early.
// TicketBAI: the code (the address's `id` parameter) cut after each "-" into
// lines of at most `max_columns` characters, nothing below, placed at the end.
FiscalQrCaption fiscal_qr_caption_lines(FiscalProvider provider, std::string_view payload,
                                        std::optional<std::size_t> max_columns);

// "VERI*FACTU", "TicketBAI {place}" of a territory; empty for None.
std::string fiscal_method_name(FiscalProviderSetting method);

}  // namespace velmora::fiscal
