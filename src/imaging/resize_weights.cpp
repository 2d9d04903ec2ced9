#include "imaging/resize_weights.h"

#include <algorithm>
#include <cmath>

namespace lumora {

double catmullRom(double t) {
  t = std::fabs(t);
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

AxisTaps computeAxisTaps(int src, int dst) {
  constexpr double kSupport = 2;
  const double scale = static_cast<double>(src) / dst;
  double halfWidth = kSupport;
  double argScale = 1;
  if (scale > 1) {
    halfWidth *= scale;
    argScale = 1 / scale;
  }

  struct Span {
    int first = 0;
    std::vector<double> w;
  };
  std::vector<Span> spans(static_cast<size_t>(dst));
  int maxTaps = 1;
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(center - halfWidth)));
    const int hi = std::min(src, static_cast<int>(std::ceil(center + halfWidth)));
    Span& s = spans[x];
    std::vector<double> all;
    int first = -1, last = -1;
    for (int c = lo; c < hi; ++c) {
      const double w = catmullRom((center - c) * argScale);
      all.push_back(w);
      if (w != 0) {
        if (first < 0) first = c;
        last = c;
      }
    }
    // The nearest source pixel always has weight, so first >= 0 for src, dst >= 1.
    s.first = first;
    s.w.assign(all.begin() + (first - lo), all.begin() + (last - lo) + 1);
    maxTaps = std::max(maxTaps, static_cast<int>(s.w.size()));
  }

  AxisTaps out;
  out.taps = (maxTaps + 1) & ~1;
  out.start.resize(static_cast<size_t>(dst));
  out.weights.assign(static_cast<size_t>(dst) * out.taps, 0);
  constexpr int kOne = 1 << kWeightBits;
  for (int x = 0; x < dst; ++x) {
    const Span& s = spans[x];
    double total = 0;
    for (double w : s.w) total += w;
    // Keep the taps inside the source when padding to the common count (they
    // can only run past its end when the source is smaller than the count).
    const int n = static_cast<int>(s.w.size());
    const int start = std::max(0, std::min(s.first, src - out.taps));
    const int offset = s.first - start;
    out.start[x] = start;
    int16_t* q = &out.weights[static_cast<size_t>(x) * out.taps];
    int sum = 0, biggest = offset;
    for (int k = 0; k < n; ++k) {
      const int v = static_cast<int>(std::lround(s.w[k] / total * kOne));
      q[offset + k] = static_cast<int16_t>(v);
      sum += v;
      if (v > q[biggest]) biggest = offset + k;
    }
    // Rounding may leave the sum off by a little; the largest tap absorbs it
    // so that flat areas stay exactly flat.
    q[biggest] = static_cast<int16_t>(q[biggest] + (kOne - sum));
  }
  return out;
}

}  // namespace lumora
