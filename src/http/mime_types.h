// Content types of served files by their extension.
#pragma once

#include <string_view>

namespace lumora {

// The content type for an extension given with its leading dot (".png"),
// compared without regard to letter case; empty when the extension is unknown.
std::string_view mimeTypeByExtension(std::string_view extension);

// The content type for a file path, by the extension after the last "." of its
// last segment; empty when there is none or it is unknown.
std::string_view mimeTypeForPath(std::string_view path);

}  // namespace lumora
