// Content-type detection from a file's first bytes (WHATWG MIME Sniffing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// How many leading bytes sniffing looks at; longer input is cut to this.
inline constexpr size_t kSniffWindow = 512;

// The content type of data whose first bytes are `head`, by the WHATWG
// signature table: a known signature's type, else "text/plain; charset=utf-8"
// when no binary byte occurs, else "application/octet-stream". Never empty.
std::string sniffContentType(std::string_view head);

}  // namespace lumora
