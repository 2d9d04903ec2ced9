// Precomputed Catmull-Rom filter taps for one axis of a scale.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// Weights are fixed point with this many fraction bits and sum to exactly 1.
inline constexpr int kWeightBits = 14;

// The Catmull-Rom cubic (B = 0, C = 1/2) at distance t >= 0; zero from 2 on.
double catmullRom(double t);

struct AxisTaps {
  // For output index i: source indices start[i] .. start[i] + taps - 1, with
  // weights weights[i * taps ...]. Every output has the same (even) number of
  // taps; unused ones have weight 0 and point at a valid source index.
  int taps = 0;
  std::vector<int32_t> start;
  std::vector<int16_t> weights;
};

// Maps the whole source range [0, src) onto [0, dst) by pixel centres. When
// shrinking, the kernel is widened by the scale factor so that every source
// pixel contributes; taps outside the source are dropped and the remaining
// weights renormalised.
AxisTaps computeAxisTaps(int src, int dst);

}  // namespace lumora
