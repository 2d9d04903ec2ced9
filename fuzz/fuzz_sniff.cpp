// Sniffs arbitrary heads: the result is never empty and depends only on the
// first 512 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  std::string type = lumora::sniffContentType(head);
  if (type.empty()) __builtin_trap();
  if (size > lumora::kSniffWindow &&
      type != lumora::sniffContentType(head.substr(0, lumora::kSniffWindow))) {
    __builtin_trap();
  }
  return 0;
}
