#include "src-card-terminal/redsys_tpvpc/operation_results.hpp"

#include <array>
#include <utility>

#include "src-card-terminal/redsys_tpvpc/card_slip.hpp"
#include "src-card-terminal/redsys_tpvpc/reply_tree.hpp"

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 51> kResponseCodes{{
    {101, "La tarjeta está caducada"},
    {102, "Tarjeta bloqueada por el banco emisor"},
    {104, "Operación no permitida para esa tarjeta o terminal"},
    {106, "Intentos de PIN excedidos"},
    {107, "Por favor, contacte con el banco emisor de la tarjeta"},
    {109, "Identificación inválida de terminal o establecimiento"},
    {110, "Importe inválido"},
    {112, "Se requiere PIN obligatorio"},
    {114, "Tarjeta no soporta el tipo de operación solicitado"},
    {116, "Disponible insuficiente"},
    {117, "PIN incorrecto"},
    {118, "Tarjeta no registrada"},
    {119, "Desconocido"},
    {120, "Operaciones denegadas por SIS"},
    {121, "Excede límite de importe en anticipos de efectivo"},
    {122, "Denegación por controles sobre el VCA"},
    {123, "CAUV erróneo"},
    {124, "Titular necesita cambio de PIN previo a operar"},
    {125, "Tarjeta no efectiva"},
    {126, "Bloque de PIN inválido"},
    {129, "Tarjeta no operativa (error en CVC2)"},
    {130, "Moneda no soportada por el emisor"},
    {160, "El terminal indica que la operación de consumo CEPS no ha finalizado correctamente"},
    {161, "Marca no admitida por el emisor"},
    {167, "Por favor, contacte con el banco emisor de la tarjeta"},
    {180, "Tarjeta no soportada por el sistema"},
    {181, "Tarjeta con restricciones débito"},
    {182, "Tarjeta con restricciones crédito"},
    {183, "Tarjeta con restricciones débito (cuenta de crédito)"},
    {184, "Error en autenticación"},
    {185, "Control dispositivos no adaptados EMV"},
    {187, "Error en criptografía EMV"},
    {190, "Denegada por el banco emisor de la tarjeta, por diversos motivos"},
    {191, "Fecha de caducidad errónea"},
    {192, "Datos de case no encontrados"},
    {193, "Importe excedido"},
    {194, "Rechazo por el operador telefónico"},
    {195, "Obligatorio insertar Chip"},
    {196, "Obligatorio insertar Chip"},
    {198, "Denegación DCC para envío de contravalores"},
    {201, "Tarjeta caducada. Orden de retirar la tarjeta"},
    {202, "Tarjeta bloqueada por el banco emisor. Orden de retirar la tarjeta"},
    {204, "Operación no permitida para esa tarjeta o terminal"},
    {206, "Intentos de PIN excedidos. Retener tarjeta"},
    {207, "Tarjeta en condiciones especiales. Retener tarjeta"},
    {208, "Tarjeta bloqueada por el banco emisor. Orden de retirar la tarjeta"},
    {209, "Tarjeta bloqueada por el banco emisor. Orden de retirar la tarjeta"},
    {210, "Retención por controles sobre el VCA"},
    {280, "CVV1/CVC1 o CVV2/CVC2 erróneo. Retener tarjeta"},
    {290, "Denegada por diversos motivos. Orden de retirar la tarjeta"},
    {912, "Número de tarjeta inexistente"},
}};

// Unsigned 16-bit decimal: optional "+", then digits only.
std::optional<std::uint16_t> read_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string decline_message(const ReplyElement& root) {
  std::string reason = "Operación no autorizada";
  if (auto text = find_element_text(root, "resultado")) {
    reason = std::move(*text);
  } else if (auto message = find_element_text(root, "mensaje")) {
    reason = std::move(*message);
  }
  const auto code = find_element_text(root, "codigoRespuesta");
  if (!code) return reason;
  const auto listed = response_code_text(*code);
  return *code + " - " + (listed ? std::string(*listed) : reason);
}

}  // namespace

std::optional<std::string_view> response_code_text(std::string_view code) {
  const auto value = read_code(code);
  if (!value) return std::nullopt;
  for (const auto& [number, text] : kResponseCodes) {
    if (number == *value) return text;
  }
  return std::nullopt;
}

TerminalOutcome interpret_operation_result(const CardTerminalRequest& request, std::int32_t result,
                                           std::string_view reply) {
  switch (result) {
    case -3:
      return failed(std::holds_alternative<Charge>(request.value) ? codes::kRestartRequired : codes::kOperationFailed);
    case -2:
      return NoResponse{};
    case -1:
      return failed(codes::kStartFailed);
    case 0:
      break;
    default:
      return failed(codes::kOperationFailed);
  }
  const auto root = parse_reply_tree(reply);
  // An unreadable reply, or one without any element, leaves the outcome
  // open: it is verified by query rather than reported as a decline.
  if (!root || root->children.empty()) return NoResponse{};
  const auto estado = find_element_text(*root, "estado");
  if (estado && (*estado == "P" || *estado == "T")) return NoResponse{};
  if (is_authorised_operation(*root)) {
    if (auto approved = build_card_slip(request, *root)) return std::move(*approved);
    return NoResponse{};
  }
  return Declined{decline_message(*root)};
}

}  // namespace velmora::card_terminal::redsys_tpvpc
