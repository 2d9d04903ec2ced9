/*
 * Streams JSON text into one string through chained begin, key, value and end calls. A stack of
 * first-element flags, one per open object or array, lets beforeValue decide whether a comma is
 * needed, and afterKey_ stops the value after a key from getting one. Callers must pair each begin
 * with its end and put a key before each member value; the writer does not check this. Strings
 * escape HTML-sensitive characters, U+2028/U+2029 and invalid UTF-8, and floats use the shortest
 * round-trip digits.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.h"

namespace lumora {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needsEscape(unsigned char b) {
  return b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' || b >= 0x80;
}

// Shortest round-trip text: plain decimal for 1e-6 <= |x| < 1e21, exponent form otherwise
// with a negative exponent's leading zero dropped (1e-07 becomes 1e-7). The plain form is
// built from the shortest digits, because to_chars' fixed form prints large values exactly
// (1.2345678901234568e+20 would come out as 123456789012345683968).
template <class F>
void appendFloat(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const F abs = std::fabs(v);
  // Outside the plain range the scientific text is kept, and only "e-0d" is cut to "e-d": for
  // "1e-07", n is 5 and the "0" at n-2 is skipped. Zero takes the plain path.
  if (abs != 0 && (abs < F(1e-6) || abs >= F(1e21))) {
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out.push_back(text[n - 1]);
    } else {
      out.append(text);
    }
    return;
  }
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::string_view expText = text.substr(e + 1);
  if (expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  // The decimal point falls after `point` digits.
  const int point = exp + 1;
  const int count = static_cast<int>(digits.size());
  // For 1.25e-03 the digits are "125" and exp is -3, so point is -2 and the output is "0.00125";
  // 3.5e+00 gives point 1 and "3.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // At top level there is no flag and so no comma; inside a container every element but the first
  // is preceded by one. key() also passes here, so the comma goes before the key, and afterKey_
  // lets the value after it skip the comma.
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  beforeValue();
  writeStringBody(k);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::nullValue() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::rawValue(std::string_view json) {
  beforeValue();
  out_.append(json);
  return *this;
}

void JsonWriter::writeString(std::string_view s) {
  beforeValue();
  writeStringBody(s);
}

void JsonWriter::writeStringBody(std::string_view s) {
  out_.reserve(out_.size() + s.size() + 2);
  out_.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!needsEscape(b)) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out_.append(s.substr(start, i - start));
      switch (b) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          out_ += "\\u00";
          out_.push_back(kHex[b >> 4]);
          out_.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t next = i;
    char32_t r = decodeRune(s, next);
    if (r == kReplacementChar && next - i == 1) {
      out_.append(s.substr(start, i - start));
      out_ += "\\ufffd";
      start = next;
    } else if (r == 0x2028 || r == 0x2029) {
      out_.append(s.substr(start, i - start));
      out_ += r == 0x2028 ? "\\u2028" : "\\u2029";
      start = next;
    }
    i = next;
  }
  out_.append(s.substr(start));
  out_.push_back('"');
}

void JsonWriter::writeSigned(int64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::writeUnsigned(uint64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::writeDouble(double v) {
  beforeValue();
  appendFloat(out_, v);
}

void JsonWriter::writeFloat(float v) {
  beforeValue();
  appendFloat(out_, v);
}

void JsonWriter::writeBool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::writeMap(const JsonMap& m) {
  beginObject();
  // Each value is appended verbatim as already-serialized JSON text.
  for (const auto& [k, json] : m.entries()) {
    key(k);
    rawValue(json);
  }
  endObject();
}

}  // namespace lumora
