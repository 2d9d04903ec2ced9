// Reading request bodies: only the first JSON value counts, object keys match exactly or
// else ignoring letter case, unknown keys are ignored, and every failure (empty body,
// broken JSON, a value of the wrong type) is an Error with a readable reason.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"

namespace lumora {

// Deeper nesting than this is refused, so that no later recursive walk can exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 1000;

// Parses the first JSON value of body; bytes after it are ignored. Invalid UTF-8 and
// unpaired surrogate escapes inside strings read as U+FFFD.
Result<nlohmann::json> parseFirstJsonValue(std::string_view body);

// Decoders from one JSON value into a typed output. A JSON null leaves scalars unchanged,
// empties an optional and clears a vector; a value of another type is an error naming
// `field`. Integers must be written as integers and fit the target type.
Status decodeJsonValue(const nlohmann::json& v, std::string& out, std::string_view field);
Status decodeJsonValue(const nlohmann::json& v, bool& out, std::string_view field);
Status decodeJsonValue(const nlohmann::json& v, int& out, std::string_view field);
Status decodeJsonValue(const nlohmann::json& v, int64_t& out, std::string_view field);
Status decodeJsonValue(const nlohmann::json& v, double& out, std::string_view field);
Status decodeJsonValue(const nlohmann::json& v, nlohmann::json& out, std::string_view field);

// "cannot unmarshal <JSON kind> into field "<field>" of type <type>"; with an empty field,
// "cannot unmarshal <JSON kind> into value of type <type>".
Error jsonTypeError(const nlohmann::json& v, std::string_view field, std::string_view type);

namespace json_detail {

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int>)
    return "int";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_same_v<T, nlohmann::json>)
    return "json";
  else
    return "[]" + typeName<typename T::value_type>();
}

}  // namespace json_detail

template <class T>
Status decodeJsonValue(const nlohmann::json& v, std::optional<T>& out, std::string_view field) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  T value = out.value_or(T{});
  Status s = decodeJsonValue(v, value, field);
  if (!s) return s;
  out = std::move(value);
  return ok();
}

template <class T>
Status decodeJsonValue(const nlohmann::json& v, std::vector<T>& out, std::string_view field) {
  if (v.is_null()) {
    out.clear();
    return ok();
  }
  if (!v.is_array()) return fail(jsonTypeError(v, field, json_detail::typeName<std::vector<T>>()));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    Status s = decodeJsonValue(e, item, field);
    if (!s) return s;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return ok();
}

// Typed access to the members of one JSON object. A key is looked up exactly first,
// else ignoring letter case (simple case folding; among several such keys the first in
// byte order); a missing key leaves the output as it was. The first failed read is remembered, so a
// caller may check once at the end.
class JsonFields {
 public:
  explicit JsonFields(const nlohmann::json& object) : object_(object) {}

  // The member for key, or nullptr.
  const nlohmann::json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  template <class T>
  Status get(std::string_view key, T& out) {
    const nlohmann::json* v = find(key);
    if (!v) return ok();
    Status s = decodeJsonValue(*v, out, key);
    if (!s && !firstError_) firstError_ = s.error();
    return s;
  }

  // get() for chaining: f.read("name", name).read("ids", ids); errors land in status().
  template <class T>
  JsonFields& read(std::string_view key, T& out) {
    (void)get(key, out);
    return *this;
  }

  Status status() const {
    if (firstError_) return fail(*firstError_);
    return ok();
  }

 private:
  const nlohmann::json& object_;
  std::optional<Error> firstError_;
};

// Decodes a body whose first value must be a JSON object (or null, which sets nothing):
// fill(JsonFields&) reads the fields and returns a Status. The first failed read wins
// over fill's own result.
template <class F>
Status decodeJsonObject(std::string_view body, F&& fill) {
  auto parsed = parseFirstJsonValue(body);
  if (!parsed) return fail(parsed.error());
  if (parsed->is_null()) return ok();
  if (!parsed->is_object()) return fail(jsonTypeError(*parsed, "", "object"));
  JsonFields fields(*parsed);
  Status s = std::forward<F>(fill)(fields);
  if (Status read = fields.status(); !read) return read;
  return s;
}

}  // namespace lumora
