#include "base/json_codec.hpp"

namespace velmora::json {

AppError decode_failure_error(std::string detail) {
  return AppError{errc::INVALID_INPUT, "请求内容无效", std::move(detail)};
}

namespace detail {

std::string wire_name_of(std::string_view identifier) {
  if (identifier.size() > 1 && identifier.back() == '_') identifier.remove_suffix(1);
  return std::string(identifier);
}

}  // namespace detail
}  // namespace velmora::json
