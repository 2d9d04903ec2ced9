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
  const Image& pixels = *img;
  return renderVariants(pixels, photoRoot, photoId, onWritten, [&original, &pixels] {
    original.blurhash_ = encodeBlurhash(pixels, kBlurhashComponentsX, kBlurhashComponentsY, 1);
  });
}

Result<std::string> computeBlurhash(OriginalImage& original) {
  if (original.blurhash_) return *original.blurhash_;
  const Result<Image>& img = original.image();
  if (!img) return fail(img.error());
  return encodeBlurhash(*img, kBlurhashComponentsX, kBlurhashComponentsY);
}

}  // namespace lumora
