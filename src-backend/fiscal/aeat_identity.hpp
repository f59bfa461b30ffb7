#pragma once

// The tax agency's identity check (VNifV2): a tax id and a name confirmed
// with the agency, which answers the name it holds. Blocking: callers run it
// on the blocking pool.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::fiscal {

inline constexpr std::string_view kVnifPath = "/wlpl/BURT-JDIT/ws/VNifV2SOAP";

struct TaxIdentity {
  std::string client_tax_id;  // normalised
  std::string client_name;    // the agency's Nombre
};

struct CertificateHttpResponse;
struct FiscalCertificate;

// The SOAP request; a legal entity is sent with an empty name.
TextResult<std::string> write_vnif_request(std::string_view tax_id, std::string_view name);
// The agency's reply: Nombre, then Resultado ("identificado" or "no
// identificado-similar" in any case); any other Resultado is the failure.
// A reply without either does not read as an answer: its text names the
// host it came from (answer_failure).
TextResult<TaxIdentity> read_vnif_reply(std::string_view normalised_tax_id, const CertificateHttpResponse& response);

// Posts the request to the production service with this certificate and
// reads its reply; every failure is one text (an answer other than 2xx, or
// one that does not read as an answer, names the host it came from). The
// exchange ends early once `caller_left` answers true
// (post_with_client_certificate).
TextResult<TaxIdentity> check_tax_identity(const FiscalCertificate& certificate, std::string_view tax_id,
                                           std::string_view name, std::function<bool()> caller_left = nullptr);
// The same with the file at the path, loaded once the request is checked.
TextResult<TaxIdentity> check_tax_identity(const std::string& certificate_path, const std::string& password,
                                           std::string_view tax_id, std::string_view name,
                                           std::function<bool()> caller_left = nullptr);

}  // namespace velmora::fiscal
