/*
 * Works out what kind of document a stored row is from its invoice type and the code inside its
 * number. The code parser is the base of the other functions, which hand its failure on unchanged
 * whenever they consult it.
 */
#include "orders/model/order_enums.hpp"

#include <array>

#include <fmt/format.h>

namespace velmora::orders {

TextResult<std::string> parse_invoice_code_of_number(std::string_view number) {
  static constexpr std::array<std::string_view, 8> codes{"F1", "F2", "F3", "R1", "R2", "R3", "R4", "R5"};
  // {series}-{code}-{sequence}: the code is the piece before the sequence, so a
  // series holding a dash still reads; a number of two pieces is {series}-{code}.
  auto last = number.rfind('-');
  if (last != std::string_view::npos) {
    // A dash at position 0 has nothing before it, and last - 1 would wrap around to npos. So "-F1"
    // is read as two pieces and gives F1.
    auto before = last == 0 ? std::string_view::npos : number.rfind('-', last - 1);
    // In "A-B-R1-0000001" the dashes used are at 6 and 3, so two characters from position 4 give
    // R1. "F1-0000009" has one dash, so its candidate is 0000009, which is not a known code.
    auto code = before == std::string_view::npos ? number.substr(last + 1)
                                                 : number.substr(before + 1, last - before - 1);
    for (auto c : codes) {
      if (c == code) return std::string(code);
    }
  }
  return Failure{fmt::format("invoice number {} carries no AEAT type", number)};
}

TextResult<bool> number_is_full_rectification(std::string_view number) {
  auto code = parse_invoice_code_of_number(number);
  if (!code) return Failure{std::move(code).error()};
  return *code == "R1" || *code == "R2" || *code == "R3" || *code == "R4";
}

TextResult<DocumentType> document_type_of(std::string_view invoice_type, std::string_view number) {
  auto type = parse_invoice_type(invoice_type);
  if (!type) return Failure{std::move(type).error()};
  // Parsed before the switch, so a number without a code fails for every invoice type, even those
  // whose result does not depend on it.
  auto code = parse_invoice_code_of_number(number);
  if (!code) return Failure{std::move(code).error()};
  switch (*type) {
    case InvoiceType::Simplified: return DocumentType::Ticket;
    case InvoiceType::Full: return *code == "R4" ? DocumentType::RectifyingInvoice : DocumentType::FullInvoice;
    case InvoiceType::Refund: return DocumentType::Refund;
    case InvoiceType::Adjustment: return DocumentType::Adjustment;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return DocumentType::Ticket;
}

// Compares the stored text directly and looks at the number only when it is neither "simplified"
// nor "full": a refund numbered A-R4-0000001 gives true, one numbered A-R5-0000001 false.
TextResult<bool> is_issued_as_full_invoice(std::string_view invoice_type, std::string_view number) {
  if (invoice_type == "simplified") return false;
  if (invoice_type == "full") return true;
  return number_is_full_rectification(number);
}

}  // namespace velmora::orders
