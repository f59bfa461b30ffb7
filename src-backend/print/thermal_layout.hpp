#pragma once

// Laying a thermal document out into printer columns.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "print/thermal_document.hpp"

// Lays a thermal document out into lines of monospaced printer columns.
namespace velmora::print {

struct ThermalRun {
  std::string text;  // already padded where the layout aligned it
  std::uint8_t bold = 0;
  friend bool operator==(const ThermalRun&, const ThermalRun&) = default;
};
struct ThermalTextLine {
  std::vector<ThermalRun> runs;  // none: an empty line
  std::uint8_t align = 0;        // renderers look at the lowest bit only
  std::uint8_t size = 0;         // ThermalTextSize value
  friend bool operator==(const ThermalTextLine&, const ThermalTextLine&) = default;
};
struct ThermalQrLine {
  std::string payload;
  friend bool operator==(const ThermalQrLine&, const ThermalQrLine&) = default;
};
struct ThermalBarcodeLine {
  std::string payload;
  friend bool operator==(const ThermalBarcodeLine&, const ThermalBarcodeLine&) = default;
};
using ThermalLine = std::variant<ThermalTextLine, ThermalQrLine, ThermalBarcodeLine>;

// The lines of a document, or the first layout failure. The image layout
// gives Medium text 18-dot columns, the text layout 24.
TextResult<std::vector<ThermalLine>> layout_thermal_document(const ThermalDocument& doc,
                                                             bool image_layout);

// One table row over the given column widths; a missing cell is empty.
TextResult<std::vector<ThermalLine>> layout_thermal_table_row(const std::vector<unsigned>& widths,
                                                              const ThermalRow& cells,
                                                              const std::set<std::size_t>& bold_columns);

// Column widths of a table of `columns` columns.
std::vector<unsigned> thermal_table_widths(ThermalPaperSize paper, ThermalTableStyle style,
                                           std::size_t columns);

}  // namespace velmora::print
