/*
 * Turns the calling thread's queued OpenSSL errors, oldest first, into one text and leaves the
 * queue empty.
 */
#include "base/openssl_errors.hpp"

#include <openssl/err.h>

namespace velmora {

std::string drain_openssl_errors(std::string_view fallback) {
  std::string out;
  // ERR_get_error removes the entry it returns and answers 0 once none is left.
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace velmora
