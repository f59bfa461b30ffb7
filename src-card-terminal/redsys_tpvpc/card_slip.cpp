/*
 * Builds the approved result from one element of a vendor reply. Amount, merchant and terminal are
 * taken from the request, the rest from the element's texts. The order and RTS identifier are
 * required and form the payment's reference; other missing texts leave their slip fields unset.
 * Small helpers translate the card mark, expiry and time, and a recursive walk gathers the receipt
 * literals.
 */
#include "src-card-terminal/redsys_tpvpc/card_slip.hpp"

#include <array>
#include <utility>

#include "src-card-terminal/text.hpp"

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

// Codes are compared as whole texts, so "2" and "22" stay distinct. The array size is written out
// and must grow with the list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kBrands{{
    {"1", "VISA"},
    {"2", "MASTERCARD"},
    {"6", "DINERS"},
    {"8", "AMERICAN EXPRESS"},
    {"9", "JCB"},
    {"22", "CUP"},
    {"97", "BIZUM"},
}};

// Makes cutting by byte position safe for UTF-8 text: without bytes from 0x80 up, each byte is one
// character.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A code that is not in the table gives no brand rather than the raw code.
std::optional<std::string> card_brand(const std::optional<std::string>& mark) {
  if (!mark) return std::nullopt;
  for (const auto& [code, name] : kBrands) {
    if (*mark == code) return std::string(name);
  }
  return std::nullopt;
}

// Given only for mark "8". The digits keep their order: "2712" becomes "27/12", while "0000" or
// any length other than four gives nothing.
std::optional<std::string> expiry(const std::optional<std::string>& mark,
                                  const std::optional<std::string>& caducidad) {
  if (!mark || *mark != "8" || !caducidad) return std::nullopt;
  const std::string& c = *caducidad;
  if (c.size() != 4 || !is_ascii(c) || c == "0000") return std::nullopt;
  return c.substr(0, 2) + "/" + c.substr(2, 2);
}

// A missing element and any text other than "true" count as false, "1" included.
bool flag(const ReplyElement& source, std::string_view name) {
  const auto text = find_element_text(source, name);
  return text && equals_ignoring_ascii_case(*text, "true");
}

// Every `Literales` element below `element`, in document order.
void collect_literal_groups(const ReplyElement& element, std::vector<const ReplyElement*>& out) {
  for (const auto& child : element.children) {
    if (child.name == "Literales") out.push_back(&child);
    collect_literal_groups(child, out);
  }
}

}  // namespace

std::string reword_operation_time(const std::string& text) {
  const auto blank = text.find(' ');
  if (blank == std::string::npos) return text;
  const std::string_view date = std::string_view(text).substr(0, blank);
  const std::string_view time = std::string_view(text).substr(blank + 1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto dash = date.find('-', start);
    // For the last piece the length is npos, which takes the rest of the date.
    pieces.push_back(date.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The year must be four ASCII bytes since its first two are dropped below. Month and day are
  // taken as they stand, without padding or range checks.
  if (pieces.size() != 3 || pieces[0].size() != 4 || !is_ascii(pieces[0])) return text;
  if (time.size() < 5 || !is_ascii(time.substr(0, 5))) return text;
  std::string out;
  out.append(pieces[2]).append(".").append(pieces[1]).append(".").append(pieces[0].substr(2));
  out.append(" ").append(time.substr(0, 5));
  return out;
}

std::optional<Approved> build_card_slip(const CardTerminalRequest& request, const ReplyElement& source) {
  const auto pedido = find_element_text(source, "pedido");
  const auto rts = find_element_text(source, "identificadorRTS");
  // Both parts are needed, as a later refund splits the reference and refuses an empty half.
  if (!pedido || !rts) return std::nullopt;

  Approved result;
  CardSlip& slip = result.slip;
  // The amount is the one requested; an `importe` in the reply is not consulted. The visitor
  // returns false for a Check, which has no slip.
  const bool is_operation = std::visit(
      Overloaded{
          [&](const Charge& charge) {
            slip.operation = CardOperation::sale;
            slip.amount = charge.amount;
            return true;
          },
          [&](const Refund& refund) {
            slip.operation = CardOperation::refund;
            slip.amount = refund.amount;
            return true;
          },
          [](const Check&) { return false; },
      },
      request.value);
  if (!is_operation) return std::nullopt;
  slip.merchant_code = tpvpc_config(request).merchant_code;
  slip.terminal_number = tpvpc_config(request).terminal;

  result.transaction = PaymentTransaction{PaymentProvider::redsys_tpvpc, *pedido + ":" + *rts};
  slip.order_number = *pedido;
  slip.invoice = find_element_text(source, "factura");
  const auto mark = find_element_text(source, "marcaTarjeta");
  slip.card_brand = card_brand(mark);
  slip.card_label = find_element_text(source, "etiquetaApp");
  slip.rate_type = find_element_text(source, "tipoTasaAplicada");
  const auto pan = find_element_text(source, "tarjeta");
  slip.customer_pan = find_element_text(source, "tarjetaClienteRecibo");
  // Each copy prefers its own masked number and falls back to the general one separately, so one
  // may fall back while the other does not.
  if (!slip.customer_pan) slip.customer_pan = pan;
  slip.merchant_pan = find_element_text(source, "tarjetaComercioRecibo");
  if (!slip.merchant_pan) slip.merchant_pan = pan;
  slip.cardholder = find_element_text(source, "titularTarjeta");
  slip.expiry = expiry(mark, find_element_text(source, "caducidad"));
  slip.authorization_code = find_element_text(source, "codigoRespuesta");
  slip.aid = find_element_text(source, "idapp");
  slip.transaction_number = find_element_text(source, "conttrans");
  slip.arc = find_element_text(source, "codrespauto");
  if (auto when = find_element_text(source, "fechaOperacion")) slip.occurred_at = reword_operation_time(*when);

  std::vector<const ReplyElement*> groups;
  collect_literal_groups(source, groups);
  // Only direct children of a group are read, so a literal wrapped in another element is left out.
  // Groups nested in groups are still covered, because each was collected on its own. The first
  // PIN text found is kept.
  for (const ReplyElement* group : groups) {
    for (const auto& child : group->children) {
      if (child.name == "literal") {
        if (auto text = element_text(child)) slip.literals.push_back(std::move(*text));
      } else if (child.name == "autenticadoPorPin" && !slip.verification_text) {
        slip.verification_text = element_text(child);
      }
    }
  }

  // The same element name serves two purposes: inside `Literales` it holds receipt wording, here
  // it is a true/false flag.
  slip.pin_verified = flag(source, "autenticadoPorPin");
  slip.customer_copy_only = flag(source, "ReciboSoloCliente");
  slip.receipt_optional = flag(source, "reciboOpcional");
  slip.contactless = flag(source, "operContactLess");
  return result;
}

}  // namespace velmora::card_terminal::redsys_tpvpc
