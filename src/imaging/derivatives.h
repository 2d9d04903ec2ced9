// The pixel work of the derivative steps that follow an upload: variants and
// BlurHash share one decode of the stored original. The steps keep their own
// error texts, so a caller sees exactly what it would if each step decoded the
// file itself (decoding is deterministic: a file that fails for one fails for both).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "imaging/image.h"
#include "imaging/variants.h"

namespace lumora {

class OriginalImage {
 public:
  explicit OriginalImage(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // loadImage on the first call; later calls return the same result or error.
  const Result<Image>& image();
  // Frees the pixels once no step needs them (a later image() decodes again);
  // a BlurHash already computed is kept.
  void release() { loaded_.reset(); }

 private:
  friend Status renderVariants(OriginalImage&, std::string_view, int64_t, const VariantWritten&);
  friend Result<std::string> computeBlurhash(OriginalImage&);

  std::string path_;
  std::optional<Result<Image>> loaded_;
  // Computed on the second core while the variants are made.
  std::optional<Result<std::string>> blurhash_;
};

// The file part of generateVariants: a decode failure is
// "decode original: <cause>", then renderVariants' own errors. Computes the
// BlurHash alongside, for computeBlurhash to hand out later.
Status renderVariants(OriginalImage& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten);

// The pixel part of computeBlurhash: the 4 x 3 BlurHash of the whole original;
// decode and encoder errors are returned unchanged.
Result<std::string> computeBlurhash(OriginalImage& original);

}  // namespace lumora
