// Where the original file of a photo lives under the photo root, and how it
// gets there from a temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

// "<root>/originals/<owner id>", joined and cleaned.
std::string originalsDirectory(std::string_view photoRoot, int64_t ownerID);
// "<root>/originals/<owner id>/<photo id><extension>", joined and cleaned.
std::string originalPath(std::string_view photoRoot, int64_t ownerID, int64_t photoID,
                         std::string_view extension);

// Renames source to destination. When that fails (another file system, for
// one), copies instead: the destination is created or truncated (mode 0666
// before umask), filled, flushed to stable storage, and the source removed.
// A failure of the copy is returned as it is and leaves a partly written
// destination in place; the caller decides what to do with it.
Status moveOrCopy(const std::string& source, const std::string& destination);

}  // namespace lumora
