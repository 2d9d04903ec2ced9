// Errors as values: every fallible operation returns Result<T>.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumora {

// A fixed error value with a fixed text. Callers compare by identity
// (`err.is(ErrPhotoNotFound)`), so each sentinel must be an inline variable.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, const Sentinel* sentinel, int code = 0)
      : text_(std::move(text)), sentinel_(sentinel), code_(code) {}
  Error(const Sentinel& s) : text_(s.text), sentinel_(&s) {}  // NOLINT: implicit on purpose

  const std::string& text() const { return text_; }
  // True when this error is, or wraps, the given sentinel.
  bool is(const Sentinel& s) const { return sentinel_ == &s; }
  const Sentinel* sentinel() const { return sentinel_; }
  // A library's own error code where one exists (SQLite's extended result code).
  int code() const { return code_; }
  Error withCode(int code) const { return Error(text_, sentinel_, code); }

 private:
  std::string text_;
  const Sentinel* sentinel_ = nullptr;
  int code_ = 0;
};

// "prefix: cause", keeping the cause's sentinel and code recognisable.
inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string t;
  t.reserve(prefix.size() + 2 + cause.text().size());
  t.append(prefix).append(": ").append(cause.text());
  return Error(std::move(t), cause.sentinel(), cause.code());
}

struct Failure {
  Error error;
};

inline Failure fail(Error e) { return Failure{std::move(e)}; }
inline Failure fail(const Sentinel& s) { return Failure{Error(s)}; }
inline Failure fail(std::string text) { return Failure{Error(std::move(text))}; }
inline Failure fail(const char* text) { return Failure{Error(std::string(text))}; }

// std::expected's interface, small enough for clang 14 (which builds the fuzz targets).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Failure> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : err_(std::move(f.error)), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace lumora
