/*
 * Finds the address of a tax office by name in two compile-time tables, one for services and one
 * for QR validation pages. Service lookups first consult a JSON object from an overriding file, in
 * builds that allow it, and fall back to the table name by name. QR lookups use their table alone,
 * so an overriding file leaves them unchanged. An unknown name gives an empty result instead of an
 * error, and callers have to check for it.
 */
#include "fiscal/tax_office_endpoints.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <boost/json/parse.hpp>

#include "base/log.hpp"
#include "fiscal/ticketbai_constants.hpp"

namespace velmora::fiscal {
namespace {

struct Endpoint {
  std::string_view name;
  std::string_view address;
};

// Searched by name, so the order of rows is free. The identity service has a production row only:
// "aeat_identity_test" finds nothing here.
constexpr Endpoint kServices[] = {
    {"verifactu_test", "https://prewww1.aeat.es"},
    {"verifactu_production", "https://www1.agenciatributaria.gob.es"},
    {"ticketbai_araba_test", "https://pruebas-ticketbai.araba.eus"},
    {"ticketbai_araba_production", "https://ticketbai.araba.eus"},
    {"ticketbai_gipuzkoa_test", "https://tbai-prep.egoitza.gipuzkoa.eus"},
    {"ticketbai_gipuzkoa_production", "https://tbai.egoitza.gipuzkoa.eus"},
    {"ticketbai_bizkaia_test", "https://pruesarrerak.bizkaia.eus"},
    {"ticketbai_bizkaia_production", "https://sarrerak.bizkaia.eus"},
    {"aeat_identity_production", "https://www1.agenciatributaria.gob.es"},
};

// The first two rows must stay Verifactu test, then production: verifactu_qr_base picks them by
// position. The others are found by name.
constexpr Endpoint kQrBases[] = {
    {"verifactu_test", "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR"},
    {"verifactu_production", "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR"},
    {"ticketbai_araba_test", "https://pruebas-ticketbai.araba.eus/tbai/qrtbai/"},
    {"ticketbai_araba_production", "https://ticketbai.araba.eus/tbai/qrtbai/"},
    {"ticketbai_bizkaia_test", "https://batuz.eus/QRTBAI/"},
    {"ticketbai_bizkaia_production", "https://batuz.eus/QRTBAI/"},
    {"ticketbai_gipuzkoa_test", "https://tbai.prep.gipuzkoa.eus/qr/"},
    {"ticketbai_gipuzkoa_production", "https://tbai.egoitza.gipuzkoa.eus/qr/"},
};

// The overriding file's object; none without the variable, the build
// option, or a readable JSON object.
std::optional<boost::json::object> peers_override() {
#ifdef VELMORA_FISCAL_TEST_PEERS
  const char* path = std::getenv(kFiscalPeersVariable.data());
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // A file that fails to open reads as empty text, which is not valid JSON, so it ends in the
  // warning below.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) {
    logging::warn("velmora_pos_backend::runtime::fiscal", "fiscal peers file is unreadable", {{"path", path}});
    return std::nullopt;
  }
  // exchange returns the old value, so one call per process logs this, even with several threads.
  // The file itself is read again on each call.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) logging::warn("velmora_pos_backend::runtime::fiscal", "fiscal peers overridden", {{"path", path}});
  return std::move(value.as_object());
#else
  return std::nullopt;
#endif
}

}  // namespace

bool fiscal_test_peers_built() {
#ifdef VELMORA_FISCAL_TEST_PEERS
  return true;
#else
  return false;
#endif
}

std::string service_base(std::string_view name) {
  if (auto peers = peers_override()) {
    // A missing key or a value that is not a string falls through to the table, so a file may
    // redirect one service and leave the rest.
    if (auto* value = peers->if_contains(name); value && value->is_string()) return std::string(value->as_string());
  }
  for (const auto& e : kServices) {
    if (e.name == name) return std::string(e.address);
  }
  return {};
}

std::string verifactu_service_base(bool production) {
  return service_base(production ? "verifactu_production" : "verifactu_test");
}

std::optional<std::string> extra_trust_anchor_file() {
  auto peers = peers_override();
  if (!peers) return std::nullopt;
  auto* value = peers->if_contains("trust_anchor_pem");
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::string_view verifactu_qr_base(bool production) {
  // false is row 0, the test page; true is row 1, production.
  return kQrBases[production ? 1 : 0].address;
}

std::string_view ticketbai_qr_base(FiscalProviderSetting territory, bool production) {
  const auto* row = ticketbai_territory(territory);
  if (!row) return {};
  const std::string_view name = production ? row->endpoint_production : row->endpoint_test;
  for (const auto& e : kQrBases) {
    if (e.name == name) return e.address;
  }
  return {};
}

}  // namespace velmora::fiscal
