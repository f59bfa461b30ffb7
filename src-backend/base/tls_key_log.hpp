#pragma once

// No TLS secret leaves the process: the key-log settings of the TLS
// libraries taken out of the environment, and a context that logs no keys.

namespace velmora {

// Removes SSLKEYLOGFILE (libcurl, GnuTLS) and GNUTLS_KEYLOGFILE from the
// process's environment, so neither this process's TLS clients nor its
// children write their secrets anywhere. Call first in main, before any
// thread starts or any TLS library is set up.
void drop_tls_key_log_settings();

// Takes any key-log callback off an OpenSSL context (an `SSL_CTX*`; libcurl
// installs one when SSLKEYLOGFILE was set as it started).
void log_no_tls_keys(void* ssl_ctx);

}  // namespace velmora
