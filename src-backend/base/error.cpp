/*
 * Builds AppError values and writes them out as text. The builders decide what the client sees:
 * new_app_error moves the caller's text to the detail when the code has a fixed message, and the
 * database builders go through it. Two writers serve different readers: app_error_display gives
 * the short cause, and the stream operators behind debug_text give the structured form.
 */
#include "base/error.hpp"

#include <cstdio>
#include <sstream>
#include <variant>

namespace velmora {

void throw_result_access() { throw std::bad_variant_access(); }

AppError new_app_error(const ErrorCode& code, std::string text) {
  if (code.public_message) {
    return AppError{code, std::string(*code.public_message), std::move(text)};
  }
  return AppError{code, std::move(text), std::nullopt};
}

// Sets the code directly without new_app_error, so the text is the message whatever the catalogue
// entry says.
AppError invalid_input(std::string text) { return AppError{errc::INVALID_INPUT, std::move(text), std::nullopt}; }

// The result can hold the log-only detail and context: for db_unavailable("x") it is "x", not the
// fixed message.
std::string app_error_display(const AppError& error) {
  std::string out = error.detail ? *error.detail : error.message;
  if (error.context) out += " (" + *error.context + ")";
  return out;
}

// The exact wording picks the code, so rewording that one message at its source would turn the
// answer into INVALID_INPUT. Both codes have status 400.
AppError tax_id_validation_error(std::string message) {
  const ErrorCode& code =
      message == "client_tax_id is invalid" ? errc::CLIENT_TAX_ID_INVALID : errc::INVALID_INPUT;
  return AppError{code, std::move(message), std::nullopt};
}

AppError db_unavailable(std::string cause) {
  return new_app_error(errc::DB_RUNTIME_UNAVAILABLE, std::move(cause));
}

AppError unreadable_stored_field(std::string reason, const StoredField& stored) {
  constexpr std::size_t kTextBytes = 200;
  std::string_view text = stored.text;
  if (text.size() > kTextBytes) {
    // The cut may fall inside a UTF-8 character, so trailing continuation bytes go first and then
    // their lead byte. With 199 ASCII bytes before a two-byte character, byte 200 is a lead byte
    // and 199 bytes remain.
    text = text.substr(0, kTextBytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.remove_suffix(1);
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.remove_suffix(1);
  }
  // The reason becomes the detail, as this code has a fixed message; the stored text goes into the
  // context, so neither is in the message.
  AppError error = db_unavailable(std::move(reason));
  const bool cut = text.size() < stored.text.size();
  error.context = stored.record + ", field " + std::string(stored.field) + ", " + std::string(stored.stored_class);
  // A text value is quoted even when empty, so an empty text stays visible. An integer 7 in field
  // total of record R gives "R, field total, integer 7".
  if (stored.stored_class == "text") {
    *error.context += " \"" + std::string(text) + (cut ? "...\"" : "\"");
  } else if (!text.empty()) {
    *error.context += " " + std::string(text) + (cut ? "..." : "");
  }
  return error;
}

AppError db_unavailable_from_header_value() {
  return db_unavailable("failed to parse header value");
}

namespace {

// A text between double quotes, its quotes, backslashes and control
// characters escaped.
void write_quoted(std::ostream& os, std::string_view text) {
  os << '"';
  for (char c : text) {
    // Unsigned, so that bytes of UTF-8 characters do not count as below 0x20; they are written
    // unchanged.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': os << "\\\""; break;
      case '\\': os << "\\\\"; break;
      case '\n': os << "\\n"; break;
      case '\r': os << "\\r"; break;
      case '\t': os << "\\t"; break;
      case '\0': os << "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          os << escaped;
        } else {
          os << c;
        }
    }
  }
  os << '"';
}

void write_optional(std::ostream& os, const std::optional<std::string>& text) {
  if (!text) {
    os << "None";
    return;
  }
  os << "Some(";
  write_quoted(os, *text);
  os << ')';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ErrorCode& code) {
  os << "ErrorCode { code: ";
  write_quoted(os, code.code);
  os << ", status: " << code.status << ", public_message: ";
  if (code.public_message) {
    // The public message is a view, while write_optional takes an optional string, hence the copy.
    write_optional(os, std::string(*code.public_message));
  } else {
    os << "None";
  }
  return os << " }";
}

// The context is not written here; app_error_display is the one that shows it.
std::ostream& operator<<(std::ostream& os, const AppError& error) {
  os << "AppError { code: " << error.code << ", message: ";
  write_quoted(os, error.message);
  os << ", detail: ";
  write_optional(os, error.detail);
  return os << " }";
}

std::string debug_text(const AppError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

}  // namespace velmora
