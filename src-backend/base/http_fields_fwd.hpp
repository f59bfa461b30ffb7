#pragma once

// Declares the HTTP header container without its definition, for headers
// that only pass it by reference.

#include <memory>

namespace boost::beast::http {
template <class Allocator>
class basic_fields;
using fields = basic_fields<std::allocator<char>>;
}  // namespace boost::beast::http
