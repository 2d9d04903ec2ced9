// The upload's image work on a generated 12-megapixel JPEG (4000 x 3000):
// decode + five variants + BlurHash, next to the decode alone as reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/blurhash.h"
#include "imaging/derivatives.h"
#include "imaging/file_io.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/resize.h"
#include "imaging/variants.h"

namespace lumora {
namespace {

// Builds one synthetic 4000x3000 photo, encodes it at quality 92 into a per-process temp
// directory, and times four things against that file: a plain decode, the full upload pipeline,
// each resize or encode stage on its own, and DCT-scaled decoding. The fixture is a function-local
// static, so the first benchmark that runs generates and writes the file, and the directory is
// removed at program exit. BM_Stage keeps its own static decoded copy, so stage timings exclude
// decoding. Every benchmark reports milliseconds of wall time, and most also measure process CPU
// time.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients, edges and fine texture, so the JPEG has photo-like entropy.
Image syntheticPhoto() {
  // If the source image cannot be allocated the run aborts, since no benchmark can proceed without
  // it.
  auto img = Image::uninitialized(kWidth, kHeight);
  if (!img) std::abort();
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* p = img->row(y);
    for (int x = 0; x < kWidth; ++x) {
      // Linear congruential step from a fixed seed, so every run produces the same pixels. Bits 24
      // to 27 give noise from -8 to 7: a value of 0 gives -8 and a value of 15 gives 7.
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) & 15) - 8;
      const double wave = 40 * std::sin(x / 37.0) * std::cos(y / 53.0);
      // Alternating 250-pixel squares add sharp edges to the green channel. At x=260, y=10 the sum
      // is 1, which is odd, so that pixel gets no +30.
      const bool block = ((x / 250) + (y / 250)) % 2 == 0;
      // Red ramps with x from 30 up to 3999*200/4000+30 = 229, before noise and wave, and is
      // clamped to a byte. Pixels are four bytes each, with alpha fully opaque.
      p[4 * x] = static_cast<uint8_t>(
          std::clamp(x * 200 / kWidth + 30 + noise + static_cast<int>(wave), 0, 255));
      p[4 * x + 1] = static_cast<uint8_t>(
          std::clamp(y * 180 / kHeight + 40 + noise + (block ? 30 : 0), 0, 255));
      p[4 * x + 2] = static_cast<uint8_t>(std::clamp(128 + noise - static_cast<int>(wave), 0, 255));
      p[4 * x + 3] = 255;
    }
  }
  return std::move(*img);
}

struct Fixture {
  std::string dir;
  std::string original;
  size_t bytes = 0;

  // The directory name carries the process id, so concurrent runs do not share files.
  Fixture() {
    dir = (std::filesystem::temp_directory_path() / ("lumora-bench-" + std::to_string(::getpid())))
              .string();
    std::filesystem::create_directories(dir);
    original = dir + "/original.jpg";
    auto jpeg = encodeJpeg(syntheticPhoto(), 92);
    if (!jpeg) std::abort();
    bytes = jpeg->size();
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before any benchmark reads it.
    std::ofstream(original, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(bytes));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  // Built on the first call from whichever benchmark runs first, with thread-safe static
  // initialisation. It is destroyed at exit, and its destructor deletes the directory.
  static Fixture f;
  return f;
}

void BM_DecodeOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto img = loadImage(f.original);
    if (!img) state.SkipWithError(img.error().text().c_str());
    benchmark::DoNotOptimize(img->data());
  }
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}

// What the upload does: one decode shared by the variants and the BlurHash.
void BM_FullPipeline(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    OriginalImage original(f.original);
    // Variant output is written into the fixture directory next to the original, and goes away
    // with the fixture.
    Status st = renderVariants(original, f.dir, 1, nullptr);
    if (!st) state.SkipWithError(st.error().text().c_str());
    auto hash = computeBlurhash(original);
    if (!hash) state.SkipWithError(hash.error().text().c_str());
    benchmark::DoNotOptimize(hash->data());
  }
}

// The stages on their own, to show where the time goes.
void BM_Stage(benchmark::State& state) {
  // Decoded once per process on first use, outside the timed loop, so stage runs measure only
  // scaling, encoding or hashing.
  static Image src = [] {
    auto img = loadImage(fixture().original);
    if (!img) std::abort();
    return std::move(*img);
  }();
  // range(0) picks the stage: 0 to 4 index variantSpecs and 5 is the BlurHash. range(1) set to 1
  // also JPEG-encodes the scaled image. range(2) is the thread count passed to the scaler or the
  // hash.
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (which < 5) {
      const VariantSpec& entry = variantSpecs[which];
      const ImageSize size = variantSize(src.width(), src.height(), entry.longEdgePx);
      auto scaled = scaleCatmullRom(src, size.width, size.height, static_cast<int>(state.range(2)));
      if (state.range(1) == 1) {
        auto jpeg = encodeJpeg(*scaled, entry.jpegQuality);
        benchmark::DoNotOptimize(jpeg->data());
      }
      benchmark::DoNotOptimize(scaled->data());
    } else {
      auto hash = encodeBlurhash(src, 4, 3, static_cast<int>(state.range(2)));
      benchmark::DoNotOptimize(hash->data());
    }
  }
  // For example, which=2 with range(1)=1 and range(2)=2 gives the label "<spec 2 label>
  // scale+encode threads=2".
  std::string label = which < 5 ? std::string(variantSpecs[which].label) +
                                      (state.range(1) == 1 ? " scale+encode" : " scale")
                                : std::string("blurhash");
  state.SetLabel(label + " threads=" + std::to_string(state.range(2)));
}

// libjpeg's DCT scaling, for comparison with a full decode plus scaling.
void BM_DecodeDctScaled(benchmark::State& state) {
  // The file is read once per run, outside the loop, so only the decode is timed. denom is 2, 4 or
  // 8, from the registration below.
  auto bytes = readWholeFile(fixture().original);
  if (!bytes) std::abort();
  const int denom = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto img = decodeJpeg(*bytes, {denom});
    benchmark::DoNotOptimize(img->data());
  }
  state.SetLabel("1/" + std::to_string(denom));
}

// Real time is what an upload waits; "CPU" counts every thread of the process.
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FullPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// ArgsProduct registers 5 x 2 x 2 = 20 variant cases. The two extra Args add the BlurHash with 1
// and 2 threads; its range(1) is never read.
BENCHMARK(BM_Stage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {1, 2}})
    ->Args({5, 0, 1})
    ->Args({5, 0, 2});
// Unlike the other three, this one does not measure process CPU time.
BENCHMARK(BM_DecodeDctScaled)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(2)->Arg(4)->Arg(8);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
