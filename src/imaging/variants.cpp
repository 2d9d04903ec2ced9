#include "imaging/variants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "imaging/file_io.h"
#include "imaging/jpeg_encode.h"
#include "imaging/resize.h"

namespace lumora {

const VariantSpec* findVariantSpec(std::string_view label) {
  for (const VariantSpec& s : variantSpecs) {
    if (s.label == label) return &s;
  }
  return nullptr;
}

ImageSize scaleToLongEdge(int width, int height, int longEdge) {
  const double l = longEdge;
  ImageSize out;
  if (width < height) {
    out.width = static_cast<int>(l / height * width + 0.5);
    out.height = longEdge;
  } else {
    out.width = longEdge;
    out.height = static_cast<int>(l / width * height + 0.5);
  }
  // A very thin image would otherwise get an empty, unencodable side.
  out.width = std::max(out.width, 1);
  out.height = std::max(out.height, 1);
  return out;
}

ImageSize variantSize(int width, int height, int longEdge) {
  if (longEdge < width || longEdge < height) return scaleToLongEdge(width, height, longEdge);
  return {width, height};
}

std::string variantsDirectory(std::string_view photoRoot, int64_t photoId) {
  const std::string id = std::to_string(photoId);
  return joinPath({photoRoot, "variants", id});
}

namespace {

Status writeAll(int fd, const std::string& path, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", path, errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace

Result<VariantFile> writeVariant(const VariantSpec& spec, const Image& image,
                                 const std::string& variantsDir) {
  std::string path = joinPath({variantsDir, std::string(spec.label) + ".jpg"});
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(wrap("create " + path, osError("open", path, errno)));

  Status st = encodeJpeg(image, spec.jpegQuality,
                         [&](std::span<const uint8_t> chunk) { return writeAll(fd, path, chunk); });
  struct stat info {};
  const int64_t size = ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  // A failed close can mean the data never reached the disk.
  if (::close(fd) != 0 && st) st = fail(osError("close", path, errno));
  if (!st) return fail(wrap("encode " + path, st.error()));

  VariantFile out;
  out.label = std::string(spec.label);
  out.format = std::string(kVariantFormat);
  out.width = image.width();
  out.height = image.height();
  out.fileSizeBytes = size;
  out.storagePath = std::move(path);
  return out;
}

Status renderVariants(const Image& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten) {
  const std::string dir = variantsDirectory(photoRoot, photoId);
  if (auto st = makeDirectories(dir); !st) return fail(wrap("mkdir variants", st.error()));
  const int w = original.width();
  const int h = original.height();
  for (const VariantSpec& spec : variantSpecs) {
    const ImageSize size = variantSize(w, h, spec.longEdgePx);
    std::optional<Image> scaled;
    if (size.width != w || size.height != h) {
      auto s = scaleCatmullRom(original, size.width, size.height);
      if (!s) return fail(wrap("scale " + std::string(spec.label), s.error()));
      scaled = std::move(*s);
    }
    auto file = writeVariant(spec, scaled ? *scaled : original, dir);
    if (!file) return fail(file.error());
    if (onWritten) {
      if (auto st = onWritten(*file); !st) return st;
    }
  }
  return ok();
}

RenderedVariants renderVariants(const Image& original, std::string_view photoRoot,
                                int64_t photoId) {
  RenderedVariants out;
  out.status = renderVariants(original, photoRoot, photoId, [&out](const VariantFile& f) {
    out.files.push_back(f);
    return ok();
  });
  return out;
}

}  // namespace lumora
