// The SQL migration files compiled into the executable (folder src/db/migrations).
#pragma once

#include "core/embedded.h"

namespace lumora {

// Defined by the build's generated source; names are relative to the folder.
EmbeddedFiles migrationFiles();

}  // namespace lumora
