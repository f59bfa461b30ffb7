#pragma once

// Fixed values of the TicketBAI territories: the software licences (test
// environment only; production has none yet) and the signature policies as
// each territory publishes them.

#include <string_view>

#include "fiscal/fiscal_settings.hpp"

namespace velmora::fiscal {

struct TicketbaiTerritoryConstants {
  FiscalProviderSetting territory;
  std::string_view test_license;      // 20 characters, placeholder until registered
  std::string_view policy_identifier;  // xades:Identifier
  std::string_view policy_digest;      // Base64 SHA-256 of the policy document
};

inline constexpr TicketbaiTerritoryConstants kTicketbaiTerritories[] = {
    {FiscalProviderSetting::TicketbaiAraba, "TBAIARVELMORA0000000", "https://ticketbai.araba.eus/tbai/sinadura/",
     "d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="},
    {FiscalProviderSetting::TicketbaiBizkaia, "TBAIBIVELMORA0000000",
     "https://www.batuz.eus/fitxategiak/batuz/ticketbai/"
     "sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf",
     "Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="},
    {FiscalProviderSetting::TicketbaiGipuzkoa, "TBAIGIVELMORA0000000", "https://www.gipuzkoa.eus/ticketbai/sinadura",
     "vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="},
};

// The row of a TicketBAI territory; Gipuzkoa's for any other value.
constexpr const TicketbaiTerritoryConstants& ticketbai_territory_constants(FiscalProviderSetting territory) {
  for (const auto& row : kTicketbaiTerritories) {
    if (row.territory == territory) return row;
  }
  return kTicketbaiTerritories[2];
}

}  // namespace velmora::fiscal
