// Separable Catmull-Rom scaling of premultiplied RGBA8 images.
#pragma once

#include "core/error.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

namespace lumora {

// Scales the whole source into a new width x height image with the
// Catmull-Rom kernel, as if drawn "over" a transparent black target. Works in
// premultiplied alpha, so transparent areas stay black and never bleed their
// hidden colour; overshoot is clamped. Rows are split across `threads`.
// Equal sizes give an exact copy.
Result<Image> scaleCatmullRom(const Image& src, int width, int height, int threads = kImageThreads);

// The same without the AVX2 code path even where the CPU has it, so that
// tests cover the baseline path too. Results are identical.
Result<Image> scaleCatmullRomBaseline(const Image& src, int width, int height,
                                      int threads = kImageThreads);

}  // namespace lumora
