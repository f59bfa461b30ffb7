#pragma once

// Exact page sizes for rendered PDFs. The renderer rounds a page up to its
// own device grid (a 50 x 25 mm label becomes 142.08 x 71.04 pt) while the
// content keeps the CSS size from the top-left corner; printers that feed
// by page size then see a longer label.

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop {

// Millimetres in PDF points (1/72 in).
double mm_to_points(double mm);

// Sets every page's MediaBox (and CropBox, when given) to width x height
// points, keeping the box's top-left corner, and moves the cross-reference
// offsets by the change. Only a single-revision file with a classic
// cross-reference table is rewritten; anything else is an error.
TextResult<std::vector<std::uint8_t>> set_pdf_page_size(const std::vector<std::uint8_t>& pdf, double width_pt,
                                                        double height_pt);

}  // namespace velmora::desktop
