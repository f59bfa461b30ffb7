/*
 * Unsets both key-log variables in the environment and clears the key-log callback of an OpenSSL
 * context, ignoring null.
 */
#include "base/tls_key_log.hpp"

#include <openssl/ssl.h>

#include <cstdlib>

namespace velmora {

void drop_tls_key_log_settings() {
  ::unsetenv("SSLKEYLOGFILE");
  ::unsetenv("GNUTLS_KEYLOGFILE");
}

void log_no_tls_keys(void* ssl_ctx) {
  if (ssl_ctx) SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_ctx), nullptr);
}

}  // namespace velmora
