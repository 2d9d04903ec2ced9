// The five JPEG variants of every photo: sizes, file layout and writing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "imaging/image.h"
#include "imaging/probe.h"

namespace lumora {

struct VariantSpec {
  std::string_view label;
  int longEdgePx;
  int jpegQuality;
};

inline constexpr int jpegQualityThumb = 80;
inline constexpr int jpegQualityCard = 85;
inline constexpr int jpegQualityBanner = 88;
inline constexpr int jpegQualityFull = 90;
inline constexpr int jpegQualityHero = 92;

// In processing order; the labels are the only ones the variant routes accept.
inline constexpr std::array<VariantSpec, 5> variantSpecs = {{
    {"thumb", 200, jpegQualityThumb},
    {"card", 600, jpegQualityCard},
    {"banner", 1500, jpegQualityBanner},
    {"full", 2048, jpegQualityFull},
    {"hero", 3000, jpegQualityHero},
}};

inline constexpr std::string_view kVariantFormat = "jpeg";

// The table entry for a label, or nullptr.
const VariantSpec* findVariantSpec(std::string_view label);

// Target size for a long edge L: portrait (w < h) gives trunc(L / h * w + 0.5)
// by L, landscape and square give L by trunc(L / w * h + 0.5), in double
// precision in that order. A side that would round to 0 is 1. Only meaningful
// when the image is larger than L on some side.
ImageSize scaleToLongEdge(int width, int height, int longEdge);
// The size a variant gets: scaled when L is smaller than either side, else the
// source size (nothing is enlarged).
ImageSize variantSize(int width, int height, int longEdge);

// "<root>/variants/<photo id>", joined and cleaned.
std::string variantsDirectory(std::string_view photoRoot, int64_t photoId);

// What the photo_variants row of one written file holds.
struct VariantFile {
  std::string label;
  std::string format;  // always "jpeg"
  int width = 0;
  int height = 0;
  int64_t fileSizeBytes = 0;
  std::string storagePath;  // "<variants directory>/<label>.jpg"
};

// Writes the image as "<label>.jpg" in the directory (created or truncated,
// mode 0666 before umask) as baseline JPEG at the quality of its table entry, and returns
// the row values; the size is read back from the file (0 if that fails).
// Errors: "create <path>: <cause>", "encode <path>: <cause>".
Result<VariantFile> writeVariant(const VariantSpec& entry, const Image& image,
                                 const std::string& variantsDir);

// Called after each variant file is written, in table order; an error stops
// the run before the next label and is returned unchanged.
using VariantWritten = std::function<Status(const VariantFile&)>;

// Writes all five variants of a decoded original into the photo's variants
// directory (created with mode 0755; failure "mkdir variants: <cause>").
// Each variant is scaled from the whole source (or is the source itself when
// it fits). The first failure stops the run and files already written stay;
// later labels are not attempted. The pixel work runs on kImageThreads
// threads; `alongside`, when given, runs on them too (the BlurHash of the
// same image uses the otherwise idle core this way).
Status renderVariants(const Image& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten, const std::function<void()>& alongside = {});

struct RenderedVariants {
  std::vector<VariantFile> files;  // the variants written, in table order
  Status status;                   // the first failure, if any
};
RenderedVariants renderVariants(const Image& original, std::string_view photoRoot, int64_t photoId);

}  // namespace lumora
