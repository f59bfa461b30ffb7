#pragma once

// The enveloped XAdES-EPES signature of a TicketBAI file: the digested and
// signed texts are written directly in canonical form around the file's
// canonical content, and signed with the fiscal certificate's RSA key.

#include <string>

#include <openssl/x509.h>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "fiscal/ticketbai_document.hpp"

namespace velmora::fiscal {

struct SignedTicketbai {
  std::string file;
  std::string signature_value;  // Base64 of ds:SignatureValue
};

// Stateless; the certificate is only read. `signing_time` carries the
// store's UTC offset.
TextResult<SignedTicketbai> sign_ticketbai_document(const TicketbaiDocument& document,
                                                    FiscalProviderSetting territory,
                                                    const FiscalCertificate& certificate,
                                                    const ZonedDateTime& signing_time);

// The issuer name, last entry first, RFC 4514 escaping, joined by ",".
TextResult<std::string> format_x509_issuer_name(X509* certificate);

}  // namespace velmora::fiscal
