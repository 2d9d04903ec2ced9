// Reads arbitrary bodies as multipart forms, once whole and once split at
// fuzzer-chosen sizes; both readings must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/multipart.h"

namespace {

// Reads the body as a multipart form twice and traps unless both readings give the same parts and
// the same error. The first reading uses chunk size 0 with a 64 KiB part buffer; the second uses
// fuzzer-chosen chunk and buffer sizes. A first line starting with "C:" supplies a Content-Type,
// and the boundary is taken from it; otherwise the boundary is "b". Outcome flattens each part's
// metadata and content into one string, so any difference shows up in the comparison.
struct Outcome {
  std::vector<std::string> parts;  // name, file name, type and content, joined
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome readAll(const std::string& body, const std::string& boundary, size_t chunk,
                size_t readSize) {
  lumora::StringBodyReader reader(body, chunk);
  // These limits (512 header bytes, 32 parts) are what the final parts-count check relies on.
  lumora::MultipartReader mp(reader, boundary, {.maxHeaderBytes = 512, .maxParts = 32});
  Outcome out;
  std::vector<char> buf(readSize);
  for (;;) {
    auto next = mp.nextPart();
    if (!next) {
      out.error = next.error().text();
      return out;
    }
    // An empty result marks the end of the form, with no error.
    if (!*next) return out;
    const lumora::MultipartPart& p = **next;
    std::string record =
        p.name + '\0' + p.fileName.value_or("<none>") + '\0' + p.contentType + '\0';
    for (;;) {
      auto n = mp.readPart(buf.data(), buf.size());
      if (!n) {
        // A part cut off by an error is still recorded with the bytes read so far, so both
        // readings must fail at the same point in the content.
        out.parts.push_back(record);
        out.error = n.error().text();
        return out;
      }
      if (*n == 0) break;
      // readPart must never claim more bytes than the buffer it was given.
      if (*n > buf.size()) __builtin_trap();
      record.append(buf.data(), *n);
    }
    out.parts.push_back(std::move(record));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // chunk is 1 to 17 and readSize is 1 to 23. For example, data[0]=20 gives chunk 4 and data[1]=23
  // gives readSize 1.
  size_t chunk = 1 + data[0] % 17;
  size_t readSize = 1 + data[1] % 23;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string boundary = "b";
  // A first line starting with "C:" is a Content-Type to take the boundary from.
  if (rest.rfind("C:", 0) == 0) {
    size_t nl = rest.find('\n');
    if (nl == std::string::npos) return 0;
    auto b = lumora::boundaryFromContentType(rest.substr(2, nl - 2));
    if (!b) return 0;
    // A boundary that was accepted must be non-empty and no longer than kMaxBoundaryLength.
    if (b->empty() || b->size() > lumora::kMaxBoundaryLength) __builtin_trap();
    boundary = *b;
    rest.erase(0, nl + 1);
  }

  Outcome whole = readAll(rest, boundary, 0, 65536);
  Outcome split = readAll(rest, boundary, chunk, readSize);
  if (!(whole == split)) __builtin_trap();
  if (whole.parts.size() > 32) __builtin_trap();
  return 0;
}
