/*
 * Turns a decoding failure into the application error for bad requests.
 */
#include "base/json_codec.hpp"

namespace velmora::json {

AppError decode_failure_error(std::string detail) {
  // Built directly because new_app_error would make the reader's text the message: INVALID_INPUT
  // has no public text to take its place.
  return AppError{errc::INVALID_INPUT, "请求内容无效", std::move(detail)};
}

}  // namespace velmora::json
