#pragma once

// AppError and Result<T>: errors as values.

#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error_catalogue.hpp"

namespace velmora {

// The error value every fallible backend operation returns.
struct AppError {
  ErrorCode code;
  std::string message;                // sent to the client
  std::optional<std::string> detail;  // logged only, never sent
  // Logged only, beside the detail: which stored record, field and text
  // could not be read (unreadable_stored_field).
  std::optional<std::string> context = std::nullopt;
  // Its cause is logged where it was met, at a bounded rate of its own: the
  // lines of the requests it refuses leave it out.
  bool logged_where_met = false;
};

// Builds an error: a code with a public message sends that message and logs
// the text as detail; otherwise the text is the message.
AppError new_app_error(const ErrorCode& code, std::string text);

// INVALID_INPUT with the text as its message.
AppError invalid_input(std::string text);

// The detail when present, otherwise the message; a context follows in
// parentheses.
std::string app_error_display(const AppError& error);

// Error of the tax-identifier validator as the client sees it.
AppError tax_id_validation_error(std::string message);

// DB_RUNTIME_UNAVAILABLE with the cause as detail.
AppError db_unavailable(std::string cause);
AppError db_unavailable_from_header_value();

// A stored value its reader refused: the record as an owner or support
// finds its row ("fiscal record 12 of order 5"), the field and its text.
struct StoredField {
  std::string record;
  std::string_view field;
  std::string_view text;
  // The stored class when the value is no text ("integer", "real", "blob"),
  // `text` then being the value written out.
  std::string_view stored_class = "text";
};
// DB_RUNTIME_UNAVAILABLE whose detail is the reader's reason, with the
// context `{record}, field {field}, text "{text}"` (the text cut at 200 bytes),
// or `..., {stored_class} {text}` for a value stored as another class.
AppError unreadable_stored_field(std::string reason, const StoredField& stored);

std::ostream& operator<<(std::ostream& os, const ErrorCode& code);
std::ostream& operator<<(std::ostream& os, const AppError& error);
// The error as that structured text, its texts quoted and escaped:
// AppError { code: ErrorCode { code: "C", status: S, public_message: None }, message: "M", detail: None }
std::string debug_text(const AppError& error);

// Marks a value as the error of a Result; needed where T and E are one type
// (TextResult<std::string>): `return Failure{std::string("...")};`.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure(E) -> Failure<E>;

// Thrown when a Result is read as the case it does not hold (as
// std::get does); one out-of-line function for every Result.
[[noreturn]] void throw_result_access();
inline void result_access(bool ok, bool want_value) {
  if (ok != want_value) throw_result_access();
}

// Holds either a value or an error. Result<void> holds only the error case.
// A tagged union rather than std::variant: every Result type is instantiated
// in many units, and this keeps each one to the few members it uses.
template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  Result(T value) : ok_(true) { ::new (static_cast<void*>(&value_)) T(std::move(value)); }
  Result(E error)
    requires(!std::is_same_v<T, E>)
      : ok_(false) {
    ::new (static_cast<void*>(&error_)) E(std::move(error));
  }
  Result(Failure<E> f) : ok_(false) { ::new (static_cast<void*>(&error_)) E(std::move(f.error)); }
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : ok_(true) {
    ::new (static_cast<void*>(&value_)) T(T(std::forward<U>(value)));
  }

  Result(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&value_)) T(o.value_);
    else ::new (static_cast<void*>(&error_)) E(o.error_);
  }
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&value_)) T(std::move(o.value_));
    else ::new (static_cast<void*>(&error_)) E(std::move(o.error_));
  }
  Result& operator=(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
  {
    if (this != &o) {
      Result copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                         std::is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (ok_) ::new (static_cast<void*>(&value_)) T(std::move(o.value_));
      else ::new (static_cast<void*>(&error_)) E(std::move(o.error_));
    }
    return *this;
  }
  ~Result() { destroy(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    result_access(ok_, true);
    return value_;
  }
  const T& value() const& {
    result_access(ok_, true);
    return value_;
  }
  T&& value() && {
    result_access(ok_, true);
    return std::move(value_);
  }
  T& operator*() & {
    result_access(ok_, true);
    return value_;
  }
  const T& operator*() const& {
    result_access(ok_, true);
    return value_;
  }
  T&& operator*() && {
    result_access(ok_, true);
    return std::move(value_);
  }
  T* operator->() {
    result_access(ok_, true);
    return &value_;
  }
  const T* operator->() const {
    result_access(ok_, true);
    return &value_;
  }

  E& error() & {
    result_access(ok_, false);
    return error_;
  }
  const E& error() const& {
    result_access(ok_, false);
    return error_;
  }
  E&& error() && {
    result_access(ok_, false);
    return std::move(error_);
  }

 private:
  void destroy() {
    if (ok_) value_.~T();
    else error_.~E();
  }

  bool ok_;
  union {
    T value_;
    E error_;
  };
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  Result(Failure<E> f) : error_(std::move(f.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

// A text-error result for operations below the feature level.
template <class T>
using TextResult = Result<T, std::string>;

inline Result<void> ok_result() { return {}; }

}  // namespace velmora

// Propagates the error of an expression returning Result<...>.
#define VELMORA_TRY(expr)                              \
  do {                                                 \
    auto velmora_try_result_ = (expr);                 \
    if (!velmora_try_result_.ok())                     \
      return ::velmora::Failure{std::move(velmora_try_result_).error()}; \
  } while (0)

#define VELMORA_CONCAT_INNER_(a, b) a##b
#define VELMORA_CONCAT_(a, b) VELMORA_CONCAT_INNER_(a, b)

// Binds the value of a Result-returning expression or returns its error.
#define VELMORA_ASSIGN_OR_RETURN(lhs, expr) \
  VELMORA_ASSIGN_OR_RETURN_IMPL_(VELMORA_CONCAT_(velmora_r_, __LINE__), lhs, expr)
#define VELMORA_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                   \
  if (!tmp.ok()) return ::velmora::Failure{std::move(tmp).error()}; \
  lhs = std::move(tmp).value()
