#pragma once

// The TicketBAI invoice number split, the TicketBAI identifier with its
// CRC-8, the territory's QR validation URL and the identifier read back from
// a stored QR payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "fiscal/fiscal_settings.hpp"

namespace velmora::fiscal {

// Letters, digits and - . _ ~ stay; every other byte becomes "%XX".
std::string qr_percent_encode(std::string_view text);

// CRC-8/SMBUS (polynomial 0x07, init 0, no reflection, no final xor).
std::uint8_t ticketbai_crc8(std::string_view bytes);

struct TicketbaiInvoiceNumber {
  std::string series;
  std::string number;
};
// At the last hyphen; each part at most 20 characters; none of ? ¿ + # ' % &.
TextResult<TicketbaiInvoiceNumber> split_ticketbai_invoice_number(std::string_view invoice_number);

// "TBAI-{tax id}-{ddmmyy}-{13 of the signature}-{crc}"; `issue_date` is "%d-%m-%Y".
std::string ticketbai_identifier(std::string_view issuer_tax_id, std::string_view issue_date,
                                 std::string_view signature_value);

TextResult<std::string> ticketbai_qr_url(FiscalProviderSetting territory, bool production,
                                         std::string_view identifier, std::string_view invoice_number,
                                         std::string_view total_amount);

// The percent-decoded `id` after the first "?id="; none without one or when
// the decoded bytes are not UTF-8.
std::optional<std::string> ticketbai_id_from_qr_url(std::string_view payload);

}  // namespace velmora::fiscal
