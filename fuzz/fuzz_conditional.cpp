// Evaluates arbitrary conditional headers and dates; every date that parses
// must survive a round trip through its IMF-fixdate form.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "http/conditional.h"
#include "http/http_date.h"

// Takes a flag byte and up to seven newline-separated fields. Each field is checked as a date,
// where parse, format and parse again must agree, and as an entity tag, which must end in a quote
// and not overrun its field. Flag bits 0 to 4 pick which fields become the five conditional
// headers. Bit 5 supplies the ETag, bit 6 a parsed Last-Modified, and bit 7 the boolean passed to
// evaluateConditionals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Seven newline-separated fields: five headers, the ETag, Last-Modified.
  std::vector<std::string_view> fields;
  // Stops after six splits, so the seventh field keeps any further newlines. resize pads missing
  // fields with empty views: "a\nb" yields a, b and five empty fields.
  while (fields.size() < 6) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    fields.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  fields.push_back(text);
  fields.resize(7);

  for (std::string_view f : fields) {
    if (auto t = lumora::parseHttpDate(f)) {
      if (lumora::parseHttpDate(lumora::formatHttpDate(*t)) != t) __builtin_trap();
    }
    std::string_view rest;
    std::string_view tag = lumora::scanEntityTag(f, rest);
    // A tag plus remainder longer than the field would mean the scanner returned text from outside
    // it.
    if (!tag.empty() && (tag.back() != '"' || tag.size() + rest.size() > f.size())) {
      __builtin_trap();
    }
  }

  auto opt = [&](int i) -> std::optional<std::string_view> {
    if (flags & (1 << i)) return fields[i];
    return std::nullopt;
  };
  lumora::ConditionalHeaders h{opt(0), opt(1), opt(2), opt(3), opt(4)};
  lumora::Validators v{opt(5), std::nullopt};
  if (flags & (1 << 6)) v.lastModified = lumora::parseHttpDate(fields[6]);
  (void)lumora::evaluateConditionals(h, v, (flags & (1 << 7)) != 0);
  return 0;
}
