/*
 * Builds and reads the texts that identify a TicketBAI invoice. The identifier and the QR address
 * both end in a CRC-8 of the text built up to that point, so their parts have to be joined in
 * final order first. The QR address needs the invoice number split into series and number, and a
 * bad split or a provider without a base address makes it fail. Reading back takes only the
 * identifier out of a stored address and does not check the CRC.
 */
#include "fiscal/ticketbai_codes.hpp"

#include <array>
#include <cstdio>

#include "base/text.hpp"
#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

constexpr std::array<std::uint8_t, 256> make_crc8_table() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint8_t>(i);
    // Eight shifts per byte, with the polynomial folded in when a 1 leaves the top. For i = 1,
    // seven shifts give 0x80 and the eighth gives 0x100 ^ 0x07, cut to 0x07.
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    table[static_cast<std::size_t>(i)] = crc;
  }
  return table;
}
constexpr auto kCrc8Table = make_crc8_table();

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are not counted: "Ñ" is two bytes and one code
  // point.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// 95 becomes "095"; a CRC is at most 255, so three digits are enough.
std::string three_digits(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03u", value);
  return buf;
}

}  // namespace

std::string qr_percent_encode(std::string_view text) { return percent_encode(text); }

std::uint8_t ticketbai_crc8(std::string_view bytes) {
  std::uint8_t crc = 0;
  for (const char c : bytes) crc = kCrc8Table[crc ^ static_cast<unsigned char>(c)];
  return crc;
}

TextResult<TicketbaiInvoiceNumber> split_ticketbai_invoice_number(std::string_view invoice_number) {
  // "A-2025-17" gives series "A-2025" and number "17". Either part may be empty.
  const auto hyphen = invoice_number.rfind('-');
  if (hyphen == std::string_view::npos)
    return Failure{"ticketbai invoice number has no series: " + std::string(invoice_number)};
  TicketbaiInvoiceNumber out{std::string(invoice_number.substr(0, hyphen)),
                             std::string(invoice_number.substr(hyphen + 1))};
  if (code_points(out.series) > 20 || code_points(out.number) > 20)
    return Failure{"ticketbai series and number allow 20 characters each: " + std::string(invoice_number)};
  // ¿ is searched as its two-byte sequence; find_first_of would match either byte alone, and "ÿ"
  // also contains 0xBF.
  const bool forbidden = invoice_number.find_first_of("?+#'%&") != std::string_view::npos ||
                         invoice_number.find("\xC2\xBF") != std::string_view::npos;
  if (forbidden)
    return Failure{"ticketbai invoice number contains a forbidden character: " + std::string(invoice_number)};
  return out;
}

std::string ticketbai_identifier(std::string_view issuer_tax_id, std::string_view issue_date,
                                 std::string_view signature_value) {
  // "dd-mm-yyyy" -> "ddmmyy"
  std::string date;
  // Any other length leaves the date part empty.
  if (issue_date.size() == 10) date = std::string(issue_date.substr(0, 2)) + std::string(issue_date.substr(3, 2)) +
                                      std::string(issue_date.substr(8, 2));
  std::string prefix = "TBAI-" + std::string(issuer_tax_id) + "-" + date + "-" +
                       std::string(signature_value.substr(0, 13)) + "-";
  // The CRC includes the hyphen that ends the prefix.
  return prefix + three_digits(ticketbai_crc8(prefix));
}

TextResult<std::string> ticketbai_qr_url(FiscalProviderSetting territory, bool production,
                                         std::string_view identifier, std::string_view invoice_number,
                                         std::string_view total_amount) {
  auto split = split_ticketbai_invoice_number(invoice_number);
  if (!split) return Failure{std::move(split).error()};
  std::string url(ticketbai_qr_base(territory, production));
  if (url.empty()) return Failure{std::string("TicketBAI QR needs a TicketBAI territory")};
  url += "?id=" + qr_percent_encode(identifier) + "&s=" + qr_percent_encode(split->series) +
         "&nf=" + qr_percent_encode(split->number) + "&i=" + qr_percent_encode(total_amount);
  // Taken before "&cr=" is added, over the percent-encoded address.
  const std::uint8_t crc = ticketbai_crc8(url);
  return url + "&cr=" + three_digits(crc);
}

std::optional<std::string> ticketbai_id_from_qr_url(std::string_view payload) {
  const auto at = payload.find("?id=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = payload.substr(at + 4);
  // Without a later parameter find gives npos, and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('&'));
  std::string decoded = percent_decode(rest);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace velmora::fiscal
