#pragma once

// The ESC/POS text stream of a thermal document.

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "print/thermal_document.hpp"

// The ESC/POS text stream of a thermal document: printer fonts with code
// page 16 (WPC1252) and GBK Kanji mode; QR codes and barcodes as images.
namespace velmora::print {

using PrintBytes = std::vector<std::uint8_t>;

TextResult<PrintBytes> render_thermal_escpos_text(const ThermalDocument& doc, bool cut);

}  // namespace velmora::print
