#pragma once

namespace lumora {

// The build's version text, fixed when the executable is built.
extern const char* const Version;

}  // namespace lumora
