// Feeds arbitrary bodies to the request reader and checks what it promises: no crash,
// and a parsed value that the writer can encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace {

// Feeds the bytes both to the first-value parser and to the object decoder. A parsed value, dumped
// again with invalid UTF-8 replaced, must parse again. A successfully decoded object must
// re-encode through JsonWriter into text the parser accepts. Probe's members give the reader one
// field of each kind: string, bool, int, int64, double, optional string, integer array, string
// array and raw JSON.
struct Probe {
  std::string name;
  bool flag = false;
  int small = 0;
  int64_t big = 0;
  double number = 0;
  std::optional<std::string> note;
  std::vector<int64_t> ids;
  std::vector<std::string> tags;
  nlohmann::json raw;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = lumora::parseFirstJsonValue(body);
  if (parsed) {
    // dump(-1) writes compact output. The replace handler substitutes invalid UTF-8 instead of
    // throwing, which is why a successful reparse can be required.
    std::string dumped = parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto again = lumora::parseFirstJsonValue(dumped);
    if (!again) __builtin_trap();
  }
  Probe p;
  auto status = lumora::decodeJsonObject(body, [&](lumora::JsonFields& f) {
    f.read("name", p.name)
        .read("flag", p.flag)
        .read("small", p.small)
        .read("big", p.big)
        .read("number", p.number)
        .read("note", p.note)
        .read("ids", p.ids)
        .read("tags", p.tags)
        .read("raw", p.raw);
    return lumora::ok();
  });
  if (status) {
    lumora::JsonWriter w;
    w.beginObject()
        .field("name", p.name)
        .field("flag", p.flag)
        .field("small", p.small)
        .field("big", p.big)
        .field("number", p.number)
        .fieldOmitEmpty("note", p.note)
        .field("ids", p.ids)
        .field("tags", p.tags)
        .key("raw")
        .rawValue(p.raw.dump())
        .endObject();
    if (!lumora::parseFirstJsonValue(w.str())) __builtin_trap();
  }
  return 0;
}
