/*
 * Defines Version from the LUMORA_VERSION_TEXT build macro.
 */
#include "version.h"

namespace lumora {

const char* const Version = LUMORA_VERSION_TEXT;

}  // namespace lumora
