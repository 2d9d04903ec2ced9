// Small file-system helpers shared by the imaging steps: errors worded like
// "open /path: permission denied", whole-file reads, directory creation and the
// lexical path joiner used for every stored image path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora {

// "<op> <path>: <system error text>", e.g. "open a/b.jpg: no such file or directory".
Error osError(std::string_view op, std::string_view path, int err);

Result<std::vector<uint8_t>> readWholeFile(const std::string& path);

// Creates the directory and any missing parents with mode 0755 (before umask).
Status makeDirectories(const std::string& path);

// Joins the non-empty parts with "/" and cleans the result lexically: repeated
// and trailing separators, "." segments and resolvable ".." segments go away
// ("./var/photos" + "variants" gives "var/photos/variants"). All parts empty
// gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);
std::string cleanPath(std::string_view path);

}  // namespace lumora
