#include "fiscal/tax_office_endpoints.hpp"

namespace velmora::fiscal {
namespace {

struct Endpoint {
  std::string_view name;
  std::string_view address;
};

constexpr Endpoint kEndpoints[] = {
    {"verifactu_test", "https://prewww1.aeat.es"},
    {"verifactu_production", "https://www1.agenciatributaria.gob.es"},
    {"verifactu_qr_test", "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR"},
    {"verifactu_qr_production", "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR"},
};

std::string_view endpoint(std::string_view name) {
  for (const auto& e : kEndpoints) {
    if (e.name == name) return e.address;
  }
  return {};
}

}  // namespace

std::string_view verifactu_service_base(bool production) {
  return endpoint(production ? "verifactu_production" : "verifactu_test");
}

std::string_view verifactu_qr_base(bool production) {
  return endpoint(production ? "verifactu_qr_production" : "verifactu_qr_test");
}

}  // namespace velmora::fiscal
