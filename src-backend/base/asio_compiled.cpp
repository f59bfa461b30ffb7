// The compiled parts of Boost.Asio, built once here (Beast's are in
// beast_compiled.cpp): every target that links velmora_base compiles with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// (base/CMakeLists.txt).

#include <boost/asio/impl/src.hpp>
