#include "imaging/resize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/resize_weights.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_X86 1
#endif

// Two passes per output row: first the vertical filter combines source rows
// into one intermediate row at source width, then the horizontal filter
// reduces that row to the target width. The vertical pass, which does most of
// the work when shrinking (about four taps per source sample), runs over
// plain contiguous bytes. Arithmetic is 16-bit fixed point so that SSE2's
// multiply-add (pmaddwd) handles two taps of eight samples per instruction:
// weights carry kWeightBits fraction bits, the intermediate row carries
// kMidBits, sums are 32-bit.

namespace lumora {

namespace {

constexpr int kMidBits = 6;
constexpr int kVShift = kWeightBits - kMidBits;  // Q14 * u8 -> Q6
constexpr int kHShift = kWeightBits + kMidBits;  // Q14 * Q6 -> integer

inline int16_t roundVertical(int32_t acc) {
  return static_cast<int16_t>((acc + (1 << (kVShift - 1))) >> kVShift);
}

// out[i] = sum over taps k of w[k] * rows[k][i], for i in [from, n).
void verticalScalar(const uint8_t* const* rows, const int16_t* w, int taps, int from, int n,
                    int16_t* out) {
  for (int i = from; i < n; ++i) {
    int32_t acc = 0;
    for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][i];
    out[i] = roundVertical(acc);
  }
}

#ifdef LUMORA_X86
inline int32_t weightPair(const int16_t* w, int k) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) |
                              static_cast<uint16_t>(w[k]));
}

// The same sums 32 samples at a time; returns how many samples it did.
__attribute__((target("avx2"))) int verticalAvx2(const uint8_t* const* rows, const int16_t* w,
                                                 int taps, int n, int16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi32(1 << (kVShift - 1));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int k = 0; k < taps; k += 2) {
      const __m256i wk = _mm256_set1_epi32(weightPair(w, k));
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i));
      // Unpacks work within 128-bit lanes: lane 0 holds samples 0-15, lane 1 16-31.
      const __m256i lo = _mm256_unpacklo_epi8(x, y);
      const __m256i hi = _mm256_unpackhi_epi8(x, y);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, bias), kVShift);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, bias), kVShift);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, bias), kVShift);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, bias), kVShift);
    const __m256i p01 = _mm256_packs_epi32(a0, a1);  // samples 0-7 | 16-23
    const __m256i p23 = _mm256_packs_epi32(a2, a3);  // samples 8-15 | 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_permute2x128_si256(p01, p23, 0x31));
  }
  return i;
}
#endif

void vertical(const uint8_t* const* rows, const int16_t* w, int taps, int n, int16_t* out,
              bool avx2) {
  int i = 0;
#ifdef LUMORA_X86
  if (avx2) i = verticalAvx2(rows, w, taps, n, out);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(1 << (kVShift - 1));
  for (; i + 16 <= n; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int k = 0; k < taps; k += 2) {
      const __m128i wk = _mm_set1_epi32(
          static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) |
                               static_cast<uint16_t>(w[k])));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      const __m128i lo = _mm_unpacklo_epi8(x, y);
      const __m128i hi = _mm_unpackhi_epi8(x, y);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm_srai_epi32(_mm_add_epi32(a0, bias), kVShift);
    a1 = _mm_srai_epi32(_mm_add_epi32(a1, bias), kVShift);
    a2 = _mm_srai_epi32(_mm_add_epi32(a2, bias), kVShift);
    a3 = _mm_srai_epi32(_mm_add_epi32(a3, bias), kVShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(a2, a3));
  }
#endif
  verticalScalar(rows, w, taps, i, n, out);
}

#ifdef LUMORA_X86
// Rounds, clamps and stores one pixel from its four 32-bit sums.
inline void storePixel(__m128i acc, uint8_t* out) {
  acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (kHShift - 1))), kHShift);
  __m128i px = _mm_packs_epi32(acc, acc);  // saturates into int16
  px = _mm_max_epi16(px, _mm_setzero_si128());
  px = _mm_min_epi16(px, _mm_set1_epi16(255));
  // Premultiplied colour can never exceed alpha; ringing can push it past.
  px = _mm_min_epi16(px, _mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3)));
  const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(px, px));
  std::memcpy(out, &packed, 4);
}

// Two taps of one pixel: r0 g0 b0 a0 r1 g1 b1 a1 -> r0 r1 g0 g1 b0 b1 a0 a1, times (w0, w1).
inline __m128i twoTaps(const int16_t* mid, const int16_t* w, int k) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + 4 * k));
  return _mm_madd_epi16(_mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)),
                        _mm_set1_epi32(weightPair(w, k)));
}

