#pragma once

// The one HTTPS client of the tax-office exchanges (libcurl): a POST over
// a fresh connection authenticated by the fiscal certificate (its TLS
// session resumed from the last one made with the same certificate and
// trust, where the agency allows it), the whole reply read back. Blocking:
// callers run it on a blocking worker.

#include <chrono>
#include <cstdint>
#include <functional>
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
  std::string host;  // the host the request went to
};

// The text of a reply that came but does not read as an answer, naming the
// host it came from: "<text> (answer from <host>)".
std::string answer_failure(const CertificateHttpResponse& response, std::string_view text);

// Longest reply body taken: 16 MiB.
inline constexpr std::size_t kTaxOfficeBodyLimit = 16u * 1024 * 1024;
// The reply's head (every status and header line, interim answers
// included) is at most 256 KiB and 1,000 lines; past either the exchange
// ends at once.
inline constexpr std::size_t kTaxOfficeHeadLimit = 256u * 1024;
inline constexpr std::size_t kTaxOfficeHeadLineLimit = 1000;
// The trailer after a chunked body has bounds of its own, of the same size.
inline constexpr std::size_t kTaxOfficeTrailerLimit = kTaxOfficeHeadLimit;
inline constexpr std::size_t kTaxOfficeTrailerLineLimit = kTaxOfficeHeadLineLimit;

// Each exchange ends within one deadline from its start, whatever bytes
// trickle in meanwhile, the host name's look-up included: long enough for a
// batch of 1,000 records over a slow shop line and the agency's time to
// answer it. Beside it, the exchange ends once it has made no progress for
// 30 s: no byte taken or received, and none of the request still queued in
// the kernel leaving the host; once the whole request has left and no byte
// of the answer has come (an interim answer's head, 100 Continue or 103
// Early Hints, is none), the agency's time to answer is bounded by the
// deadline alone.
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
// 1.2 or later; no key-log callback, whatever the environment says; any
// status is a result. A failure is one text: the step with the host, then
// what ended it ("resolving <host>", "connecting to <host> (<address>)",
// "tls handshake with <host>", "sending the request to <host>", "waiting for
// the answer from <host>", "reading the answer from <host>"; then ": " and
// "no progress for 30 s", "the deadline of 150 s passed", "the head passed
// 256 KiB", "the trailer passed 1000 lines", "the connection closed without
// an answer", the peer's or the TLS library's error, ...). The step is the
// one libcurl's code names where it names one: a handshake reset is the
// handshake's, a TLS record of the answer that does not read the answer's.
// `caller_left`, when given, is asked at each look at the exchange's
// progress (at least about once a second, from the calling thread): once
// it answers true the exchange ends there, "<step>: the caller left".
TextResult<CertificateHttpResponse> post_with_client_certificate(const std::string& url, const HttpHeaderList& headers,
                                                                 std::string_view body,
                                                                 const FiscalCertificate& certificate,
                                                                 std::chrono::milliseconds idle_limit = kTaxOfficeIdleLimit,
                                                                 std::function<bool()> caller_left = nullptr);

// Whether a failure's text is a try whose connection was made and that got
// no byte of an answer, whatever ended it (it was sending the request or
// waiting for the answer).
bool ended_unanswered(std::string_view failure);

}  // namespace velmora::fiscal
