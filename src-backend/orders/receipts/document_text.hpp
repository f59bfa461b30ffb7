#pragma once

// Text fragments of the printed and exported orders: HTML lines, referenced
// document lines, candidate document numbers and safe file names.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

enum class SlipLineKind { Text, Rule, Other };
enum class SlipAlign { Left, Center };

struct SlipLineElement {
  SlipLineKind kind = SlipLineKind::Text;
  std::string text;
  SlipAlign align = SlipAlign::Left;
  bool bold = false;
};

struct ReferencedDocument {
  std::string number;
  std::string stored_at;  // stored timestamp text
};

void render_slip_lines_html(const std::vector<SlipLineElement>& lines, std::string& out);
void render_invoice_divs(const std::vector<std::string>& texts, std::string& out);
void render_gift_card_lines(const std::vector<std::string>& numbers, std::string& out);
void render_invoice_paragraphs(const std::vector<std::string>& texts, std::string& out);

// "{label}: {number} ({dd-mm-YYYY in the store zone})" per entry;
// RUNTIME_STATE_INVALID when a time cannot be shown in the zone.
Result<std::vector<std::string>> format_referenced_document_lines(const std::vector<ReferencedDocument>& entries,
                                                                  std::string_view label, std::string_view zone_name);

// Per location: (location, "{series}-{type code}-{number}"), the series read
// from the location's settings when none is given.
Result<std::vector<std::pair<std::string, std::string>>> document_number_candidates(
    crud::CrudContext& ctx, const std::vector<std::string>& locations, std::optional<std::string_view> series,
    std::string_view type_code, std::string_view number);

// Control characters and \ / : * ? " < > | become "_".
void sanitize_file_name(std::string_view text, std::string& out);

}  // namespace velmora::orders
