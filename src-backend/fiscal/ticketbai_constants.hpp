#pragma once

// The TicketBAI territories, one row each: stored authority, place name,
// tax office endpoint keys, service paths, LROE rule, software licence (test
// environment only; production has none yet) and signature policy.

#include <cstddef>
#include <string_view>

#include "fiscal/fiscal_settings.hpp"

namespace velmora::fiscal {

// Paths under a territory's service address, per operation.
struct TicketbaiServicePaths {
  std::string_view issue, cancel, issue_correction, cancel_correction;
};

struct TicketbaiTerritoryConstants {
  FiscalProviderSetting territory;
  std::string_view authority;  // fiscal_records.authority
  std::string_view place;      // "TicketBAI {place}" in the documents register
  // Names of the service and QR base addresses (tax_office_endpoints).
  std::string_view endpoint_test, endpoint_production;
  TicketbaiServicePaths paths;
  // Files go in LROE batches, not one by one; a rejected issue goes to the
  // accountant and a rejected cancellation is sent again, whatever the code.
  bool through_lroe;
  std::string_view test_license;       // 20 characters, placeholder until registered
  std::string_view policy_identifier;  // xades:Identifier
  std::string_view policy_digest;      // Base64 SHA-256 of the policy document
};

inline constexpr std::string_view kLroePath = "/N3B4000M/aurkezpena";

inline constexpr TicketbaiTerritoryConstants kTicketbaiTerritories[] = {
    {FiscalProviderSetting::TicketbaiAraba, "araba", "Álava", "ticketbai_araba_test", "ticketbai_araba_production",
     {"/TicketBAI/v1/facturas/", "/TicketBAI/v1/anulaciones/", "/TicketBAI/v1/facturas/subsanarmodificar",
      "/TicketBAI/v1/anulaciones/baja"},
     false, "TBAIARVELMORA0000000", "https://ticketbai.araba.eus/tbai/sinadura/",
     "d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="},
    {FiscalProviderSetting::TicketbaiBizkaia, "bizkaia", "Bizkaia", "ticketbai_bizkaia_test",
     "ticketbai_bizkaia_production", {kLroePath, kLroePath, kLroePath, kLroePath}, true, "TBAIBIVELMORA0000000",
     "https://www.batuz.eus/fitxategiak/batuz/ticketbai/"
     "sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf",
     "Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="},
    {FiscalProviderSetting::TicketbaiGipuzkoa, "gipuzkoa", "Gipuzkoa", "ticketbai_gipuzkoa_test",
     "ticketbai_gipuzkoa_production",
     {"/sarrerak/alta", "/sarrerak/baja", "/sarrerak/zuzendu-alta", "/sarrerak/zuzendu-baja"}, false,
     "TBAIGIVELMORA0000000", "https://www.gipuzkoa.eus/ticketbai/sinadura",
     "vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="},
};

// The row of a TicketBAI territory; none for Verifactu and None. The switch
// has no default: a new provider value is named here by the compiler.
constexpr const TicketbaiTerritoryConstants* ticketbai_territory(FiscalProviderSetting provider) {
  switch (provider) {
    case FiscalProviderSetting::None:
    case FiscalProviderSetting::Verifactu: return nullptr;
    case FiscalProviderSetting::TicketbaiAraba: return &kTicketbaiTerritories[0];
    case FiscalProviderSetting::TicketbaiBizkaia: return &kTicketbaiTerritories[1];
    case FiscalProviderSetting::TicketbaiGipuzkoa: return &kTicketbaiTerritories[2];
  }
  return nullptr;
}

static_assert(
    [] {
      for (const auto& row : kTicketbaiTerritories) {
        if (ticketbai_territory(row.territory) != &row) return false;
      }
      return true;
    }(),
    "each TicketBAI row is found by its own provider value");

// The row whose stored authority is `authority`; none for "aeat" or any other text.
constexpr const TicketbaiTerritoryConstants* ticketbai_territory_by_authority(std::string_view authority) {
  for (const auto& row : kTicketbaiTerritories) {
    if (row.authority == authority) return &row;
  }
  return nullptr;
}

inline constexpr std::string_view kVerifactuProvider = "verifactu";
inline constexpr std::string_view kVerifactuAuthority = "aeat";
inline constexpr std::string_view kTicketbaiProvider = "ticketbai";

// fiscal_records.provider and .authority of a fiscal method; empty for None.
constexpr std::string_view method_provider(FiscalProviderSetting method) {
  if (method == FiscalProviderSetting::Verifactu) return kVerifactuProvider;
  return ticketbai_territory(method) ? kTicketbaiProvider : std::string_view{};
}
constexpr std::string_view method_authority(FiscalProviderSetting method) {
  if (method == FiscalProviderSetting::Verifactu) return kVerifactuAuthority;
  const auto* row = ticketbai_territory(method);
  return row ? row->authority : std::string_view{};
}

}  // namespace velmora::fiscal
