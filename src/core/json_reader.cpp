#include "core/json_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace lumora {
namespace {

using nlohmann::json;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(s[k])) return -1;
    char c = s[k];
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The parser refuses two things inside strings that a lenient reader accepts as U+FFFD:
// invalid UTF-8 bytes and \u escapes of unpaired surrogates. Returns the body with those
// replaced, or nothing when the body has neither.
std::optional<std::string> replaceBadText(std::string_view s) {
  std::string out;
  bool changed = false;
  size_t copied = 0;  // s[0, copied) is already in out (once changed)
  auto replace = [&](size_t from, size_t to, std::string_view with) {
    if (!changed) {
      out.reserve(s.size() + 16);
      changed = true;
    }
    out.append(s.substr(copied, from - copied));
    out.append(with);
    copied = to;
  };
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!inString) {
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
    } else if (c == '\\') {
      int unit = escapedUnit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = escapedUnit(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, i + 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, i + 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;  // any other escape; the parser judges it
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      size_t next = i;
      if (decodeRune(s, next) == kReplacementChar && next - i == 1)
        replace(i, next, "\xEF\xBF\xBD");
      i = next;
    } else {
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

// Builds the document like nlohmann's own DOM parser, but refuses deep nesting and keeps
// a short error text with the byte offset.
class DomBuilder {
 public:
  explicit DomBuilder(json& root) : root_(root) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json::number_integer_t v) { return add(v); }
  bool number_unsigned(json::number_unsigned_t v) { return add(v); }
  bool number_float(json::number_float_t v, const std::string&) { return add(v); }
  bool string(std::string& v) { return add(std::move(v)); }
  bool binary(json::binary_t&) { return false; }  // not produced by the text parser

  bool start_object(size_t) { return open(json::value_t::object); }
  bool start_array(size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    pendingKey_ = std::move(k);
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = describeParseError(position, ex.what());
    return false;
  }

  const std::string& error() const { return error_; }
  void setInputSize(size_t n) { inputSize_ = n; }

 private:
  template <class V>
  bool add(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }

  bool open(json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    stack_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Puts v into the open container (or makes it the root) and returns where it lives.
  // The address stays valid while v is open: nothing is added to its parent meanwhile.
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    // A repeated key replaces the earlier value.
    json& slot = (*parent)[pendingKey_];
    slot = std::move(v);
    return &slot;
  }

  // position counts the bytes the lexer read, the failing one included; past the end
  // means the input stopped short.
  std::string describeParseError(size_t position, std::string_view what) const {
    if (position > inputSize_) return "unexpected end of JSON input";
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error while parsing value - invalid literal; last read: '...'". Keep the reason
    // and leave out the echo of the input.
    std::string_view reason = what;
    if (reason.substr(0, 1) == "[")
      reason.remove_prefix(std::min(reason.size(), reason.find("] ") + 2));
    if (reason.substr(0, 11) == "parse error")
      reason.remove_prefix(std::min(reason.size(), reason.find(": ") + 2));
    for (std::string_view echo : {"; last read", " parsing '"})
      if (size_t cut = reason.find(echo); cut != std::string_view::npos)
        reason = reason.substr(0, cut);
    const std::string_view prefix = "syntax error while parsing value - ";
    if (reason.substr(0, prefix.size()) == prefix) reason.remove_prefix(prefix.size());
    return "invalid JSON at offset " + std::to_string(position > 0 ? position - 1 : 0) + ": " +
           std::string(reason);
  }

  json& root_;
  std::vector<json*> stack_;
  std::string pendingKey_;
  std::string error_;
  size_t inputSize_ = 0;
};

const char* kindName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

template <class Int>
Status decodeInteger(const json& v, Int& out, std::string_view field, std::string_view type) {
  if (v.is_null()) return ok();
  if (v.is_number_unsigned()) {
    auto u = v.get<json::number_unsigned_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(u);
      return ok();
    }
  } else if (v.is_number_integer()) {
    auto i = v.get<json::number_integer_t>();
    if (i >= std::numeric_limits<Int>::min() && i <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(i);
      return ok();
    }
  }
  // Fractions, exponents and out-of-range values (which the parser holds as floats).
  return fail(jsonTypeError(v, field, type));
}

}  // namespace

Result<json> parseFirstJsonValue(std::string_view body) {
  std::optional<std::string> repaired = replaceBadText(body);
  std::string_view text = repaired ? std::string_view(*repaired) : body;
  json root;
  DomBuilder builder(root);
  builder.setInputSize(text.size());
  bool parsed = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                json::input_format_t::json, /*strict=*/false);
  if (!parsed) {
    if (builder.error().empty()) return fail("invalid JSON");
    return fail(builder.error());
  }
  return root;
}

Error jsonTypeError(const json& v, std::string_view field, std::string_view type) {
  std::string text = "cannot unmarshal ";
  text += kindName(v);
  if (field.empty()) {
    text += " into value";
  } else {
    text += " into field \"";
    text += field;
    text += '"';
  }
  text += " of type ";
  text += type;
  return Error(std::move(text));
}

Status decodeJsonValue(const json& v, std::string& out, std::string_view field) {
  if (v.is_null()) return ok();
  if (!v.is_string()) return fail(jsonTypeError(v, field, "string"));
  out = v.get_ref<const std::string&>();
  return ok();
}

Status decodeJsonValue(const json& v, bool& out, std::string_view field) {
  if (v.is_null()) return ok();
  if (!v.is_boolean()) return fail(jsonTypeError(v, field, "bool"));
  out = v.get<bool>();
  return ok();
}

Status decodeJsonValue(const json& v, int& out, std::string_view field) {
  return decodeInteger(v, out, field, "int");
}

Status decodeJsonValue(const json& v, int64_t& out, std::string_view field) {
  return decodeInteger(v, out, field, "int64");
}

Status decodeJsonValue(const json& v, double& out, std::string_view field) {
  if (v.is_null()) return ok();
  if (!v.is_number()) return fail(jsonTypeError(v, field, "float64"));
  double d = v.get<double>();
  // 1e400 reads as infinity: too large for the type.
  if (!std::isfinite(d)) return fail(jsonTypeError(v, field, "float64"));
  out = d;
  return ok();
}

Status decodeJsonValue(const json& v, json& out, std::string_view) {
  out = v;
  return ok();
}

const json* JsonFields::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  if (auto it = object_.find(key); it != object_.end()) return &*it;
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

}  // namespace lumora
