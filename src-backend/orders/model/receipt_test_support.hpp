/*
 * Flattens a thermal document into strings, one per block and in document order, so a test can
 * compare a receipt with a plain list. Each block is visited, and the branch for its type picks
 * the fields that show.
 */
#pragma once

// Thermal documents as one short text per block, for the receipt tests.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "print/thermal_document.hpp"

namespace velmora::orders::testing {

// "T L|C bold size text", "KV bold size left|right|width", "TITLE first|second",
// "SEP", "BLANK", "QR payload", "BAR payload", "TABLE".
inline std::vector<std::string> describe_blocks(const print::ThermalDocument& doc) {
  std::vector<std::string> out;
  for (const auto& block : doc.blocks) {
    std::visit(
        [&](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          // The branches must be if constexpr because each reads members that other block types
          // may lack; the ones that do not match are discarded for that type.
          if constexpr (std::is_same_v<B, print::ThermalTextBlock>) {
            // Anything but Center shows as L, and B appears only for bold. Centred bold text
            // therefore starts with "T CB", followed by the number of its size enum.
            out.push_back(fmt::format("T {}{}{} {}", b.align == print::ThermalTextAlign::Center ? 'C' : 'L',
                                      b.bold ? "B" : "", static_cast<int>(b.size), b.text));
          } else if constexpr (std::is_same_v<B, print::ThermalKeyValueBlock>) {
            out.push_back(fmt::format("KV {}{} {}|{}|{}", b.bold ? "B" : "", static_cast<int>(b.size), b.left,
                                      b.right, b.right_width));
          } else if constexpr (std::is_same_v<B, print::ThermalTitleBlock>) {
            out.push_back(fmt::format("TITLE {}|{}", b.first, b.second));
          } else if constexpr (std::is_same_v<B, print::ThermalSeparatorBlock>) {
            out.push_back("SEP");
          } else if constexpr (std::is_same_v<B, print::ThermalBlankLineBlock>) {
            out.push_back("BLANK");
          } else if constexpr (std::is_same_v<B, print::ThermalQrBlock>) {
            out.push_back("QR " + b.payload);
          } else if constexpr (std::is_same_v<B, print::ThermalBarcodeBlock>) {
            out.push_back("BAR " + b.payload);
          } else {
            // Takes every type not named above, so a new block type would also show as TABLE until
            // it gets its own branch.
            out.push_back("TABLE");
          }
        },
        block);
  }
  return out;
}

}  // namespace velmora::orders::testing
