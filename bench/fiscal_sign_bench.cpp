// One TicketBAI invoice file written and signed (RSA 2048, the certificate
// already loaded), repeated VELMORA_BENCH_SIGNINGS times (2,000 by default).
// Prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fiscal/ticketbai_signature.hpp"
#include "fiscal/ticketbai_test_support.hpp"

namespace {

using namespace velmora;
using namespace velmora::fiscal;

// Times how long one TicketBAI invoice file takes to be written and signed, and prints the median
// and 99th percentile in microseconds. The certificate, invoice, issuer and link to the previous
// invoice are built once; each timed pass then writes a document and signs it. The number of
// passes is at least 1, which the percentile lookup relies on because it subtracts one from the
// sample count. The first failure ends the run with exit code 1, so figures appear only when every
// pass succeeded.
int signing_count() {
  const char* text = std::getenv("VELMORA_BENCH_SIGNINGS");
  return text ? std::max(1, std::atoi(text)) : 2000;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-fiscal-sign-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const FiscalCertificate certificate = fiscal::testing::ticketbai_certificate(dir);
  // The directory is gone before the first signing, so the loop works from the certificate object
  // alone.
  std::filesystem::remove_all(dir);

  FiscalDocumentSnapshot doc;
  doc.invoice_number = "A-0000001";
  doc.document_kind = "simplified";
  doc.tax_type = "iva";
  doc.tax_lines = {FiscalTaxLine{"21.00", Cents{1000}, Cents{210}}};
  doc.total_tax = Cents{210};
  doc.total_amount = Cents{1210};
  const ZonedDateTime now{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                          std::chrono::hours{1}};
  // Five lines of 2.42 add up to 12.10, the 1,210 cents of the invoice total.
  std::vector<TicketbaiLine> lines(5, TicketbaiLine{"Camisa lavada y planchada", "1.00", "2.42", "0.00", "2.42"});
  const auto issuer = fiscal::testing::ticketbai_issuer_context(FiscalProviderSetting::TicketbaiAraba);
  const TicketbaiPrevious previous{"A-0000000", "04-03-2025", std::string(344, 'S')};

  std::vector<double> micros;
  const int n = signing_count();
  micros.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TicketbaiDocumentInput in{doc, now, {}, lines, std::nullopt, previous, std::nullopt, false};
    auto document = write_ticketbai_invoice(issuer, in);
    // A failed write is turned into the same result type as a failed signing, so the one check
    // below reports either error.
    auto signed_file = document ? sign_ticketbai_document(*document, issuer.territory, certificate, now)
                                : TextResult<SignedTicketbai>(Failure{document.error()});
    if (!signed_file) {
      std::fprintf(stderr, "signing failed: %s\n", signed_file.error().c_str());
      return 1;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // The index is cut down to a whole number: with 2,000 samples, 0.99 * 1999 = 1979.01 picks index
  // 1979.
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("ticketbai file built and signed (%d runs): p50 %.0f us, p99 %.0f us\n", n, at(0.50), at(0.99));
  return 0;
}