void horizontalSse2(const int16_t* mid, const AxisTaps& xt, int width, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const int16_t* m = mid + static_cast<size_t>(xt.start[x]) * 4;
    const int16_t* w = &xt.weights[static_cast<size_t>(x) * xt.taps];
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < xt.taps; k += 2) acc = _mm_add_epi32(acc, twoTaps(m, w, k));
    storePixel(acc, out + 4 * x);
  }
}

// Four taps per step: lane 0 takes taps k, k+1 and lane 1 taps k+2, k+3.
__attribute__((target("avx2"))) void horizontalAvx2(const int16_t* mid, const AxisTaps& xt,
                                                    int width, uint8_t* out) {
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const int quads = xt.taps / 4 * 4;
  for (int x = 0; x < width; ++x) {
    const int16_t* m = mid + static_cast<size_t>(xt.start[x]) * 4;
    const int16_t* w = &xt.weights[static_cast<size_t>(x) * xt.taps];
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < quads; k += 4) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * k));
      const __m256i pairs = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
      const __m256i wk = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))), spread);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, wk));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (quads < xt.taps) sum = _mm_add_epi32(sum, twoTaps(m, w, quads));
    storePixel(sum, out + 4 * x);
  }
}
#endif

void horizontal(const int16_t* mid, const AxisTaps& xt, int width, uint8_t* out, bool avx2) {
#ifdef LUMORA_X86
  if (avx2) return horizontalAvx2(mid, xt, width, out);
  horizontalSse2(mid, xt, width, out);
#else
  (void)avx2;
  auto clampByte = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  const int32_t bias = 1 << (kHShift - 1);
  for (int x = 0; x < width; ++x) {
    const int16_t* m = mid + static_cast<size_t>(xt.start[x]) * 4;
    const int16_t* w = &xt.weights[static_cast<size_t>(x) * xt.taps];
    int32_t acc[4] = {0, 0, 0, 0};
    for (int k = 0; k < xt.taps; ++k) {
      for (int c = 0; c < 4; ++c) acc[c] += w[k] * m[4 * k + c];
    }
    uint8_t* o = out + 4 * x;
    const uint8_t a = clampByte((acc[3] + bias) >> kHShift);
    for (int c = 0; c < 3; ++c) o[c] = std::min(clampByte((acc[c] + bias) >> kHShift), a);
    o[3] = a;
  }
#endif
}

}  // namespace

namespace {

Result<Image> scale(const Image& src, int width, int height, int threads, bool allowAvx2) {
  if (src.empty()) return fail("scale: empty source image");
  auto dst = Image::uninitialized(width, height);
  if (!dst) return fail(dst.error());
  if (width == src.width() && height == src.height()) {
    std::memcpy(dst->data(), src.data(), src.byteSize());
    return dst;
  }

  const int sw = src.width();
  const int sh = src.height();
  const AxisTaps xt = computeAxisTaps(sw, width);
  const AxisTaps yt = computeAxisTaps(sh, height);
  const int samples = sw * 4;
#ifdef LUMORA_X86
  const bool avx2 = allowAvx2 && __builtin_cpu_supports("avx2");
#else
  const bool avx2 = false;
  (void)allowAvx2;
#endif

  // Small jobs are not worth a thread.
  const long long work = static_cast<long long>(samples) * height * yt.taps;
  if (work < (1LL << 20)) threads = 1;

  parallelRanges(height, threads, [&](int y0, int y1) {
    // The intermediate row has room for taps that run past the last pixel
    // (padding taps, and whole 4-tap loads).
    std::vector<int16_t> mid(static_cast<size_t>(sw + xt.taps + 4) * 4, 0);
    std::vector<const uint8_t*> rows(static_cast<size_t>(yt.taps));
    for (int y = y0; y < y1; ++y) {
      const int start = yt.start[y];
      for (int k = 0; k < yt.taps; ++k) rows[k] = src.row(std::min(start + k, sh - 1));
      vertical(rows.data(), &yt.weights[static_cast<size_t>(y) * yt.taps], yt.taps, samples,
               mid.data(), avx2);
      horizontal(mid.data(), xt, width, dst->row(y), avx2);
    }
  });
  return dst;
}

}  // namespace

Result<Image> scaleCatmullRom(const Image& src, int width, int height, int threads) {
  return scale(src, width, height, threads, true);
}

Result<Image> scaleCatmullRomBaseline(const Image& src, int width, int height, int threads) {
  return scale(src, width, height, threads, false);
}

}  // namespace lumora
