#pragma once

#include <cstddef>

#include "core/error.h"

namespace lumora {

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

}  // namespace lumora
