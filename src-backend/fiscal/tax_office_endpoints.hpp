#pragma once

// Addresses of the tax offices, one table: the service bases (overridable
// for tests by the JSON file named by VELMORA_FISCAL_PEERS when the build
// allows it) and the QR validation bases.

#include <optional>
#include <string>
#include <string_view>

#include "fiscal/fiscal_settings.hpp"

namespace velmora::fiscal {

inline constexpr std::string_view kVerifactuSoapPath = "/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";
inline constexpr std::string_view kFiscalPeersVariable = "VELMORA_FISCAL_PEERS";

// The scheme and host of a service by name: verifactu_test,
// verifactu_production, ticketbai_{araba,gipuzkoa,bizkaia}_{test,production},
// aeat_identity_production. Empty for an unknown name.
std::string service_base(std::string_view name);
std::string verifactu_service_base(bool production);

// Whether this build lets VELMORA_FISCAL_PEERS redirect the tax offices
// (the build option VELMORA_FISCAL_TEST_PEERS, off by default).
bool fiscal_test_peers_built();

// The PEM file of an extra trust anchor the overriding file names; none
// otherwise.
std::optional<std::string> extra_trust_anchor_file();

// The Verifactu QR validation page of an environment.
std::string_view verifactu_qr_base(bool production);
// A TicketBAI territory's validation page (test or production), ending with
// "/"; empty for a provider that is no territory.
std::string_view ticketbai_qr_base(FiscalProviderSetting territory, bool production);

}  // namespace velmora::fiscal
