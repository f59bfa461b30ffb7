#pragma once

// OpenSSL's error queue as one text.

#include <string>
#include <string_view>

namespace velmora {

// Drains the calling thread's OpenSSL error queue: its entries joined by
// "; ", or `fallback` when it was empty.
std::string drain_openssl_errors(std::string_view fallback);

}  // namespace velmora
