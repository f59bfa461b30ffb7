/*
 * Turns order data into text for receipts, invoices and exported files. The renderers append to
 * the caller's string, so several calls can build one document in sequence, and nothing is cleared
 * first. The two functions that return a Result give either the complete list or an error, never a
 * partial list.
 */
#include "orders/receipts/document_text.hpp"

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

// Escapes the text but not open and close, so those two must be fixed markup and never order data.
// An empty list appends nothing.
void wrap_each(const std::vector<std::string>& texts, std::string_view open, std::string_view close,
               std::string& out) {
  for (const auto& t : texts) {
    out += open;
    out += escape_html(t);
    out += close;
  }
}

}  // namespace

void render_slip_lines_html(const std::vector<SlipLineElement>& lines, std::string& out) {
  for (const auto& line : lines) {
    switch (line.kind) {
      case SlipLineKind::Text:
        out += fmt::format("<p style=\"text-align:{};font-weight:{}\">{}</p>",
                           line.align == SlipAlign::Center ? "center" : "left", line.bold ? "bold" : "normal",
                           escape_html(line.text));
        break;
      case SlipLineKind::Rule:
        out += "<hr />";
        break;
      case SlipLineKind::Other:
        out += "<br />";
        break;
    }
  }
}

void render_invoice_divs(const std::vector<std::string>& texts, std::string& out) {
  wrap_each(texts, "<div>", "</div>", out);
}

void render_gift_card_lines(const std::vector<std::string>& numbers, std::string& out) {
  wrap_each(numbers, "<p>TARJETA REGALO: ", "</p>", out);
}

void render_invoice_paragraphs(const std::vector<std::string>& texts, std::string& out) {
  wrap_each(texts, "<p>", "</p>", out);
}

Result<std::vector<std::string>> format_referenced_document_lines(const std::vector<ReferencedDocument>& entries,
                                                                  std::string_view label, std::string_view zone_name) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    // The conversion can move the day: 2025-01-31 23:30:00 shown in Europe/Madrid gives
    // 01-02-2025.
    auto date = format_stored_time_in_zone(entry.stored_at, zone_name, "%d-%m-%Y");
    if (!date) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(date).error());
    out.push_back(fmt::format("{}: {} ({})", label, entry.number, *date));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> document_number_candidates(
    crud::CrudContext& ctx, const std::vector<std::string>& locations, std::optional<std::string_view> series,
    std::string_view type_code, std::string_view number) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& location : locations) {
    std::string own;
    // The setting is read per location, since each one may have its own series. A given series
    // skips the lookup, and one location whose setting fails ends the whole call.
    if (!series) {
      VELMORA_ASSIGN_OR_RETURN(own, require_store_setting(ctx, location, "invoice_series"));
    }
    out.emplace_back(location, fmt::format("{}-{}-{}", series ? *series : std::string_view(own), type_code, number));
  }
  return out;
}

void sanitize_file_name(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Walks whole UTF-8 sequences, so the bytes of a letter such as ñ are copied together and not
    // tested one by one.
    int len = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8_sequence_length(text.substr(i));
    if (len <= 0) len = 1;  // a stray byte passes on its own
    std::string_view ch = text.substr(i, static_cast<std::size_t>(len));
    auto byte = static_cast<unsigned char>(ch[0]);
    bool control = (len == 1 && (byte < 32 || byte == 127));
    // U+0080..U+009F arrive as C2 80..C2 9F.
    if (len == 2 && byte == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) control = true;
    // Each replaced character yields one underscore, so a two-byte control such as C2 85 becomes a
    // single "_". Runs are not merged: "1/2: A" becomes "1_2_ A".
    if (control || (len == 1 && std::string_view("\\/:*?\"<>|").find(ch[0]) != std::string_view::npos)) {
      out += '_';
    } else {
      out += ch;
    }
    i += static_cast<std::size_t>(len);
  }
}

}  // namespace velmora::orders
