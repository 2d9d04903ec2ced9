// Folder creation for the database file.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace lumora {

// The path without its last element: "var/lumora.db" -> "var", "lumora.db" -> ".".
std::string parentDir(const std::string& path);

// Creates `dir` and every missing parent with `mode` (less the umask). An
// existing folder is fine; anything else in the way fails with
// "mkdir <path>: <reason>".
Status makeDirs(const std::string& dir, mode_t mode);

}  // namespace lumora
