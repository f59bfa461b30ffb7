// The compiled parts of Boost.Beast, built once here (see asio_compiled.cpp).

#include <boost/beast/src.hpp>
