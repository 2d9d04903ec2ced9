/*
 * Sizes, places and writes the JPEG variants listed in variantSpecs. renderVariants fills one
 * PreparedVariant per table entry by running scale-and-encode closures on kImageThreads threads,
 * longest estimated work first. Once runTasks has returned, it writes the files one by one in
 * table order through writeVariantFile, which opens, fills, measures and closes each file. The
 * closures write into the prepared array by reference, so that array must outlive the parallel run
 * and be read only after it.
 */
#include "imaging/variants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "imaging/parallel.h"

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

// E.g. 4000x3000 with L = 200 gives 200 by trunc(150 + 0.5) = 150, and 3000x4000 gives 150 by 200.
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
  // E.g. 1000x800 with L = 600 scales to 600x480, while L = 1500 keeps 1000x800.
  if (longEdge < width || longEdge < height) return scaleToLongEdge(width, height, longEdge);
  return {width, height};
}

std::string variantsDirectory(std::string_view photoRoot, int64_t photoId) {
  const std::string id = std::to_string(photoId);
  return joinPath({photoRoot, "variants", id});
}

namespace {

// Loops because write may store fewer bytes than asked, so the span advances past what was
// written. An interrupted call is retried, and any other error stops the loop with the path in the
// message.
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

namespace {

// Creates or truncates "<dir>/<label>.jpg", lets `fill` write the JPEG into it
// and returns the row values. `fill` failures are encode failures.
Result<VariantFile> writeVariantFile(
    const VariantSpec& entry, const std::string& variantsDir, ImageSize size,
    const std::function<Status(int fd, const std::string&)>& fill) {
  std::string path = joinPath({variantsDir, std::string(entry.label) + ".jpg"});
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(wrap("create " + path, osError("open", path, errno)));
  Status st = fill(fd, path);
  // The size comes from fstat on the still-open descriptor after fill, and is 0 rather than an
  // error when fstat fails.
  struct stat info {};
  const int64_t bytes = ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  // A failed close can mean the data never reached the disk.
  if (::close(fd) != 0 && st) st = fail(osError("close", path, errno));
  // A fill error wins over a close error, and either is reported as an encode failure; once open
  // has succeeded, the descriptor is closed on every path.
  if (!st) return fail(wrap("encode " + path, st.error()));

  VariantFile out;
  out.label = std::string(entry.label);
  out.format = std::string(kVariantFormat);
  out.width = size.width;
  out.height = size.height;
  out.fileSizeBytes = bytes;
  out.storagePath = std::move(path);
  return out;
}

// One variant made ready in memory by a worker: scaled and encoded.
struct PreparedVariant {
  ImageSize size;
  std::optional<Error> scaleError;
  // Starts as a failure so that a task which stops before encoding never looks like a successful
  // empty JPEG.
  Result<std::vector<uint8_t>> jpeg = fail("not encoded");
};

// Rough cost in milliseconds per megapixel, to hand out the longest work first.
double variantCost(ImageSize source, ImageSize target) {
  const double src = static_cast<double>(source.width) * source.height / 1e6;
  const double dst = static_cast<double>(target.width) * target.height / 1e6;
  // E.g. a 4000x3000 source (12 MP) scaled to 200x150 (0.03 MP) costs 0.75 * 12 + 6 * 0.03 = 9.18,
  // while an unscaled encode costs 6 * 12 = 72.
  return (target == source ? 0 : 0.75 * src) + 6 * dst;
}

}  // namespace

Result<VariantFile> writeVariant(const VariantSpec& entry, const Image& image,
                                 const std::string& variantsDir) {
  // Passes each encoded chunk to writeAll as it arrives; the recorded size is the image's own.
  return writeVariantFile(
      entry, variantsDir, {image.width(), image.height()}, [&](int fd, const std::string& path) {
        return encodeJpeg(image, entry.jpegQuality, [&](std::span<const uint8_t> chunk) {
          return writeAll(fd, path, chunk);
        });
      });
}

Status renderVariants(const Image& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten, const std::function<void()>& alongside) {
  const std::string dir = variantsDirectory(photoRoot, photoId);
  if (auto st = makeDirectories(dir); !st) return fail(wrap("mkdir variants", st.error()));

  // Scale and encode every variant in memory on both cores (each from the
  // whole source), then write the files one by one in table order, so that a
  // failing label still leaves the later ones unattempted.
  const ImageSize source{original.width(), original.height()};
  std::array<PreparedVariant, variantSpecs.size()> prepared;
  std::vector<std::pair<double, std::function<void()>>> work;
  for (size_t i = 0; i < variantSpecs.size(); ++i) {
    const VariantSpec& entry = variantSpecs[i];
    PreparedVariant& p = prepared[i];
    p.size = variantSize(source.width, source.height, entry.longEdgePx);
    // The closure holds p and entry by reference into prepared and the constant table, and source
    // by value; an unscaled variant is encoded from the original directly.
    work.emplace_back(variantCost(source, p.size), [&original, &entry, &p, source] {
      if (p.size == source) {
        p.jpeg = encodeJpeg(original, entry.jpegQuality);
        return;
      }
      auto scaled = scaleCatmullRom(original, p.size.width, p.size.height, 1);
      if (!scaled) {
        p.scaleError = wrap("scale " + std::string(entry.label), scaled.error());
        return;
      }
      p.jpeg = encodeJpeg(*scaled, entry.jpegQuality);
    });
  }
  if (alongside) {
    // The extra task is weighted at 2.5 per source megapixel so that it is ordered among the
    // variant tasks.
    work.emplace_back(2.5 * source.width * source.height / 1e6, alongside);
  }
  // Descending cost hands the longest work out first, and stable_sort keeps table order among
  // equal costs.
  std::stable_sort(work.begin(), work.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::function<void()>> tasks;
  for (auto& w : work) tasks.push_back(std::move(w.second));
  runTasks(tasks, kImageThreads);

  for (size_t i = 0; i < variantSpecs.size(); ++i) {
    const VariantSpec& entry = variantSpecs[i];
    PreparedVariant& p = prepared[i];
    // A scale failure returns before its file is created, while an encode failure surfaces inside
    // fill, after the file has been created or truncated.
    if (p.scaleError) return fail(*p.scaleError);
    auto file =
        writeVariantFile(entry, dir, p.size, [&](int fd, const std::string& path) -> Status {
          if (!p.jpeg) return fail(p.jpeg.error());
          return writeAll(fd, path, *p.jpeg);
        });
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
  // The callback never fails, so status holds only render failures, and files lists every variant
  // written before one.
  out.status = renderVariants(original, photoRoot, photoId, [&out](const VariantFile& f) {
    out.files.push_back(f);
    return ok();
  });
  return out;
}

}  // namespace lumora
