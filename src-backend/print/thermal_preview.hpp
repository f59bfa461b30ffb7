#pragma once

// HTML/SVG previews of thermal prints.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "print/thermal_document.hpp"

// HTML/SVG preview of a thermal print, laid out as an image-mode print.
namespace velmora::print {

struct ThermalPreviewHtml {
  std::string html;
};

TextResult<ThermalPreviewHtml> render_thermal_lines_svg(const ThermalDocument& doc);

struct ThermalTextPositions {
  std::vector<long> xs;  // x of each character
  long next_x = 0;       // x after the run
};
ThermalTextPositions thermal_text_x_positions(std::string_view run_text, long start_x,
                                              unsigned column_dots);

}  // namespace velmora::print
