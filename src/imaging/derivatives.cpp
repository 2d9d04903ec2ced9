#include "imaging/derivatives.h"

#include "imaging/blurhash.h"
#include "imaging/image_decode.h"

namespace lumora {

const Result<Image>& OriginalImage::image() {
  if (!loaded_) loaded_.emplace(loadImage(path_));
  return *loaded_;
}

Status renderVariants(OriginalImage& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten) {
  const Result<Image>& img = original.image();
  if (!img) return fail(wrap("decode original", img.error()));
  return renderVariants(*img, photoRoot, photoId, onWritten);
}

Result<std::string> computeBlurhash(OriginalImage& original) {
  const Result<Image>& img = original.image();
  if (!img) return fail(img.error());
  return encodeBlurhash(*img, kBlurhashComponentsX, kBlurhashComponentsY);
}

}  // namespace lumora
