/*
 * Binary-searches a name-sorted span of embedded files for an exact name, returning a pointer into
 * the span or nullptr.
 */
#include "core/embedded.h"

#include <algorithm>

namespace lumora {

const EmbeddedFile* findEmbedded(EmbeddedFiles files, std::string_view name) {
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace lumora
