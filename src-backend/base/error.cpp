#include "base/error.hpp"

#include <variant>

namespace velmora {

void throw_result_access() { throw std::bad_variant_access(); }

AppError new_app_error(const ErrorCode& code, std::string text) {
  if (code.public_message) {
    return AppError{code, std::string(*code.public_message), std::move(text)};
  }
  return AppError{code, std::move(text), std::nullopt};
}

AppError invalid_input(std::string text) { return AppError{errc::INVALID_INPUT, std::move(text), std::nullopt}; }

std::string app_error_display(const AppError& error) {
  return error.detail ? *error.detail : error.message;
}

AppError tax_id_validation_error(std::string message) {
  const ErrorCode& code =
      message == "client_tax_id is invalid" ? errc::CLIENT_TAX_ID_INVALID : errc::INVALID_INPUT;
  return AppError{code, std::move(message), std::nullopt};
}

AppError db_unavailable(std::string cause) {
  return new_app_error(errc::DB_RUNTIME_UNAVAILABLE, std::move(cause));
}

AppError db_unavailable_from_header_value() {
  return db_unavailable("failed to parse header value");
}

std::ostream& operator<<(std::ostream& os, const ErrorCode& code) {
  os << "ErrorCode { code: \"" << code.code << "\", status: " << code.status << ", public_message: ";
  if (code.public_message) {
    os << "Some(\"" << *code.public_message << "\")";
  } else {
    os << "None";
  }
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const AppError& error) {
  os << "AppError { code: " << error.code << ", message: \"" << error.message << "\", detail: ";
  if (error.detail) {
    os << "Some(\"" << *error.detail << "\")";
  } else {
    os << "None";
  }
  return os << " }";
}

}  // namespace velmora
