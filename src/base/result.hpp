#pragma once
// Errors are values: a fallible operation returns its value or one error text, with a kind beside
// it for the callers that must tell one failure from another.

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/report.hpp"

namespace qen {

namespace detail {
// Reading the value of a failed result (or the error of a good one) is a bug in the caller. It
// ends the process in every build, never reading a variant member that is not there.
[[noreturn]] inline void bad_result_access(const char* what) {
  report_problem(what);
  std::abort();
}
}  // namespace detail

// What a caller may decide by. The text is what a page or the user reads and may change, or be
// another program's words; a decision is made on the kind, never on the text.
// Each kind has a stable code (error_code), which the bridge sends to pages beside the text.
enum class ErrorKind {
  other,
  invalid_argument,  // the arguments do not fit what the operation takes
  too_large,         // a limit on bytes was passed
  cancelled,         // a stop or a cancel ended the operation
  system,            // the operating system's error, its text passed on
  invalid_url,       // an address that does not parse, or not as an address of its kind
  unsupported_url,   // an address that parses but is not one the operation takes
  invalid_id,        // an id that is not of the form the operation takes
  not_a_document,    // a file name of a kind no document has
  not_found,         // no such thing is there
  no_app,            // no application takes the file or address
  not_allowed,       // the caller has no right to the command
  unknown_command,   // no command has that name
  no_reply,          // the operation ended without an answer
};

// The code of a kind, as pages read it: fixed once given, whatever becomes of the texts.
constexpr std::string_view error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other:
      return "failed";
    case ErrorKind::invalid_argument:
      return "invalid-args";
    case ErrorKind::too_large:
      return "too-large";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::system:
      return "system";
    case ErrorKind::invalid_url:
      return "invalid-url";
    case ErrorKind::unsupported_url:
      return "unsupported-url";
    case ErrorKind::invalid_id:
      return "invalid-id";
    case ErrorKind::not_a_document:
      return "not-a-document";
    case ErrorKind::not_found:
      return "not-found";
    case ErrorKind::no_app:
      return "no-app";
    case ErrorKind::not_allowed:
      return "not-allowed";
    case ErrorKind::unknown_command:
      return "unknown-command";
    case ErrorKind::no_reply:
      return "no-reply";
  }
  return "failed";
}

// Every kind, for what lists the codes (the page side's declarations, their tests).
inline constexpr ErrorKind k_error_kinds[] = {
    ErrorKind::other,           ErrorKind::invalid_argument, ErrorKind::too_large,
    ErrorKind::cancelled,       ErrorKind::system,           ErrorKind::invalid_url,
    ErrorKind::unsupported_url, ErrorKind::invalid_id,       ErrorKind::not_a_document,
    ErrorKind::not_found,       ErrorKind::no_app,           ErrorKind::not_allowed,
    ErrorKind::unknown_command, ErrorKind::no_reply,
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;
  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_value();
    return std::get<0>(state_);
  }
  const T& value() const& {
    check_value();
    return std::get<0>(state_);
  }
  T&& value() && {
    check_value();
    return std::move(std::get<0>(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    if (ok()) detail::bad_result_access("error() of a result that holds a value");
    return std::get<1>(state_);
  }
  const std::string& error_text() const { return error().text; }
  ErrorKind error_kind() const { return error().kind; }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check_value() const {
    if (!ok()) detail::bad_result_access(("value() of a failed result: " + std::get<1>(state_).text).c_str());
  }

  std::variant<T, Error> state_;
};

// Success without a value, or one error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    if (ok_) detail::bad_result_access("error() of a status that holds no error");
    return error_;
  }
  const std::string& error_text() const { return error().text; }
  ErrorKind error_kind() const { return error().kind; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Error fail(std::string text, ErrorKind kind = ErrorKind::other) {
  return Error{std::move(text), kind};
}

}  // namespace qen

// Propagation in one token. QEN_TRY(status) returns the error of a failed Status or Result from
// the enclosing function; QEN_TRY_ASSIGN(declaration, result) also moves a good result's value
// into `declaration`:
//   QEN_TRY(files::create_directories(dir));
//   QEN_TRY_ASSIGN(auto dir, toolkit.data_dir());
#define QEN_TRY_CONCAT_INNER(a, b) a##b
#define QEN_TRY_CONCAT(a, b) QEN_TRY_CONCAT_INNER(a, b)
#define QEN_TRY(expression)                                      \
  do {                                                           \
    if (auto&& qen_try_result_ = (expression); !qen_try_result_) \
      return ::qen::Error(qen_try_result_.error());              \
  } while (false)
#define QEN_TRY_ASSIGN(declaration, expression)                             \
  auto&& QEN_TRY_CONCAT(qen_try_result_, __LINE__) = (expression);          \
  if (!QEN_TRY_CONCAT(qen_try_result_, __LINE__))                           \
    return ::qen::Error(QEN_TRY_CONCAT(qen_try_result_, __LINE__).error()); \
  declaration = std::move(QEN_TRY_CONCAT(qen_try_result_, __LINE__)).value()
