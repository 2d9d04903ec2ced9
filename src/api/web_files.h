#pragma once

#include "core/embedded.h"

namespace lumora {

// The built web client, embedded at build time: index.html and assets/.
EmbeddedFiles webFiles();

// Content-hashed files under assets/, safe to cache for a year.
bool isHashedAsset(std::string_view path);

}  // namespace lumora
