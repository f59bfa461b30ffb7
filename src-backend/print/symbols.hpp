#pragma once

// QR codes and Code 128 barcodes for thermal paper and SVG.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// QR codes and Code 128 barcodes prepared for thermal paper and SVG.
namespace velmora::print {

struct ThermalQrCode {
  std::vector<bool> modules;  // row by row from the top; true is dark
  unsigned size = 0;          // modules per side
  unsigned scale = 1;         // printer dots per module

  bool dark(unsigned col, unsigned row) const { return modules[row * size + col]; }
  // Dots per side of the drawn symbol with its 4-module quiet zone.
  unsigned drawn_dots() const { return (size + 8) * scale; }
};

struct Code128Barcode {
  std::vector<std::uint8_t> symbols;  // start, data, check, stop
  unsigned count = 0;                 // symbols, stop included
  unsigned module_width = 1;          // dots per module, 1 to 4
  unsigned bar_height = 0;            // dots

  // Modules of the whole barcode with its 10-module quiet zones.
  unsigned total_modules() const { return 11 * count + 22; }
};

// One bar in dots from the barcode's left edge.
struct Code128Bar {
  unsigned x = 0;
  unsigned width = 0;
};

// QR code of the payload's UTF-8 bytes at error-correction level M.
TextResult<ThermalQrCode> build_thermal_qr(std::string_view payload);
std::string render_qr_svg(const ThermalQrCode& qr, double size_mm);
std::string render_invoice_qr_svg(const ThermalQrCode& qr);

// Code 128 symbol values of the payload's bytes: start, data, check, stop.
std::vector<std::uint8_t> encode_code128(std::string_view payload);
// Fits the payload into `available_dots`.
TextResult<Code128Barcode> prepare_code128(std::string_view payload, unsigned available_dots,
                                           unsigned bar_height);
std::vector<Code128Bar> code128_bars(const Code128Barcode& barcode);
std::string code128_svg_bars(const Code128Barcode& barcode);
std::string render_code128_svg(const Code128Barcode& barcode);

}  // namespace velmora::print
