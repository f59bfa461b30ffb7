#pragma once

// The one HTTPS client of the tax-office exchanges (libcurl): a POST over
// a fresh TLS connection authenticated by the fiscal certificate, the whole
// reply read back. Blocking: callers run it on a blocking worker.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment_setting.hpp"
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
// The reply's head (every status and header line, interim answers
// included) is at most 256 KiB and 1,000 lines; past either the exchange
// ends at once.
inline constexpr std::size_t kTaxOfficeHeadLimit = 256u * 1024;
inline constexpr std::size_t kTaxOfficeHeadLineLimit = 1000;

// Each exchange ends within one deadline from its start, whatever bytes
// trickle in meanwhile, the host name's look-up included: long enough for a
// batch of 1,000 records over a slow shop line and the agency's time to
// answer it. Beside it, the exchange ends once it has made no progress for
// 30 s: no byte taken or received, and none of the request still queued in
// the kernel leaving the host.
inline constexpr std::chrono::seconds kTaxOfficeExchangeDeadline{150};
inline constexpr std::chrono::seconds kTaxOfficeExchangeDeadlineCap{180};
inline constexpr std::chrono::seconds kTaxOfficeIdleLimit{30};
inline constexpr std::string_view kTaxOfficeDeadlineSetting = "VELMORA_FISCAL_EXCHANGE_DEADLINE_MS";
inline constexpr WholeSetting kTaxOfficeDeadline{
    kTaxOfficeDeadlineSetting, 1,
    static_cast<std::uint64_t>(std::chrono::milliseconds(kTaxOfficeExchangeDeadlineCap).count())};

// The setting (milliseconds, at most the cap), else
// kTaxOfficeExchangeDeadline; read at each exchange.
std::chrono::milliseconds tax_office_exchange_deadline();

// Trust: the embedded bundle (and the test peers' anchor, when set); TLS
// 1.2 or later; any status is a result. Failures are one text ("failed to
// connect to ...", "invalid HTTP response from <host>: ...", the TLS error,
// "tax office exchange with <host> passed its deadline of 150 s while
// reading the reply", ...).
TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate,
                                                                 std::chrono::milliseconds idle_limit = kTaxOfficeIdleLimit);

// Whether a failure's text is an exchange that passed its deadline before
// any of the reply came ("... while sending the request" or "... while
// waiting for the reply").
bool passed_deadline_unanswered(std::string_view failure);

}  // namespace velmora::fiscal
