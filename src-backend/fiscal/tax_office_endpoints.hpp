#pragma once

// Addresses of the tax offices: the Verifactu service bases and the QR
// validation bases, one table.

#include <string_view>

namespace velmora::fiscal {

inline constexpr std::string_view kVerifactuSoapPath = "/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";

// Scheme and host of the Verifactu service of an environment.
std::string_view verifactu_service_base(bool production);

// The Verifactu QR validation page of an environment.
std::string_view verifactu_qr_base(bool production);

}  // namespace velmora::fiscal
