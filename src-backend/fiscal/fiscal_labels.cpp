/*
 * Turns tax types, QR addresses and fiscal methods into printed text. The functions keep no state,
 * and input they cannot name gives a failure, an empty caption or an empty string.
 */
#include "fiscal/fiscal_labels.hpp"

#include "base/text.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_constants.hpp"

namespace velmora::fiscal {

TextResult<std::string> parse_tax_type_label(std::string_view tax_type) {
  std::string lower = trim_lowercase(tax_type);
  if (lower == "iva") return std::string("IVA");
  if (lower == "igic") return std::string("IGIC");
  if (lower == "ipsi") return std::string("IPSI");
  return Failure{std::string("tax_type is invalid")};
}

FiscalQrCaption fiscal_qr_caption_lines(FiscalProvider provider, std::string_view payload,
                                        std::optional<std::size_t> max_columns) {
  if (provider == FiscalProvider::Verifactu) return {{"QR tributario:"}, std::string("VERI*FACTU"), true};
  FiscalQrCaption out;
  std::string code = ticketbai_id_from_qr_url(payload).value_or("");
  if (code.empty()) return out;
  if (!max_columns) {
    out.lines.push_back(std::move(code));
    return out;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < code.size()) {
    auto dash = code.find('-', start);
    // The dash stays at the end of its piece: "TBAI-B12345678-010524" gives "TBAI-", "B12345678-"
    // and "010524".
    std::size_t end = dash == std::string::npos ? code.size() : dash + 1;
    pieces.push_back(code.substr(start, end - start));
    start = end;
  }
  std::string line;
  for (auto& piece : pieces) {
    // A piece is never split, so one wider than max_columns takes a line of its own: at 6 columns
    // "B12345678-" stays whole with 10 characters. The empty test keeps such a piece from pushing
    // a blank line before it when it comes first.
    if (!line.empty() && line.size() + piece.size() > *max_columns) {
      out.lines.push_back(std::move(line));
      line.clear();
    }
    line += piece;
  }
  if (!line.empty()) out.lines.push_back(std::move(line));
  return out;
}

std::string fiscal_method_name(FiscalProviderSetting method) {
  if (method == FiscalProviderSetting::Verifactu) return "VERI*FACTU";
  if (const auto* territory = ticketbai_territory(method)) return "TicketBAI " + std::string(territory->place);
  return {};
}

}  // namespace velmora::fiscal
