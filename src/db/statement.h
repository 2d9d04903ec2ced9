// A prepared statement borrowed from a connection, with typed binding and
// typed column reads. Columns are numbered from 0.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace lumora {

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

class Stmt {
 public:
  Stmt() = default;
  // `cacheSlot` marks the statement busy in its connection's cache; a statement
  // without one is private to this object and finalized with it.
  Stmt(sqlite3_stmt* stmt, bool* cacheSlot) : stmt_(stmt), cacheSlot_(cacheSlot) {}
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds the arguments to ?1..?N; the count must match the statement's.
  template <class... A>
  Status bindAll(const A&... args) {
    int want = sqlite3_bind_parameter_count(stmt_);
    if (want != static_cast<int>(sizeof...(A))) return bindCountError(want, sizeof...(A));
    int index = 0;
    Status st;
    [[maybe_unused]] auto one = [&](const auto& arg) {
      if (st) st = bind(++index, arg);
    };
    (one(args), ...);
    return st;
  }

  template <class T>
  Status bind(int index, const T& v) {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return bindNull(index);
    } else if constexpr (detail::IsOptional<T>::value) {
      return v ? bind(index, *v) : bindNull(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bindInt64(index, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t),
                    "unsigned 64-bit values may not fit: cast to int64_t");
      return bindInt64(index, static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      return bindDouble(index, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      return v != nullptr ? bindText(index, std::string_view(v)) : bindNull(index);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return bindText(index, std::string_view(v));
    } else {
      static_assert(detail::kAlwaysFalse<T>, "no SQL binding for this type");
    }
  }

  // Advances to the next row: true with a row, false when the statement is done.
  Result<bool> step();

  int columnCount() const { return sqlite3_column_count(stmt_); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double f64(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const;  // "" for NULL
  std::optional<int64_t> optI64(int col) const;
  std::optional<double> optF64(int col) const;
  std::optional<std::string> optText(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Status bindNull(int index);
  Status bindInt64(int index, int64_t v);
  Status bindDouble(int index, double v);
  Status bindText(int index, std::string_view v);
  Status bindResult(int rc);
  static Status bindCountError(int want, size_t got);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  bool* cacheSlot_ = nullptr;
};

}  // namespace lumora
