// Failures as values: a message, and the error it wraps (if any) kept reachable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace base {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error from the operating system; its message is the system's text for `code`.
  static Error fromSystem(std::error_code code);
  // As above, with the message text supplied by the caller: on Windows the wide system text
  // from FormatMessageW, which the standard library's narrow message would mangle.
  static Error fromSystem(std::error_code code, std::string message);

  // An error whose message is `before` + inner's message + `after`, keeping `inner` reachable.
  static Error wrap(std::string_view before, const Error& inner, std::string_view after = {});

  const std::string& message() const { return message_; }
  const Error* inner() const { return inner_.get(); }
  // The system error code of this error or of the innermost error that has one.
  std::error_code code() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> inner_;
  std::error_code code_;
};

// Success, or an error. Reads like Result: ok() is true on success.
class [[nodiscard]] Status {
 public:
  Status() = default;                                // success
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status success() { return {}; }
  bool ok() const { return !error_.has_value(); }
  // Only on failure.
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
