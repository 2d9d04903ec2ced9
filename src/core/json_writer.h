// Streaming JSON encoder for every response body. Strings are escaped so that the
// output is safe inside HTML and JavaScript: "<", ">", "&", U+2028 and U+2029 become
// \u escapes, and invalid UTF-8 bytes become \ufffd.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumora {

class JsonWriter;
class JsonMap;

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
concept HasToJson = requires(const T& v, JsonWriter& w) {
  v.toJson(w);
};

template <class>
inline constexpr bool kUnsupported = false;

}  // namespace json_detail

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& nullValue();
  // Inserts already encoded JSON as the next value, unchanged.
  JsonWriter& rawValue(std::string_view json);

  // Strings, booleans, numbers, records with `void toJson(JsonWriter&) const`, vectors
  // (always [] when empty), optionals (null when empty), string-keyed maps (keys in
  // ascending byte order) and JsonMap.
  template <class T>
  JsonWriter& value(const T& v);

  template <class T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  // Leaves the field out when empty: an optional without a value, an empty string,
  // vector or map, false, 0. Records are always written.
  template <class T>
  JsonWriter& fieldOmitEmpty(std::string_view k, const T& v) {
    if (isEmptyForOmit(v)) return *this;
    return field(k, v);
  }

  const std::string& str() const& { return out_; }
  std::string str() && { return std::move(out_); }

 private:
  void beforeValue();
  void writeString(std::string_view s);
  void writeStringBody(std::string_view s);
  void writeSigned(int64_t v);
  void writeUnsigned(uint64_t v);
  void writeDouble(double v);
  void writeFloat(float v);
  void writeBool(bool v);
  void writeMap(const JsonMap& m);

  template <class T>
  static bool isEmptyForOmit(const T& v) {
    if constexpr (json_detail::IsOptional<T>::value) {
      return !v.has_value();
    } else if constexpr (std::is_same_v<T, bool>) {
      return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return v == 0;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string_view(v).empty();
    } else if constexpr (json_detail::IsVector<T>::value || json_detail::IsStringMap<T>::value) {
      return v.empty();
    } else {
      return false;
    }
  }

  std::string out_;
  // One entry per open container: true until its first element is written.
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// An object built as a key/value map; written with keys in ascending byte order.
// Each value is encoded when it is set, so the map holds no references.
class JsonMap {
 public:
  template <class T>
  JsonMap& set(std::string key, const T& v);
  JsonMap& setRaw(std::string key, std::string json) {
    entries_[std::move(key)] = std::move(json);
    return *this;
  }
  bool empty() const { return entries_.empty(); }
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

template <class T>
JsonWriter& JsonWriter::value(const T& v) {
  using namespace json_detail;
  if constexpr (std::is_same_v<T, bool>) {
    writeBool(v);
  } else if constexpr (std::is_same_v<T, char>) {
    static_assert(kUnsupported<T>, "write a char as a string or cast it to an integer type");
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    writeSigned(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    writeUnsigned(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    writeFloat(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    writeDouble(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    nullValue();
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
    if (v == nullptr) return nullValue();
    writeString(std::string_view(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writeString(std::string_view(v));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return nullValue();
    value(*v);
  } else if constexpr (IsVector<T>::value) {
    beginArray();
    for (const auto& e : v) value(static_cast<const typename T::value_type&>(e));
    endArray();
  } else if constexpr (IsStringMap<T>::value) {
    // std::string's ordering compares bytes as unsigned char: ascending byte order.
    beginObject();
    for (const auto& [k, e] : v) field(k, e);
    endObject();
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    writeMap(v);
  } else if constexpr (HasToJson<T>) {
    v.toJson(*this);
  } else {
    static_assert(kUnsupported<T>, "no JSON encoding for this type");
  }
  return *this;
}

template <class T>
JsonMap& JsonMap::set(std::string key, const T& v) {
  JsonWriter w;
  w.value(v);
  entries_[std::move(key)] = std::move(w).str();
  return *this;
}

// The JSON text of v, without a trailing newline.
template <class T>
std::string encodeJson(const T& v) {
  JsonWriter w;
  w.value(v);
  return std::move(w).str();
}

}  // namespace lumora
