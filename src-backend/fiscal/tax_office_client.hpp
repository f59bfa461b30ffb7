#pragma once

// The one HTTPS client of the tax-office exchanges: a POST over a fresh
// TLS connection authenticated by the fiscal certificate, the whole reply
// read back. Blocking: callers run it on a blocking worker.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "fiscal/fiscal_certificate.hpp"

namespace velmora::fiscal {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct CertificateHttpResponse {
  HttpHeaderList headers;
  std::string body;
  std::uint16_t status = 0;
};

// Longest reply body taken: 16 MiB.
inline constexpr std::size_t kTaxOfficeBodyLimit = 16u * 1024 * 1024;

// Trust: the embedded bundle (and the test peers' anchor, when set); any
// status is a result. Failures are one text ("failed to connect to ...",
// "invalid HTTP response from <host>: ...", the TLS error, ...).
TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate);

}  // namespace velmora::fiscal
