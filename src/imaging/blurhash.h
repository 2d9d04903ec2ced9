// BlurHash: a short text that decodes to a blurred preview of an image.
#pragma once

#include <string>

#include "core/error.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

namespace lumora {

inline constexpr int kBlurhashComponentsX = 4;
inline constexpr int kBlurhashComponentsY = 3;

// Standard BlurHash of the whole image over every pixel (the colours as
// stored, i.e. composited over black). Components 1..9 on each axis; 4 x 3
// gives 28 characters. Fails on an empty image or components out of range.
Result<std::string> encodeBlurhash(const Image& image, int componentsX = kBlurhashComponentsX,
                                   int componentsY = kBlurhashComponentsY,
                                   int threads = kImageThreads);

}  // namespace lumora
